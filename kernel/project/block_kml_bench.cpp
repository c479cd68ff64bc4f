// The photo-position export of a block of 5 000 posed photos beside one geoid computation for the
// same points: the export may add at most half of that call (it runs the tool once and otherwise
// only formats text). Prints the ratio.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "geodesy/ellipsoid.h"
#include "geodesy/geoid.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kDegree = 3.141592653589793 / 180;
constexpr int kPhotos = 5000;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  double load[1];
  if (getloadavg(load, 1) == 1) std::printf("load average %.1f\n", load[0]);
  MasterKernel::Project project;
  MasterKernel::Block& block =
      *project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
  block.setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);
  std::vector<std::int32_t> ids(kPhotos);
  for (int i = 0; i < kPhotos; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
  auto* photogroup =
      lvx::testing::addPhotogroup(block, 1, MasterKernel::ImageSize{6000, 4000}, 5000.0, ids);
  // A flight of 50 strips of 100 photos, 150 m above the ground near 45 N, 6 E.
  const KVT::Ellipsoid wgs84;
  std::vector<KVT::Vec3> geodetic;
  for (int i = 0; i < kPhotos; ++i) {
    const KVT::Vec3 p{(45 + 0.0005 * (i / 100)) * kDegree, (6 + 0.0005 * (i % 100)) * kDegree,
                      650.0 + i % 7};
    geodetic.push_back(p);
    MasterKernel::Photo& photo = *photogroup->photos()[static_cast<std::size_t>(i)];
    photo.imagePath = "/data/flight/IMG_" + std::to_string(10000 + i) + ".JPG";
    photo.poseCenter = wgs84.geodeticToECEF(p);
    photo.poseRotation = KVT::Matrix_3::identity();
    photo.component = 1;
  }

  lvx::testing::TempDir dir;
  double exportTime = 1e30, geoidTime = 1e30;
  // The fastest of three runs of each, in turn: the machine's load swings.
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    if (!block.exportToKml(dir / "photos.kml")) {
      std::printf("the export failed (is the geoid tool built?)\n");
      return 1;
    }
    exportTime = std::min(exportTime, seconds(start));
    std::vector<KVT::Vec3> points = geodetic;
    start = Clock::now();
    if (!KVT::computeGeoidHeights(points)) return 1;
    geoidTime = std::min(geoidTime, seconds(start));
  }
  std::printf(
      "%d photos: export %.3f s, one geoid computation %.3f s, ratio %.2f (target at most "
      "1.5)\n",
      kPhotos, exportTime, geoidTime, exportTime / geoidTime);
  return 0;
}
