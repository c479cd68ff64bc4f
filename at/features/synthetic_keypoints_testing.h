#pragma once

// Keypoint files for the photos of a block whose tie points are known: each tie point becomes a
// keypoint at each of its measures, with one random descriptor per point (slightly changed per
// measure), so that matching tools find the block's tracks again.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "at/features/keypoint_file.h"
#include "data/calib.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

struct SyntheticKeypointOptions {
  std::uint32_t seed = 1;
  int changedBytes = 6;  // bytes of each measure's descriptor changed by a few units
  int clutter = 0;       // keypoints per photo at random places with random descriptors
  float scale = 2;       // every keypoint's scale
};

// Writes "keypoints/<photo id>.bin" under `folder` for every photo of `at`, makes `folder` the
// AT's base directory and sets the photos' keypoint file names. Keypoint types alternate with the
// tie point's index; colours are (index % 256, 2 index % 256, 3 index % 256).
inline void writeSyntheticKeypoints(KVT::Calib& at, const std::filesystem::path& folder,
                                    const SyntheticKeypointOptions& options = {}) {
  std::mt19937 random(options.seed);
  std::uniform_int_distribution<int> byte(0, 255), small(-4, 4);
  std::map<std::int32_t, std::vector<KVT::Keypoint>> keypoints;
  std::map<std::int32_t, std::vector<KVT::KeypointColour>> colours;
  for (std::size_t t = 0; t < at.tiePoints.size(); ++t) {
    KVT::Descriptor128 descriptor;
    for (auto& v : descriptor) v = static_cast<unsigned char>(byte(random));
    for (const KVT::ImageMeasure& m : at.tiePoints[t].measures) {
      KVT::Keypoint k;
      k.x = static_cast<float>(m.x);
      k.y = static_cast<float>(m.y);
      k.scale = options.scale;
      k.strength = 1;
      k.type = static_cast<unsigned char>(t % 2);
      k.descriptor = descriptor;
      for (int c = 0; c < options.changedBytes; ++c) {
        unsigned char& v = k.descriptor[static_cast<std::size_t>(byte(random)) % 128];
        v = static_cast<unsigned char>(std::clamp(int(v) + small(random), 0, 255));
      }
      keypoints[m.photoId].push_back(k);
      colours[m.photoId].push_back({static_cast<unsigned char>(t % 256),
                                    static_cast<unsigned char>(2 * t % 256),
                                    static_cast<unsigned char>(3 * t % 256)});
    }
  }
  std::filesystem::create_directories(folder / "keypoints");
  at.baseDirectory = folder;
  for (KVT::Photo& photo : at.photos) {
    const auto camera = at.cameras.find(photo.cameraId);
    const int width = camera == at.cameras.end() ? 100 : camera->width;
    const int height = camera == at.cameras.end() ? 100 : camera->height;
    std::vector<KVT::Keypoint>& list = keypoints[photo.id];
    std::vector<KVT::KeypointColour>& colourList = colours[photo.id];
    std::uniform_real_distribution<float> x(0, float(width - 1)), y(0, float(height - 1));
    for (int c = 0; c < options.clutter; ++c) {
      KVT::Keypoint k;
      k.x = x(random);
      k.y = y(random);
      k.scale = options.scale;
      k.strength = 1;
      k.type = static_cast<unsigned char>(c % 2);
      for (auto& v : k.descriptor) v = static_cast<unsigned char>(byte(random));
      list.push_back(k);
      colourList.push_back({0, 0, 0});
    }
    photo.keypointsFileName = "keypoints/" + std::to_string(photo.id) + ".bin";
    ASSERT_TRUE(
        KVT::saveKeypoints(list, colourList, width, height, folder / photo.keypointsFileName));
  }
}

}  // namespace lvx::testing
