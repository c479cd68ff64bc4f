/*
 * Converts a block into a KVT::Calib data set and takes control points back from one. atData fills
 * in cameras, photos and poses first, since control points keep just the measurements on photos
 * already in the set. It then adds the cached pairs and tie points and trims what refers to absent
 * photos. setATData goes the other way for control points alone and picks their coordinate system
 * from their heights.
 */
#include <algorithm>
#include <cstdint>
#include <string>

#include "geodesy/ellipsoid.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/project.h"

namespace MasterKernel {

namespace {

// Needs imageDimensions to be set, which the caller checks first. An unknown focal length becomes
// 0, and the distortion stays at its defaults when the photogroup has none.
KVT::Camera cameraOf(const Photogroup& photogroup) {
  KVT::Camera camera;
  camera.id = photogroup.id;
  camera.width = static_cast<std::int32_t>(photogroup.imageDimensions->width);
  camera.height = static_cast<std::int32_t>(photogroup.imageDimensions->height);
  camera.principalPoint = photogroup.principalPointOrCenter();
  camera.focalLength = photogroup.focalLengthInPixels().value_or(0.0);
  if (photogroup.distortion) {
    const PhotogroupDistortion& d = *photogroup.distortion;
    camera.distortion.K1 = d.K1;
    camera.distortion.K2 = d.K2;
    camera.distortion.K3 = d.K3;
    camera.distortion.P1 = d.P1;
    camera.distortion.P2 = d.P2;
    camera.directDistortion = d.direct;
  }
  camera.name = photogroup.displayName();
  return camera;
}

}  // namespace

void Block_private::photogroupsToCalib(const Photogroups& photogroups, KVT::Calib& calib,
                                       bool onlyMainComponent) const {
  calib.downsamplingRate = owner->photoDownsamplingRate().value_or(1.0);
  for (const auto& photogroup : photogroups.list()) {
    if (!photogroup->imageDimensions) continue;
    if (onlyMainComponent && !photogroup->hasFocalLength()) continue;
    // Goes in before the photos are filtered, so a camera may end up with none; atData removes
    // such cameras later.
    calib.cameras.insert(cameraOf(*photogroup));
    for (const auto& photo : photogroup->photos()) {
      if (onlyMainComponent && !(photo->hasCompletePose() && photo->component == 1)) continue;
      KVT::Photo record;
      record.id = photo->id;
      record.poseId = photo->id;
      record.cameraId = photogroup->id;
      record.imagePath = photo->imagePath.string();
      record.maskPath = photo->maskPath.string();
      record.nearDepth = photo->depth.near;
      record.medianDepth = photo->depth.median;
      record.farDepth = photo->depth.far;
      calib.photos.insert(record);
      KVT::Pose pose;
      pose.id = photo->id;
      // A rotation without a centre is not passed on. Without a centre the pose still goes in with
      // its default transforms, so that the photo's poseId finds an entry.
      if (photo->poseCenter) {
        pose.transform.center = pose.initialTransform.center = *photo->poseCenter;
        if (photo->poseRotation)
          pose.transform.rotation = pose.initialTransform.rotation = *photo->poseRotation;
      }
      calib.poses.insert(pose);
    }
  }
}

void Block_private::controlPointsToCalib(const std::vector<ControlPoint>& points,
                                         KVT::Calib& calib) const {
  calib.controlPoints.clear();
  const Project* project = owner->parentProject();
  for (const ControlPoint& point : points) {
    KVT::CalibPoint record;
    // Without a project there is no list of systems to look in, and the position is taken as it
    // stands.
    const bool local = !project || project->spatialReferenceSystems().isLocal(point.srsId);
    record.position = local ? point.position : controlPointToECEF(point);
    record.name = point.name;
    for (const ControlPoint::Measurement& m : point.measurements) {
      if (!calib.photos.contains(m.photoId)) continue;
      KVT::ImageMeasure measure;
      measure.photoId = m.photoId;
      measure.x = m.imagePosition[0];
      measure.y = m.imagePosition[1];
      record.measures.push_back(measure);
    }
    calib.controlPoints.push_back(std::move(record));
  }
}

bool Block_private::atData(KVT::Calib& calib, bool onlyMainComponent) {
  calib.clear(KVT::Calib::kAllSections);
  calib.baseDirectory = owner->directory();
  photogroupsToCalib(owner->photogroups(), calib, onlyMainComponent);
  controlPointsToCalib(owner->controlPoints().points, calib);
  if (!loadTiePoints()) {
    // The set is half filled by now; emptying it keeps a caller from using photos without their
    // tie points.
    calib.clear(KVT::Calib::kAllSections);
    return false;
  }
  // Copied, not moved: the trimming below must not touch the block's own cache.
  calib.pairs = *pairs_;
  calib.tiePoints = *tiePoints_;
  calib.removeCamerasWithoutPhotos();
  calib.removePairsOfMissingPhotos();
  if (calib.removeMeasuresOfMissingPhotos()) {
    calib.removeControlPointsWithFewMeasures(1);
    // A tie point needs two measures: one seen in photos 1 and 9 has a single measure left when 9
    // is absent, and goes.
    calib.removeTiePointsWithFewMeasures(2);
  }
  return true;
}

void Block_private::setATData(const KVT::Calib& calib) {
  std::vector<ControlPoint>& points = owner->controlPoints().points;
  // Cleared before the empty check, so an empty data set leaves the block without control points.
  points.clear();
  if (calib.controlPoints.empty()) return;
  const KVT::Ellipsoid ellipsoid;
  // One point outside the range makes the whole list local, as the points share one srsId. A local
  // point a few metres from the origin lies thousands of kilometres below the ellipsoid and fails
  // the test.
  const bool geocentric =
      std::all_of(calib.controlPoints.begin(), calib.controlPoints.end(), [&](const auto& p) {
        const double height = ellipsoid.ecefToGeodetic(p.position)[2];
        return height > -1000 && height < 10000;
      });
  std::int32_t srsId = -1;
  if (Project* project = owner->parentProject()) {
    srsId = geocentric
                ? project->spatialReferenceSystems().findOrAdd("EPSG:4978", "Geocentric ECEF")
                : project->spatialReferenceSystems().findOrAdd("Local:1", "Local cartesian system");
  }
  for (const KVT::CalibPoint& record : calib.controlPoints) {
    ControlPoint point;
    point.name = record.name;
    point.position = record.position;
    point.srsId = srsId;
    for (const KVT::ImageMeasure& measure : record.measures)
      point.measurements.push_back({measure.photoId, {measure.x, measure.y}});
    points.push_back(std::move(point));
  }
}

}  // namespace MasterKernel
