// The photos each control point projects into: ControlPointsCalib::computePotentialImages for 100
// points over 1,000 posed photos, beside a plain loop over the data set's own projections on the
// same input. Prints the median time of each side and the ratio.
//
// Usage: control_points_calib_bench [runs, default 7]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "master/pages/block/control_points_calib.h"

namespace {

using lvx::master::ControlPointsCalib;

// Ten strips of 100 photos looking down from 100 m over a flat ground, one camera; points on the
// ground spread over the survey.
ControlPointsCalib survey() {
  ControlPointsCalib calib;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 6000;
  camera.height = 4000;
  camera.focalLength = 5000;
  camera.principalPoint = {3000, 2000};
  calib.cameras.insert(camera);
  const KVT::Matrix_3 down = KVT::Matrix_3::fromRows(1, 0, 0, 0, -1, 0, 0, 0, -1);
  for (int i = 0; i < 1000; ++i) {
    KVT::Pose pose;
    pose.id = i;
    pose.transform.rotation = down;
    pose.transform.center = {(i % 100) * 20.0, (i / 100) * 60.0, 100};
    pose.initialTransform = pose.transform;
    calib.poses.insert(pose);
    KVT::Photo photo;
    photo.id = i;
    photo.cameraId = 0;
    photo.poseId = i;
    calib.photos.insert(photo);
  }
  for (int k = 0; k < 100; ++k) {
    KVT::CalibPoint point;
    point.position = {(k % 10) * 200.0 + 7, (k / 10) * 60.0 + 3, 0};
    calib.controlPoints.push_back(point);
  }
  return calib;
}

template <class F>
double medianSeconds(int runs, F&& work) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  ControlPointsCalib calib = survey();
  if (!calib.setSelectionMode(ControlPointsCalib::ByPose)) {
    std::fprintf(stderr, "the survey is not oriented\n");
    return 1;
  }
  std::size_t ours = 0;
  const double oursSeconds = medianSeconds(runs, [&] {
    ours = 0;
    for (int k = 0; k < 100; ++k) {
      calib.computePotentialImages(k, true);
      ours += calib.potentialImages(k).size();
    }
  });
  std::vector<std::set<int>> plain(100);
  std::size_t reference = 0;
  const double plainSeconds = medianSeconds(runs, [&] {
    reference = 0;
    for (int k = 0; k < 100; ++k) {
      plain[k].clear();
      for (const KVT::Photo& photo : calib.photos) {
        double depth = 0;
        const KVT::Vec2 pixel =
            calib.projectWithPose(photo, calib.controlPoints[k].position, depth);
        if (calib.isMeasureInImage(photo, pixel, depth)) plain[k].insert(photo.id);
      }
      reference += plain[k].size();
    }
  });
  if (ours != reference) {
    std::fprintf(stderr, "different results: %zu and %zu photos\n", ours, reference);
    return 1;
  }
  std::printf("100 points x 1000 photos, %zu potential images\n", ours);
  std::printf("computePotentialImages: %.3f ms\n", oursSeconds * 1e3);
  std::printf("plain loop:             %.3f ms\n", plainSeconds * 1e3);
  std::printf("ratio: %.2f (aim <= 1.2)\n", oursSeconds / plainSeconds);
  return 0;
}
