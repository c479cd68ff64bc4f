/*
 * Filters the photos of an AT by pose, resets their depth ranges and reports the graph that shared
 * points make between photos. The report works in passes: photo ids become positions, the measures
 * of each point become counts per pair of positions, and counts that reach the threshold become
 * links per photo, which go to the histograms. The first two functions modify the AT, while the
 * report only reads it.
 */
#include "at/base/calib_operations.h"

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/calib.h"
#include "data/histogram.h"

namespace KVT {

bool removePhotosWithoutPose(Calib& at) {
  std::set<int32_t> keep;
  // The test is on the pose id but the set holds photo ids, so photos sharing one pose all stay.
  for (const Photo& photo : at.photos)
    if (at.poses.contains(photo.poseId)) keep.insert(photo.id);
  return at.photos.keepIds(keep);
}

void clearPhotoDepthRanges(Calib& at) {
  for (Photo& photo : at.photos) photo.nearDepth = photo.medianDepth = photo.farDepth = 0;
}

namespace {

// Position of each photo id in the photo collection.
std::map<int32_t, size_t> photoPositions(const Calib& at) {
  std::map<int32_t, size_t> positions;
  for (size_t i = 0; i < at.photos.size(); ++i) positions[at.photos[i].id] = i;
  return positions;
}

}  // namespace

std::ostream& printPhotoGraphReport(const Calib& at, int minSharedPoints) {
  const size_t n = at.photos.size();
  const std::map<int32_t, size_t> positions = photoPositions(at);
  // shared[p][q]: measurements that photos p and q share.
  std::vector<std::map<size_t, std::uint64_t>> shared(n);
  // Tie and control points weigh the same: a pair sharing one of each has a count of 2.
  for (const std::vector<CalibPoint>* points : {&at.tiePoints, &at.controlPoints})
    for (const CalibPoint& point : *points) {
      if (point.measures.size() < 2) continue;
      std::vector<size_t> photos;
      for (const ImageMeasure& m : point.measures) {
        const auto p = positions.find(m.photoId);
        if (p != positions.end()) photos.push_back(p->second);
      }
      for (size_t i = 0; i < photos.size(); ++i)
        for (size_t j = i + 1; j < photos.size(); ++j) {
          // Counting both directions lets shared[p] alone list every neighbour of p. A point
          // measured twice in photo p yields the pair (p, p) and adds 2 to shared[p][p], which
          // makes p its own neighbour.
          ++shared[photos[i]][photos[j]];
          ++shared[photos[j]][photos[i]];
        }
    }
  const bool severalCameras = at.cameras.size() >= 2;
  std::vector<std::uint64_t> links(n, 0), extraCameraLinks(n, 0);
  for (size_t p = 0; p < n; ++p)
    for (const auto& [q, count] : shared[p]) {
      // A negative threshold becomes 0 before the cast, as -1 would turn into a huge unsigned
      // value. Pairs without a shared point have no entry, so 0 links the same photos as 1.
      if (count < static_cast<std::uint64_t>(std::max(minSharedPoints, 0))) continue;
      ++links[p];
      if (severalCameras && at.photos[q].cameraId != at.photos[p].cameraId) ++extraCameraLinks[p];
    }

  const std::string banner(74, '=');
  std::ostream& out = std::cout;
  out << banner << '\n'
      << "Graph of photos report (two photos are linked if sharing at least " << minSharedPoints
      << " points)\n"
      << banner << '\n'
      << "Histogram of number of links per photo: ";
  printHistogram(links);
  out << '\n';
  if (severalCameras) {
    for (const Camera& camera : at.cameras) {
      std::vector<std::uint64_t> ofCamera;
      // A camera without photos leaves this list empty, and its line is still printed.
      for (size_t p = 0; p < n; ++p)
        if (at.photos[p].cameraId == camera.id) ofCamera.push_back(extraCameraLinks[p]);
      out << "Histogram of number of extra-camera links per photo for camera " << camera.id << ": ";
      printHistogram(ofCamera);
      out << '\n';
    }
  }
  out << banner << std::endl;
  return out;
}

}  // namespace KVT
