// An AT data set built from a real photo set with surveyed cameras: what the AT file stores and
// what the data set projects must agree with the survey's own convention, a world point X seen at
// the pixel K R^T (X - C), where the columns of R are the camera axes in world coordinates.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data/at_file.h"
#include "data/calib.h"
#include "data/image_file.h"
#include "testing/capture.h"
#include "testing/scoped_switch.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

namespace {

using KVT::Calib;
using lvx::testing::capture;
using lvx::testing::readFile;
using lvx::testing::SurveyedCamera;
using lvx::testing::SurveyedPixel;
using lvx::testing::surveyedProjection;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

// Photo i has pose 10 + i and camera 20 + i, so that a mix-up of the three ids shows.
int32_t poseId(size_t i) { return static_cast<int32_t>(10 + i); }
int32_t cameraId(size_t i) { return static_cast<int32_t>(20 + i); }

// Every tie point seen through every photo of `calib`, by its current and its initial pose,
// lands where the survey puts it.
void expectSurveyedProjections(const Calib& calib, const std::vector<SurveyedCamera>& surveys) {
  int compared = 0;
  for (size_t i = 0; i < surveys.size(); ++i) {
    const auto photo = calib.photos.find(static_cast<int32_t>(i));
    ASSERT_NE(photo, calib.photos.end()) << i;
    for (const KVT::CalibPoint& point : calib.tiePoints) {
      const SurveyedPixel expected = surveyedProjection(surveys[i], point.position);
      // Points near the plane of the camera project far away; their pixels say nothing more.
      if (std::fabs(expected.depth) < 0.5) continue;
      for (bool initial : {false, true}) {
        double depth = 0;
        const KVT::Vec2 pixel = initial
                                    ? calib.projectWithInitialPose(*photo, point.position, depth)
                                    : calib.projectWithPose(*photo, point.position, depth);
        const double tolerance = 1e-7 * (1 + std::fabs(expected.u) + std::fabs(expected.v));
        ASSERT_NEAR(pixel[0], expected.u, tolerance) << "photo " << i << " initial " << initial;
        ASSERT_NEAR(pixel[1], expected.v, tolerance) << "photo " << i << " initial " << initial;
        ASSERT_NEAR(depth, expected.depth, 1e-9 * std::fabs(expected.depth)) << "photo " << i;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

// The eight surveyed photos of the shared photo set; the tests skip when it is absent.
class CalibGroundTruth : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = lvx::testing::herzJesusBlock({false, poseId(0), cameraId(0)});
    if (!found) GTEST_SKIP() << "the shared photo sets are absent";
    folder = found->folder;
    surveys = found->surveys;
    block = std::move(found->calib);
    ASSERT_EQ(surveys.size(), 8u);
  }

  std::filesystem::path folder;
  std::vector<SurveyedCamera> surveys;
  Calib block;
};

TEST_F(CalibGroundTruth, ProjectionsThroughASavedAndReloadedATMatchTheSurvey) {
  ASSERT_TRUE(block.isConsistent());
  ASSERT_TRUE(block.isOriented());
  // The grid points of one photo are measured in others too: a real multi-photo block.
  const auto multiView =
      std::count_if(block.tiePoints.begin(), block.tiePoints.end(),
                    [](const KVT::CalibPoint& p) { return p.measures.size() > 2; });
  EXPECT_GT(multiView, 50);

  TempDir dir;
  const auto path = dir / "AT.bin";
  Calib loaded;
  capture([&] {
    ASSERT_TRUE(block.save(path, Calib::kAllSections));
    ASSERT_TRUE(loaded.load(path, Calib::kAllSections, true));
  });
  EXPECT_EQ(loaded.cameras, block.cameras);
  EXPECT_EQ(loaded.poses, block.poses);
  EXPECT_EQ(loaded.photos, block.photos);
  EXPECT_EQ(loaded.tiePoints, block.tiePoints);
  expectSurveyedProjections(loaded, surveys);

  for (const KVT::Photo& photo : loaded.photos) {
    // Each photo's camera has the size of the photo itself.
    int width = 0, height = 0;
    ASSERT_TRUE(KVT::readImageDimensions(loaded.absoluteImagePath(photo).string(), width, height));
    const KVT::Camera& camera = *loaded.cameras.find(photo.cameraId);
    EXPECT_EQ(width, camera.width) << photo.imagePath;
    EXPECT_EQ(height, camera.height) << photo.imagePath;
  }
  // Every measure lies in its photo, in front of its camera.
  for (const KVT::CalibPoint& point : loaded.tiePoints) {
    for (const KVT::ImageMeasure& m : point.measures) {
      const KVT::Photo& photo = *loaded.photos.find(m.photoId);
      double depth = 0;
      loaded.projectWithPose(photo, point.position, depth);
      EXPECT_TRUE(loaded.isMeasureInImage(photo, {m.x, m.y}, depth)) << m.photoId;
    }
  }
}

double f64At(const std::string& s, size_t offset) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(s[offset + i]);
  double v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

uint64_t u64At(const std::string& s, size_t offset) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[offset + i]);
  return v;
}

TEST_F(CalibGroundTruth, TheFileHoldsTheSurveyedIntrinsicsAndRotationsInItsOwnLayout) {
  TempDir dir;
  const auto path = dir / "AT.txt";
  {
    lvx::testing::ScopedSwitch plain(KVT::plainATWritable);
    ASSERT_TRUE(capture([&] { return block.save(path, Calib::kAllSections); }).ok);
  }
  const std::string s = readFile(path);

  // The first camera record follows its section's count at 128 + 8.
  const SurveyedCamera& first = surveys[0];
  ASSERT_EQ(u64At(s, 128), 8u);
  EXPECT_EQ(f64At(s, 136 + 8), first.K[0][0]);
  EXPECT_DOUBLE_EQ(f64At(s, 136 + 16) * first.K[0][0], first.K[1][1]);
  EXPECT_EQ(f64At(s, 136 + 24), first.K[0][1]);
  EXPECT_EQ(f64At(s, 136 + 32), first.K[0][2]);
  EXPECT_EQ(f64At(s, 136 + 40), first.K[1][2]);

  // The poses section follows the cameras; its first record starts with the rotation R^T held
  // column by column, which is R row by row, as the survey writes it; then the centre C.
  const size_t pose = 128 + static_cast<size_t>(u64At(s, 72)) + 8;
  for (int k = 0; k < 9; ++k) EXPECT_EQ(f64At(s, pose + 8 * k), first.R[k / 3][k % 3]) << k;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(f64At(s, pose + 72 + 8 * k), first.C[k]) << k;
}

TEST_F(CalibGroundTruth, AVersion2TextOfTheSurveyLoadsToTheSameBlock) {
  // Written by hand from the survey: rotations row by row, so the rows of R^T, the columns of R.
  std::ostringstream text;
  text << std::setprecision(17);
  text << "# Korvath AT file\n"
       << surveys.size() << " cameras " << surveys.size() << " poses " << surveys.size()
       << " photos\n";
  for (size_t i = 0; i < surveys.size(); ++i) {
    const SurveyedCamera& s = surveys[i];
    text << cameraId(i) << ' ' << s.width << ' ' << s.height << ' ' << s.K[0][0] << ' '
         << s.K[1][1] / s.K[0][0] << ' ' << s.K[0][1] << ' ' << s.K[0][2] << ' ' << s.K[1][2]
         << " 0 0 0 0 0 1 1 0 0 0 1 0 0 0 1 0 0 0 \"\" \"Photogroup " << i + 1 << "\"\n";
  }
  for (size_t i = 0; i < surveys.size(); ++i) {
    const SurveyedCamera& s = surveys[i];
    std::ostringstream rotation, centre;
    rotation << std::setprecision(17);
    centre << std::setprecision(17);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) rotation << ' ' << s.R[c][r];
    for (double v : s.C) centre << ' ' << v;
    text << poseId(i) << rotation.str() << centre.str() << centre.str() << rotation.str() << " \""
         << s.photo << "\"\n";
  }
  for (size_t i = 0; i < surveys.size(); ++i) {
    const std::string& name = surveys[i].photo;
    const auto image = folder / "images" / name;
    text << i << ' ' << cameraId(i) << ' ' << poseId(i) << " \"" << image.string()
         << "\" \"\" \"\" \"" << name << "\"\n";
  }
  TempDir dir;
  const auto path = writeFile(dir / "at.txt", text.str());
  Calib loaded;
  loaded.tiePoints = block.tiePoints;
  lvx::testing::ScopedSwitch plain(KVT::plainATReadable);
  const auto read = capture(
      [&] { return loaded.load(path, Calib::kCameras | Calib::kPoses | Calib::kPhotos, true); });
  ASSERT_TRUE(read.ok) << read.err;
  EXPECT_EQ(loaded.cameras, block.cameras);
  EXPECT_EQ(loaded.poses, block.poses);
  EXPECT_EQ(loaded.photos, block.photos);
  expectSurveyedProjections(loaded, surveys);
}

TEST_F(CalibGroundTruth, PhotoDepthRangesOfTheSurveyedBlock) {
  block.computePhotoDepthRanges(1.1, 0.01);
  for (size_t i = 0; i < surveys.size(); ++i) {
    // Every tie point inside a photo is measured there, so the points seen are all it sees.
    std::vector<double> depths;
    for (const KVT::CalibPoint& point : block.tiePoints) {
      const SurveyedPixel p = surveyedProjection(surveys[i], point.position);
      if (lvx::testing::insideSurveyedPhoto(surveys[i], p)) depths.push_back(p.depth);
    }
    ASSERT_GT(depths.size(), 20u);
    std::sort(depths.begin(), depths.end());
    const size_t n = depths.size();
    const double median = n % 2 ? depths[n / 2] : (depths[n / 2 - 1] + depths[n / 2]) / 2;
    const KVT::Photo& photo = *block.photos.find(static_cast<int32_t>(i));
    const auto at = [&](double fraction) {
      return depths[static_cast<size_t>(std::floor((n - 1) * fraction))];
    };
    EXPECT_NEAR(photo.nearDepth, at(0.01) / 1.1, 1e-9) << i;
    EXPECT_NEAR(photo.medianDepth, median, 1e-9) << i;
    EXPECT_NEAR(photo.farDepth, at(0.99) * 1.1, 1e-9) << i;
  }
}

}  // namespace
