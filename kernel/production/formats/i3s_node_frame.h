#pragma once

// The frame in which the vertex positions of one level-of-detail node are written: a
// transformation from the tile's coordinates to the production's spatial reference system, then
// an origin subtracted, so that positions stay small enough for 32-bit floats. Copies share the
// transformation (which cannot be copied itself); both the tile writers and the scene layer export
// use this one type.

#include <memory>

#include "core/matrix3.h"
#include "geodesy/srs_transformation.h"

namespace lvx::kernel {

class I3SNodeFrame {
 public:
  // The identity with the origin (0, 0, 0).
  I3SNodeFrame() = default;
  // A null transformation stands for the identity.
  explicit I3SNodeFrame(std::shared_ptr<const KVT::SRSTransformation> transformation,
                        const KVT::Vec3& origin = {0, 0, 0})
      : transformation_(std::move(transformation)), origin_(origin) {}

  void setTransformation(std::shared_ptr<const KVT::SRSTransformation> transformation) {
    transformation_ = std::move(transformation);
  }
  void setOrigin(const KVT::Vec3& origin) { origin_ = origin; }

  // The transformation; a new, empty one (the identity) when none was given.
  const KVT::SRSTransformation& transformation() const;
  // The same, shared; null for the identity.
  const std::shared_ptr<const KVT::SRSTransformation>& sharedTransformation() const {
    return transformation_;
  }
  const KVT::Vec3& origin() const { return origin_; }

  // The point transformed (kept when the transformation fails for it), minus the origin.
  KVT::Vec3 map(const KVT::Vec3& p) const;
  // True when the transformation is not the identity or the origin is not (0, 0, 0); a
  // not-a-number coordinate counts as not 0.
  bool isActive() const;

 private:
  std::shared_ptr<const KVT::SRSTransformation> transformation_;
  KVT::Vec3 origin_{0, 0, 0};
};

}  // namespace lvx::kernel
