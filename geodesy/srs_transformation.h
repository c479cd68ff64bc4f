#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/matrix3.h"
#include "core/rigid_transform.h"
#include "geodesy/srs.h"

class OGRCoordinateTransformation;

namespace KVT {

// Finite-difference step along an axis of the given unit: 1e-5 for "degree", 2e-7 for
// "radian", 1 otherwise.
double axisStep(const std::string& unitName);

// Carries 3D points from one SRS to another: GDAL/OGR for datums and projections, local ENU
// frames through ECEF, and the downward y axis of Bing Maps pixels. Points are in each system's
// own axis order and units (longitude, latitude, height for geographic systems).
//
// Safe to share between threads once set: the OGR stage, which is not reentrant, runs on a copy
// of the thread's own (each thread keeps copies of the stages it used last).
class SRSTransformation {
 public:
  SRSTransformation() = default;
  // Builds both systems from their definitions, then set(); the result of set() is not
  // reported (callers that need a working transformation call set() themselves).
  SRSTransformation(const std::string& source, const std::string& target);
  SRSTransformation(const SRSTransformation&) = delete;
  SRSTransformation& operator=(const SRSTransformation&) = delete;

  // False when no route exists between the two systems or OGR cannot build its stage.
  bool set(const SRS& source, const SRS& target);
  void clear();

  // Nothing when the OGR stage fails for the point.
  std::optional<Vec3> transform(const Vec3& p) const;
  Vec3 transformOrKeep(const Vec3& p) const;
  // How much a unit step along one source axis stretches in the target system.
  double scaleX(const Vec3& p) const;
  double scaleY(const Vec3& p) const;
  double scaleZ(const Vec3& p) const;
  // The orthogonal matrix closest to the local Jacobian (columns normalised) at p.
  std::optional<KVT::Matrix_3> localRotation(const Vec3& p) const;
  // The rigid transform that maps p to transform(p) and turns like the transformation near p.
  std::optional<RigidTransform> transformFrame(const Vec3& p) const;
  bool isNonIdentity() const;

  // The origin of the target coordinates that a model export subtracts: (0, 0, 0) until set.
  // setOrigin reads three numbers separated by white space (what follows the third is ignored);
  // when one cannot be read the origin stays (0, 0, 0) and the result is false.
  bool setOrigin(const std::string& text);
  const Vec3& origin() const { return origin_; }

  const std::string& sourceDefinition() const { return sourceDefinition_; }
  const std::string& targetDefinition() const { return targetDefinition_; }
  double stepX() const { return step_[0]; }
  double stepY() const { return step_[1]; }
  double stepZ() const { return step_[2]; }
  bool hasOgrStage() const { return static_cast<bool>(ogr_); }

 private:
  double scale(const Vec3& p, int axis) const;
  // The calling thread's copy of the OGR stage, made on first use; null when it cannot be made.
  OGRCoordinateTransformation* threadStage() const;

  std::string sourceDefinition_;
  std::string targetDefinition_;
  std::optional<RigidTransform> sourceFrame_;  // ENU to ECEF
  std::optional<RigidTransform> targetFrame_;  // ECEF to ENU
  bool sourceBingMaps_ = false;
  bool targetBingMaps_ = false;
  std::shared_ptr<OGRCoordinateTransformation> ogr_;
  double step_[3] = {1.0, 1.0, 1.0};
  Vec3 origin_{0, 0, 0};
  mutable std::mutex mutex_;
};

}  // namespace KVT
