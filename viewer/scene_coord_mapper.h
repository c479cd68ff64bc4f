#pragma once

#include <optional>
#include <string>

#include "core/rigid_transform.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"

namespace lvx::viewer {

// Where a scene's coordinates live: its system, the origin subtracted from every model
// coordinate, and the vertical correction of its heights.
struct SceneReference {
  KVT::SRS srs;
  KVT::Vec3 origin{0, 0, 0};
  double heightFix = 0;
};

// Converts points between scene coordinates and another system given by its definition. It keeps
// copies of what it takes from the scene, so it stays usable until its next reset.
class SceneCoordMapper {
 public:
  SceneCoordMapper(const SceneReference& scene, const std::string& target);
  virtual ~SceneCoordMapper() = default;
  SceneCoordMapper(const SceneCoordMapper&) = delete;
  SceneCoordMapper& operator=(const SceneCoordMapper&) = delete;

  // Valid when the scene has a system and the target text is not empty; otherwise nothing but
  // the validity changes.
  void reset(const SceneReference& scene, const std::string& target);
  bool valid() const { return valid_; }

  // Scene point to the target system; the point itself when not valid.
  std::optional<KVT::Vec3> toTarget(const KVT::Vec3& scene) const;
  // Target point to scene coordinates; the point itself when not valid.
  std::optional<KVT::Vec3> fromTarget(const KVT::Vec3& target) const;
  // The rigid transform from scene coordinates to the target system near a target point: a scene
  // point s close to it maps to about frameAt(q)(s). None when not valid or the transformation
  // fails there.
  std::optional<KVT::RigidTransform> frameAt(const KVT::Vec3& target) const;

 private:
  KVT::SRS target_;
  KVT::SRS scene_;
  KVT::Vec3 origin_{0, 0, 0};
  double heightFix_ = 0;
  bool valid_ = false;
  KVT::SRSTransformation toTarget_;
  KVT::SRSTransformation toScene_;
};

}  // namespace lvx::viewer
