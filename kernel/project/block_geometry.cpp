/*
 * Derives values from a block's photos and control points: the range of photo resolutions, a
 * default origin in degrees and control point positions in ECEF. The first two are computed on
 * demand and kept in the optional members that the block file also stores, so a later call or a
 * reloaded block reuses them. They stay valid only until the photos or points change, when the
 * kept values have to be dropped.
 */
#include <cmath>
#include <string>
#include <vector>

#include "core/median.h"
#include "geodesy/ellipsoid.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/project.h"

namespace MasterKernel {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Degrees with five decimals, halves rounded away from zero.
double roundedDegrees(double radians) {
  // -45.1234567 degrees scales to -4512345.67; subtracting 0.5 and taking the ceiling gives
  // -4512346, hence -45.12346.
  const double x = radians * 180.0 / kPi * 100000.0;
  return (x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5)) / 100000.0;
}

}  // namespace

void Block_private::resolutions(double& min, double& median, double& max) {
  // The three values count only together: if one is missing, for instance in the file, all are
  // computed anew.
  if (!(minRes && medRes && maxRes)) {
    minRes.reset();
    medRes.reset();
    maxRes.reset();
    std::vector<double> values;
    for (const auto& photogroup : owner->photogroups().list()) {
      if (!photogroup->hasFocalLength()) continue;
      for (const auto& photo : photogroup->photos()) {
        const std::optional<double> r = photo->resolutionAtMedianDepth();
        if (!r) continue;
        if (!minRes || *r < *minRes) minRes = *r;
        if (!maxRes || *r > *maxRes) maxRes = *r;
        values.push_back(*r);
      }
    }
    if (!values.empty()) medRes = KVT::median(values);
  }
  if (minRes && medRes && maxRes) {
    min = *minRes;
    median = *medRes;
    max = *maxRes;
  } else {
    // No photo had a resolution. The zeros go to the caller only, and the next call computes
    // again.
    min = median = max = 0;
  }
}

// Uses the mean of the pose centres, or of the control points when no photo has a usable centre.
// Returns false and leaves the arguments alone when there is neither.
bool Block_private::defaultENUOrigin(double& latitude, double& longitude) {
  if (!enuOrigin) {
    KVT::Calib calib;
    photogroupsToCalib(owner->photogroups(), calib, false);
    controlPointsToCalib(owner->controlPoints().points, calib);
    KVT::Vec3 sum{0, 0, 0};
    std::size_t count = 0;
    const auto add = [&](const KVT::Vec3& p) {
      for (int i = 0; i < 3; ++i) sum[i] += p[i];
      ++count;
    };
    for (const KVT::Pose& pose : calib.poses) {
      // A centre of exactly zero stands for a photo without a position and would pull the mean
      // towards the Earth's centre.
      if (pose.transform.center != KVT::Vec3{0, 0, 0}) add(pose.transform.center);
    }
    if (count == 0) {
      for (const KVT::CalibPoint& point : calib.controlPoints) add(point.position);
    }
    if (count == 0) return false;
    const double n = static_cast<double>(count);
    // The mean is taken in Cartesian coordinates, where longitudes of 179 and -179 degrees average
    // to 180 and not to 0. The height of the result is not used.
    const KVT::Vec3 geodetic =
        KVT::Ellipsoid().ecefToGeodetic({sum[0] / n, sum[1] / n, sum[2] / n});
    enuOrigin = std::make_pair(roundedDegrees(geodetic[0]), roundedDegrees(geodetic[1]));
  }
  latitude = enuOrigin->first;
  longitude = enuOrigin->second;
  return true;
}

// Returns the position unchanged whenever it cannot be converted: no project, an unknown system, a
// definition that is rejected or no transformation. Callers cannot tell these cases from a
// position that was already in ECEF.
KVT::Vec3 Block_private::controlPointToECEF(const ControlPoint& point) const {
  const Project* project = owner->parentProject();
  if (!project) return point.position;
  const SpatialReferenceSystem* system = project->spatialReferenceSystems().find(point.srsId);
  if (!system) return point.position;
  const std::string& definition = system->definition;
  // Searching from position 0 makes this a prefix test, so "Local:1" matches. Such systems have no
  // known place on the Earth, and EPSG:4978 is ECEF already, so neither goes through a
  // transformation that could alter digits.
  if (definition == "EPSG:4978" || definition.rfind("Local:", 0) == 0) return point.position;
  KVT::SRS source;
  if (!source.setDefinition(definition)) {
    KernelCallbacks::log(KernelCallbacks::kWarning, ("Failed to set SRS " + definition).c_str());
    return point.position;
  }
  KVT::SRSTransformation transformation;
  if (!transformation.set(source, KVT::ecefSRS())) return point.position;
  return transformation.transformOrKeep(point.position);
}

}  // namespace MasterKernel
