/*
 * Converts points between a scene's local coordinates and a target reference system. A scene point
 * is first moved by the scene's origin and then transformed; the way back runs the same steps in
 * reverse. reset prepares both directions and decides whether the mapper is valid.
 */
#include "viewer/scene_coord_mapper.h"

namespace lvx::viewer {

using KVT::operator+;
using KVT::operator-;

SceneCoordMapper::SceneCoordMapper(const SceneReference& scene, const std::string& target) {
  reset(scene, target);
}

// Without a scene system or a target the mapper becomes invalid. Values from an earlier reset may
// remain, but valid_ keeps them from being used.
void SceneCoordMapper::reset(const SceneReference& scene, const std::string& target) {
  if (!scene.srs.spatialReference && !scene.srs.localFrame) {
    valid_ = false;
    return;
  }
  if (target.empty()) {
    valid_ = false;
    return;
  }
  target_.setDefinition(target);
  scene_ = scene.srs;
  origin_ = scene.origin;
  heightFix_ = scene.heightFix;
  toTarget_.set(scene_, target_);
  toScene_.set(target_, scene_);
  valid_ = true;
}

std::optional<KVT::Vec3> SceneCoordMapper::toTarget(const KVT::Vec3& scene) const {
  // An invalid mapper passes points through unchanged, whereas frameAt returns nothing.
  if (!valid_) return scene;
  const KVT::Vec3 point = scene + origin_;
  if (heightFix_ == 0) return toTarget_.transformOrKeep(point);
  // The height correction applies to WGS 84 heights, so the point takes a detour through that
  // system. With a correction of 5, a height of 100 becomes 105, and fromTarget subtracts the 5
  // again.
  KVT::SRSTransformation toWgs84, fromWgs84;
  toWgs84.set(scene_, KVT::wgs84SRS());
  fromWgs84.set(KVT::wgs84SRS(), target_);
  KVT::Vec3 geographic = toWgs84.transformOrKeep(point);
  geographic[2] += heightFix_;
  return fromWgs84.transformOrKeep(geographic);
}

std::optional<KVT::Vec3> SceneCoordMapper::fromTarget(const KVT::Vec3& target) const {
  if (!valid_) return target;
  KVT::Vec3 scene;
  if (heightFix_ == 0) {
    scene = toScene_.transformOrKeep(target);
  } else {
    KVT::SRSTransformation toWgs84, fromWgs84;
    toWgs84.set(target_, KVT::wgs84SRS());
    fromWgs84.set(KVT::wgs84SRS(), scene_);
    KVT::Vec3 geographic = toWgs84.transformOrKeep(target);
    geographic[2] -= heightFix_;
    scene = fromWgs84.transformOrKeep(geographic);
  }
  // The origin comes off last, because it is expressed in the scene's system.
  return scene - origin_;
}

std::optional<KVT::RigidTransform> SceneCoordMapper::frameAt(const KVT::Vec3& target) const {
  if (!valid_) return std::nullopt;
  // G maps target points near q to the scene's system: G(x) = R (x - c). A scene point s is
  // G(x) - O, so x = R^T (s + O) + c: the rigid transform with rotation R^T and centre -O - R c.
  const std::optional<KVT::RigidTransform> g = toScene_.transformFrame(target);
  if (!g) return std::nullopt;
  KVT::RigidTransform frame;
  // The transpose of a rotation is its inverse, so no general matrix inversion is needed.
  frame.rotation = g->rotation.transposed();
  frame.center = KVT::Vec3{0, 0, 0} - origin_ - g->rotation * g->center;
  return frame;
}

}  // namespace lvx::viewer
