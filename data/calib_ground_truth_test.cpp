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

#include "data/calib.h"
#include "data/image_file.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/ground_truth.h"
#include "testing/temp_dir.h"

namespace {

using KVT::Calib;
using lvx::testing::capture;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

using Rows = std::array<std::array<double, 3>, 3>;

// One surveyed photo, as its ground-truth file gives it.
struct Survey {
  std::filesystem::path image;
  Rows K{};
  Rows R{};  // columns: the camera axes in world coordinates
  KVT::Vec3 C{};
  int width = 0;
  int height = 0;
};

// The survey of one photo, for the comparison below: undistorted photos and a plain
// upper-triangular K only.
std::optional<Survey> survey(const lvx::testing::SurveyedCamera& c,
                             const std::filesystem::path& images) {
  for (double k : c.distortion)
    if (k != 0) return std::nullopt;
  if (c.K[1][0] != 0 || c.K[2][0] != 0 || c.K[2][1] != 0 || c.K[2][2] != 1) return std::nullopt;
  Survey s;
  s.image = images / c.photo;
  s.K = c.K;
  s.R = c.R;
  s.C = {c.C[0], c.C[1], c.C[2]};
  s.width = c.width;
  s.height = c.height;
  return s;
}

// The eight surveyed photos, or nothing when the photo set is absent.
std::optional<std::vector<Survey>> herzJesus() {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) return std::nullopt;
  const auto folder = *datasets / "herz-jesus-p8";
  const auto cameras = lvx::testing::readSurveyedCameras(folder / "ground-truth");
  std::vector<Survey> surveys;
  // A photo set that is there but unreadable fails the test (no surveys) rather than skipping it.
  EXPECT_TRUE(cameras) << "unreadable ground truth in " << folder;
  if (!cameras) return surveys;
  for (const auto& camera : *cameras) {
    auto s = survey(camera, folder / "images");
    EXPECT_TRUE(s) << "unexpected ground truth for " << camera.photo;
    if (s) surveys.push_back(*s);
  }
  return surveys;
}

struct Seen {
  double u, v, depth;
};

// K R^T (X - C) from the survey's numbers alone.
Seen surveyed(const Survey& s, const KVT::Vec3& X) {
  const double d[3] = {X[0] - s.C[0], X[1] - s.C[1], X[2] - s.C[2]};
  double q[3];
  for (int i = 0; i < 3; ++i) q[i] = s.R[0][i] * d[0] + s.R[1][i] * d[1] + s.R[2][i] * d[2];
  const auto row = [&](int i) { return s.K[i][0] * q[0] + s.K[i][1] * q[1] + s.K[i][2] * q[2]; };
  return {row(0) / q[2], row(1) / q[2], q[2]};
}

// The world point seen at pixel (u, v) at this depth.
KVT::Vec3 backProjected(const Survey& s, double u, double v, double depth) {
  const double y = (v - s.K[1][2]) / s.K[1][1];
  const double x = (u - s.K[0][2] - s.K[0][1] * y) / s.K[0][0];
  const double q[3] = {x * depth, y * depth, depth};
  KVT::Vec3 X;
  for (int i = 0; i < 3; ++i)
    X[i] = s.C[i] + s.R[i][0] * q[0] + s.R[i][1] * q[1] + s.R[i][2] * q[2];
  return X;
}

bool inImage(const Survey& s, const Seen& p) {
  return p.depth > 0 && 0 < p.u && p.u < s.width && 0 <= p.v && p.v < s.height;
}

// Photo i has pose 10 + i and camera 20 + i, so that a mix-up of the three ids shows.
int32_t poseId(size_t i) { return static_cast<int32_t>(10 + i); }
int32_t cameraId(size_t i) { return static_cast<int32_t>(20 + i); }

// Cameras, poses and photos of the survey, and tie points back-projected from a grid of pixels of
// every photo at several depths, measured where the survey sees them.
Calib surveyedBlock(const std::vector<Survey>& surveys) {
  Calib calib;
  for (size_t i = 0; i < surveys.size(); ++i) {
    const Survey& s = surveys[i];
    KVT::Camera camera;
    camera.id = cameraId(i);
    camera.width = s.width;
    camera.height = s.height;
    camera.focalLength = s.K[0][0];
    camera.aspectRatio = s.K[1][1] / s.K[0][0];
    camera.skew = s.K[0][1];
    camera.principalPoint = {s.K[0][2], s.K[1][2]};
    camera.name = "Photogroup " + std::to_string(i + 1);
    calib.cameras.insert(camera);

    KVT::Pose pose;
    pose.id = poseId(i);
    // World to photo frame is R^T, whose columns are the rows of R.
    pose.transform.rotation = Matrix_3::fromColumns(s.R[0], s.R[1], s.R[2]);
    pose.transform.center = s.C;
    pose.initialTransform = pose.transform;
    pose.label = s.image.filename().string();
    calib.poses.insert(pose);

    KVT::Photo photo;
    photo.id = static_cast<int32_t>(i);
    photo.cameraId = camera.id;
    photo.poseId = pose.id;
    photo.imagePath = s.image.string();
    photo.label = pose.label;
    calib.photos.insert(photo);
  }
  for (const Survey& from : surveys) {
    for (double fu : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      for (double fv : {0.15, 0.5, 0.85}) {
        for (double depth : {3.0, 7.0, 12.0, 25.0}) {
          KVT::CalibPoint point;
          point.position = backProjected(from, fu * from.width, fv * from.height, depth);
          for (size_t j = 0; j < surveys.size(); ++j) {
            const Seen p = surveyed(surveys[j], point.position);
            if (inImage(surveys[j], p))
              point.measures.push_back({-1, static_cast<int32_t>(j), p.u, p.v});
          }
          calib.tiePoints.push_back(point);
        }
      }
    }
  }
  return calib;
}

// Every tie point seen through every photo of `calib`, by its current and its initial pose,
// lands where the survey puts it.
void expectSurveyedProjections(const Calib& calib, const std::vector<Survey>& surveys) {
  int compared = 0;
  for (size_t i = 0; i < surveys.size(); ++i) {
    const auto photo = calib.photos.find(static_cast<int32_t>(i));
    ASSERT_NE(photo, calib.photos.end()) << i;
    for (const KVT::CalibPoint& point : calib.tiePoints) {
      const Seen expected = surveyed(surveys[i], point.position);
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
    auto found = herzJesus();
    if (!found) GTEST_SKIP() << "the shared photo sets are absent";
    surveys = std::move(*found);
    ASSERT_EQ(surveys.size(), 8u);
  }

  std::vector<Survey> surveys;
};

TEST_F(CalibGroundTruth, ProjectionsThroughASavedAndReloadedATMatchTheSurvey) {
  const Calib block = surveyedBlock(surveys);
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
  KVT::plainATWritable = true;
  const auto saved =
      capture([&] { return surveyedBlock(surveys).save(path, Calib::kAllSections); });
  KVT::plainATWritable = false;
  ASSERT_TRUE(saved.ok);
  const std::string s = readFile(path);

  // The first camera record follows its section's count at 128 + 8.
  const Survey& first = surveys[0];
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
  const Calib block = surveyedBlock(surveys);
  // Written by hand from the survey: rotations row by row, so the rows of R^T, the columns of R.
  std::ostringstream text;
  text << std::setprecision(17);
  text << "# Korvath AT file\n"
       << surveys.size() << " cameras " << surveys.size() << " poses " << surveys.size()
       << " photos\n";
  for (size_t i = 0; i < surveys.size(); ++i) {
    const Survey& s = surveys[i];
    text << cameraId(i) << ' ' << s.width << ' ' << s.height << ' ' << s.K[0][0] << ' '
         << s.K[1][1] / s.K[0][0] << ' ' << s.K[0][1] << ' ' << s.K[0][2] << ' ' << s.K[1][2]
         << " 0 0 0 0 0 1 1 0 0 0 1 0 0 0 1 0 0 0 \"\" \"Photogroup " << i + 1 << "\"\n";
  }
  for (size_t i = 0; i < surveys.size(); ++i) {
    const Survey& s = surveys[i];
    std::ostringstream rotation, centre;
    rotation << std::setprecision(17);
    centre << std::setprecision(17);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) rotation << ' ' << s.R[c][r];
    for (double v : s.C) centre << ' ' << v;
    const std::string name = s.image.filename().string();
    text << poseId(i) << rotation.str() << centre.str() << centre.str() << rotation.str() << " \""
         << name << "\"\n";
  }
  for (size_t i = 0; i < surveys.size(); ++i) {
    const std::string name = surveys[i].image.filename().string();
    text << i << ' ' << cameraId(i) << ' ' << poseId(i) << " \"" << surveys[i].image.string()
         << "\" \"\" \"\" \"" << name << "\"\n";
  }
  TempDir dir;
  const auto path = writeFile(dir / "at.txt", text.str());
  Calib loaded;
  loaded.tiePoints = block.tiePoints;
  KVT::plainATReadable = true;
  const auto read = capture(
      [&] { return loaded.load(path, Calib::kCameras | Calib::kPoses | Calib::kPhotos, true); });
  KVT::plainATReadable = false;
  ASSERT_TRUE(read.ok) << read.err;
  EXPECT_EQ(loaded.cameras, block.cameras);
  EXPECT_EQ(loaded.poses, block.poses);
  EXPECT_EQ(loaded.photos, block.photos);
  expectSurveyedProjections(loaded, surveys);
}

TEST_F(CalibGroundTruth, PhotoDepthRangesOfTheSurveyedBlock) {
  Calib block = surveyedBlock(surveys);
  block.computePhotoDepthRanges(1.1, 0.01);
  for (size_t i = 0; i < surveys.size(); ++i) {
    // Every tie point inside a photo is measured there, so the points seen are all it sees.
    std::vector<double> depths;
    for (const KVT::CalibPoint& point : block.tiePoints) {
      const Seen p = surveyed(surveys[i], point.position);
      if (inImage(surveys[i], p)) depths.push_back(p.depth);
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
