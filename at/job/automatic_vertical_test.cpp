/*
 * Tests the vertical search on rings of synthetic cameras whose true up is known, and on one
 * surveyed photo set. ringBlock builds the poses from an up direction, a quarter-turn count and a
 * roll; the tests run estimateAutomaticVertical and measure how far the returned rotation takes
 * that up from +z. The ring's image paths name no file until writeJpegWithOrientation makes one,
 * so the orientation class comes from the image shape, from a written tag, or stays unknown.
 */
#include "at/job/automatic_vertical.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "at/base/georeferencing.h"
#include "data/calib.h"
#include "data/image_file.h"
#include "testing/capture.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

using KVT::Vec3;
using KVT::operator+;
using KVT::operator-;
using KVT::operator*;

Vec3 unit(const Vec3& v) { return (1 / KVT::norm(v)) * v; }

double angleDegrees(const Vec3& a, const Vec3& b) {
  const double c = KVT::dot(unit(a), unit(b));
  // Rounding can lift the cosine of equal directions just above 1, where acos gives NaN, hence the
  // clamp.
  return std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / M_PI;
}

// Photos on a ring about a point, looking at it with some pitch, held as `turn` says: 0 upright
// (rows level up to `rollDegrees`), 1 with the image's right edge up, 2 upside down, 3 with the
// left edge up. The world's up is `up`.
struct RingOptions {
  Vec3 up{0, 0, 1};
  int photos = 12;
  // Wider than tall, so the shape doesn't settle the orientation; the portrait test swaps it.
  int width = 3000, height = 2000;
  int turn = 0;
  double rollDegrees = 0;
  double medianDepth = 10;
};

KVT::Calib ringBlock(const RingOptions& o) {
  KVT::Calib at;
  KVT::Camera camera;
  camera.id = 1;
  camera.width = o.width;
  camera.height = o.height;
  camera.focalLength = 2500;
  camera.principalPoint = {o.width / 2.0, o.height / 2.0};
  at.cameras.insert(camera);
  const Vec3 up = unit(o.up);
  // Crossing with an axis close to up would give a vector near zero, so y replaces x when up leans
  // far towards x.
  const Vec3 east = unit(KVT::cross(std::abs(up[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}, up));
  const Vec3 north = KVT::cross(up, east);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> pitch(-0.3, 0.3), roll(-1, 1);
  for (int i = 0; i < o.photos; ++i) {
    const double a = 2 * M_PI * i / o.photos;
    const Vec3 outward = std::cos(a) * east + std::sin(a) * north;
    // Evenly spaced centres on a circle average to its middle, (100, -40, 7), the centre the first
    // test expects.
    const Vec3 centre = Vec3{100, -40, 7} + 10.0 * outward;
    const double p = pitch(random);
    const Vec3 forward = unit(-std::cos(p) * outward + std::sin(p) * up);
    // Level camera: y (down) is the world's down made perpendicular to the view.
    Vec3 down = unit(-1.0 * up - KVT::dot(-1.0 * up, forward) * forward);
    Vec3 right = KVT::cross(down, forward);
    // A roll is drawn even when rollDegrees is 0, so the fixed seed gives the same pitches
    // whatever the roll setting.
    const double r = roll(random) * o.rollDegrees * M_PI / 180;
    const Vec3 x = std::cos(r) * right + std::sin(r) * down;
    const Vec3 y = KVT::cross(forward, x);
    // Turned photos: the image axes turn about the view.
    Vec3 cx = x, cy = y;
    // Starting with y down, one pass makes the image's x axis -y, which points up; two give -x and
    // three give y, which puts the left edge up.
    for (int t = 0; t < o.turn; ++t) {
      const Vec3 nx = -1.0 * cy, ny = cx;  // right edge comes up
      cx = nx;
      cy = ny;
    }
    KVT::Pose pose;
    pose.id = i;
    pose.transform.rotation = KVT::Matrix_3::fromRows(cx[0], cx[1], cx[2], cy[0], cy[1], cy[2],
                                                      forward[0], forward[1], forward[2]);
    pose.transform.center = centre;
    at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = i;
    photo.poseId = i;
    photo.cameraId = 1;
    photo.imagePath = "missing/photo_" + std::to_string(i) + ".jpg";
    photo.medianDepth = o.medianDepth;
    at.photos.insert(photo);
  }
  return at;
}

// After the similarity, the photos' image up directions point up (+z).
void expectPhotosUpright(const KVT::Calib& at, const KVT::Similarity& s, int orientationClass) {
  for (const KVT::Pose& pose : at.poses) {
    const Vec3 imageUp =
        pose.transform.rotation.transposed() * KVT::imageUpDirection(orientationClass);
    // The pitch of up to 0.3 radians tilts the image's up by as much, and cos 0.3 is about 0.955,
    // so 0.9 leaves a small margin.
    EXPECT_GT((s.rotation * imageUp)[2], 0.9) << pose.id;
  }
}

TEST(AutomaticVertical, UprightLevelPhotosGiveTheirUp) {
  for (const Vec3 up : {Vec3{0, 0, 1}, Vec3{0.3, -0.8, 0.2}, Vec3{1, 1, -1}}) {
    RingOptions o;
    o.up = up;
    const KVT::Calib at = ringBlock(o);
    const std::optional<KVT::Similarity> s = KVT::estimateAutomaticVertical(at, false);
    ASSERT_TRUE(s);
    // Exact to rounding is a fair demand: without roll the image rows are level, so a pair drawn
    // as upright, with rows not parallel, gives the true up itself.
    EXPECT_LT(angleDegrees(s->rotation * unit(up), {0, 0, 1}), 1e-6);
    EXPECT_NEAR(s->rotation.determinant(), 1, 1e-12);
    // The coarsest pixel at its median depth spans 0.01: 10 / 2500 * 2.5.
    EXPECT_DOUBLE_EQ(s->scale, 2.5);
    EXPECT_LT(KVT::norm(s->center - Vec3{100, -40, 7}), 1e-9);
    expectPhotosUpright(at, *s, 1);
  }
}

TEST(AutomaticVertical, RolledPhotosStillGiveTheirUpClosely) {
  RingOptions o;
  o.up = {0.2, 0.1, -1};
  o.rollDegrees = 1;
  o.photos = 30;
  const KVT::Calib at = ringBlock(o);
  const std::optional<KVT::Similarity> s = KVT::estimateAutomaticVertical(at, false);
  ASSERT_TRUE(s);
  EXPECT_LT(angleDegrees(s->rotation * unit(o.up), {0, 0, 1}), 1);
}

TEST(AutomaticVertical, PortraitCamerasAreUprightWithoutMetadata) {
  // A taller than wide image is upright; the same photos held turned with no metadata would give
  // the prior's answer instead.
  RingOptions o;
  o.width = 2000;
  o.height = 3000;
  o.up = {0, 1, 0};
  const KVT::Calib at = ringBlock(o);
  EXPECT_EQ(KVT::photoOrientationClass(at, at.photos[0]), 1);
  const std::optional<KVT::Similarity> s = KVT::estimateAutomaticVertical(at, false);
  ASSERT_TRUE(s);
  EXPECT_LT(angleDegrees(s->rotation * Vec3{0, 1, 0}, {0, 0, 1}), 1e-6);
}

void writeJpegWithOrientation(const std::filesystem::path& path, int orientation) {
  std::filesystem::create_directories(path.parent_path());
  const std::vector<std::uint8_t> pixels(64 * 48 * 3, 128);
  KVT::writeImage(path, pixels.data(), 64, 48, 90);
  auto image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  // Exiv2 edits an existing file, so the image has to be written first; the 16-bit value is the
  // type of this EXIF tag.
  image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
  image->writeMetadata();
}

TEST(AutomaticVertical, TurnedPhotosAreReadFromTheirOrientationTag) {
  lvx::testing::TempDir dir;
  struct Case {
    int turn, tag, orientationClass;
  };
  // Turn 1, for example, brings the right edge up, which is tag 8 and class 2.
  for (const Case c : {Case{1, 8, 2}, Case{2, 3, 3}, Case{3, 6, 4}}) {
    RingOptions o;
    o.turn = c.turn;
    o.up = {-0.5, 0.2, 0.7};
    KVT::Calib at = ringBlock(o);
    at.baseDirectory = dir.path() / std::to_string(c.tag);
    // Each photo gets the tag, so no class is left to the random draw.
    for (const KVT::Photo& photo : at.photos)
      writeJpegWithOrientation(at.absoluteImagePath(photo), c.tag);
    EXPECT_EQ(KVT::photoOrientationClass(at, at.photos[0]), c.orientationClass);
    const std::optional<KVT::Similarity> s = KVT::estimateAutomaticVertical(at, false);
    ASSERT_TRUE(s) << c.tag;
    EXPECT_LT(angleDegrees(s->rotation * unit(o.up), {0, 0, 1}), 1e-6) << c.tag;
    expectPhotosUpright(at, *s, c.orientationClass);
  }
  // Tags outside 1 to 8 and mirrored ones tell nothing.
  for (int tag : {1, 2, 9}) {
    // The default ring is landscape, which matters: a portrait camera would return 1 before the
    // file is read. Tag 1 itself also counts as unknown.
    KVT::Calib at = ringBlock({});
    at.baseDirectory = dir.path() / ("other" + std::to_string(tag));
    writeJpegWithOrientation(at.absoluteImagePath(at.photos[0]), tag);
    EXPECT_EQ(KVT::photoOrientationClass(at, at.photos[0]), 0) << tag;
  }
}

TEST(AutomaticVertical, AgreementScores) {
  struct Case {
    Vec3 v;
    int orientationClass;
    double score;
  };
  const double tilt = std::pow(1 - 0.6, 5);
  // For class 0 the expected score is the weight of the class whose up is v. (0, 1, 0) is the up
  // of class 3, which has no weight, and gives 0. The view direction (0, 0, 1) also gives 0,
  // because it has no part along the image's up.
  const Case cases[] = {
      {{0, -1, 0}, 1, 1},       {{0, 1, 0}, 1, 0},    {{0.6, -0.8, 0}, 1, tilt},
      {{1, 0, 0}, 2, 1},        {{0, 1, 0}, 3, 1},    {{-1, 0, 0}, 4, 1},
      {{0, 0, 1}, 1, 0},        {{0, -1, 0}, 0, 0.5}, {{1, 0, 0}, 0, 1.0 / 3},
      {{-1, 0, 0}, 0, 1.0 / 6}, {{0, 1, 0}, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(KVT::verticalAgreementScore(c.v, c.orientationClass), c.score, 1e-12)
        << c.orientationClass;
}

TEST(AutomaticVertical, TooFewPhotosOrNoAgreementGiveNothing) {
  RingOptions o;
  o.photos = 1;
  const KVT::Calib one = ringBlock(o);
  EXPECT_EQ(lvx::testing::capture([&] { KVT::estimateAutomaticVertical(one, true); }).out,
            "Insufficient photos to estimate a similarity transformation\n");
  EXPECT_EQ(lvx::testing::capture([&] { KVT::estimateAutomaticVertical(one, false); }).out, "");

  // Two upright photos looking the same way agree on no candidate: their rows are parallel.
  o.photos = 2;
  KVT::Calib same = ringBlock(o);
  same.poses[1].transform.rotation = same.poses[0].transform.rotation;
  EXPECT_FALSE(KVT::estimateAutomaticVertical(same, false));

  // Photos without depth keep the scale.
  o.photos = 6;
  // A depth of 0 makes each footprint 0, so there's no size to scale by.
  o.medianDepth = 0;
  const std::optional<KVT::Similarity> s = KVT::estimateAutomaticVertical(ringBlock(o), false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->scale, 1);
}

TEST(AutomaticVertical, SurveyedFacadeGetsItsUp) {
  const std::optional<lvx::testing::SurveyedBlock> block = lvx::testing::herzJesusBlock();
  if (!block) GTEST_SKIP() << "photo sets absent";
  KVT::Calib at = block->calib;
  at.computePhotoDepthRanges(1.1, 0.01);
  const std::optional<KVT::Similarity> s = KVT::estimateAutomaticVertical(at, false);
  ASSERT_TRUE(s);
  // The survey's world has its up along -z.
  EXPECT_LT(angleDegrees(s->rotation * Vec3{0, 0, -1}, {0, 0, 1}), 1);
  // From here the poses themselves are in the new frame, so the loop below needs no further
  // rotation to compare with +z.
  KVT::applySimilarity(at, *s);
  for (const KVT::Pose& pose : at.poses)
    EXPECT_GT((pose.transform.rotation.transposed() * Vec3{0, -1, 0})[2], 0.9);
}

}  // namespace
