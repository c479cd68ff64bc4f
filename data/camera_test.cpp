/*
 * Checks camera geometry by comparing results with pixel values worked out by hand. Most tests
 * start from a small builder, then override the intrinsics, mounting or distortion they care
 * about. A world point is moved into the camera frame, divided by its depth, distorted and mapped
 * to a pixel; later tests run that chain backwards or compare it with a single projection matrix.
 * The distortion coefficients are exercised in both readings, selected by one flag. The last tests
 * cover the usable pixel area and the text form of the intrinsics.
 */
#include "data/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using KVT::Camera;
using KVT::Vec2;

Camera makeCamera(int32_t width, int32_t height, double focal) {
  Camera c;
  c.width = width;
  c.height = height;
  c.focalLength = focal;
  // Pixel centres sit at whole coordinates, so the middle of a 40 x 30 photo is (19.5, 14.5),
  // halfway between the first and last pixel.
  c.principalPoint = {(width - 1) / 2.0, (height - 1) / 2.0};
  return c;
}

TEST(Camera, NewCameraDefaults) {
  const Camera c;
  EXPECT_EQ(c.width, 0);
  EXPECT_EQ(c.height, 0);
  EXPECT_EQ(c.aspectRatio, 1);
  EXPECT_EQ(c.skew, 0);
  EXPECT_TRUE(c.distortion.isNull());
  EXPECT_TRUE(c.directDistortion);
  EXPECT_EQ(c.id, -1);
  EXPECT_EQ(c.mounting, KVT::RigidTransform::identity());
  EXPECT_TRUE(c.maskPath.empty());
  EXPECT_TRUE(c.name.empty());
}

TEST(Camera, CalibrationMatrixAndPixelMaps) {
  Camera c = makeCamera(640, 480, 500);
  c.aspectRatio = 1.1;
  c.skew = 2;
  c.principalPoint = {320.5, 240.25};
  const KVT::Matrix_3 k = c.calibrationMatrix();
  // The vertical focal length is focal length times aspect ratio, 500 * 1.1 = 550. Skew stands in
  // the first row, so it shifts u in proportion to y.
  EXPECT_EQ(k, KVT::Matrix_3::fromRows(500, 2, 320.5, 0, 550, 240.25, 0, 0, 1));

  const Vec2 pixel = c.normalizedToPixel({0.1, -0.2});
  // 50 - 0.4 + 320.5 = 370.1: the skew term takes the normalised y, not x.
  EXPECT_DOUBLE_EQ(pixel[0], 500 * 0.1 + 2 * -0.2 + 320.5);
  EXPECT_DOUBLE_EQ(pixel[1], 550 * -0.2 + 240.25);
  const Vec2 back = c.pixelToNormalized(pixel);
  EXPECT_NEAR(back[0], 0.1, 1e-15);
  EXPECT_NEAR(back[1], -0.2, 1e-15);
}

TEST(Camera, PixelThresholdIsARatioOfTheLargerSideAtLeastTwoPixels) {
  Camera camera;
  camera.width = 4000;
  camera.height = 3000;
  EXPECT_DOUBLE_EQ(camera.pixelThreshold(0.003), 12.0);
  // 0.0001 * 4000 gives only 0.4 pixels, so the floor of 2 applies.
  EXPECT_EQ(camera.pixelThreshold(0.0001), 2.0);
  // The larger side is now the height, which shows that the ratio is not tied to the width: 0.001
  // * 5000 = 5.
  camera.width = 2000;
  camera.height = 5000;
  EXPECT_DOUBLE_EQ(camera.pixelThreshold(0.001), 5.0);
}

TEST(Camera, ProjectGoesThroughMountingAndDistortion) {
  Camera c = makeCamera(1000, 800, 1000);
  c.principalPoint = {500, 400};
  // Mounting: rotation of 90 degrees about z (x -> y) and a centre at (0, 0, -1).
  c.mounting.rotation = KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1);
  c.mounting.center = {0, 0, -1};
  double depth = 0;
  // q = R (X - X0) = R (0.2, 0.1, 2) = (-0.1, 0.2, 2): normalised (-0.05, 0.1).
  Vec2 pixel = c.project({0.2, 0.1, 1}, depth);
  EXPECT_DOUBLE_EQ(depth, 2);
  EXPECT_NEAR(pixel[0], 450, 1e-9);
  EXPECT_NEAR(pixel[1], 500, 1e-9);

  // Direct distortion applies the coefficients: r2 = 0.0125, f = 1 + 0.2 * 0.0125.
  c.distortion.K1 = 0.2;
  pixel = c.project({0.2, 0.1, 1}, depth);
  EXPECT_NEAR(pixel[0], 500 - 50 * 1.0025, 1e-9);
  EXPECT_NEAR(pixel[1], 400 + 100 * 1.0025, 1e-9);

  // Inverse distortion removes them instead.
  c.directDistortion = false;
  pixel = c.project({0.2, 0.1, 1}, depth);
  // With only K1 set, the ideal radius r solves r + 0.2 r^3 = observed radius, so the expected
  // value comes from the solver instead of a closed number.
  const Vec2 ideal = c.distortion.remove({-0.05, 0.1});
  EXPECT_NEAR(pixel[0], 500 + 1000 * ideal[0], 1e-9);
  EXPECT_NEAR(pixel[1], 400 + 1000 * ideal[1], 1e-9);
  EXPECT_LT(std::hypot(ideal[0], ideal[1]), std::hypot(0.05, 0.1));

  // A point behind the camera still projects; the depth tells.
  c.project({0.2, 0.1, -3}, depth);
  // The centre is at z = -1, so the depth is -3 + 1 = -2. Callers have to look at the sign, since
  // the pixel alone doesn't reveal it.
  EXPECT_DOUBLE_EQ(depth, -2);
}

TEST(Camera, UndistortPixelInvertsTheProjectionDistortion) {
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "inverse");
    Camera c = makeCamera(3000, 2000, 2500);
    c.distortion.K1 = -0.08;
    c.distortion.K2 = 0.01;
    c.directDistortion = direct;
    // The image centre is included because a zero radius has no scale to compute and must come
    // back unchanged.
    for (const Vec2& ideal : {Vec2{0.3, -0.2}, Vec2{-0.55, 0.38}, Vec2{0, 0}}) {
      const Vec2 observed = c.normalizedToPixel(c.distortNormalized(ideal));
      const Vec2 back = c.undistortPixel(observed);
      const Vec2 expected = c.normalizedToPixel(ideal);
      // Since K2 is set, removal goes through bisection, which stops at a relative 1e-6 on the
      // squared radius. At this focal length that leaves a few 1e-4 pixels, hence the loose
      // tolerance.
      EXPECT_NEAR(back[0], expected[0], 1e-3);
      EXPECT_NEAR(back[1], expected[1], 1e-3);
      if (ideal[0] != 0) {
        // Without this check the round trip would also pass if neither direction did anything. For
        // (0.3, -0.2) read directly, the factor is about 0.9898, a shift of some 7.7 pixels in u.
        EXPECT_GT(std::abs(observed[0] - expected[0]), 1.0);
      }
    }
  }
}

TEST(Camera, ProjectionMatrixAgreesWithProjectionWithoutDistortion) {
  Camera c = makeCamera(1000, 800, 1000);
  c.principalPoint = {500, 400};
  // An aspect ratio other than 1 and a non-zero skew make a matrix that drops either of them
  // disagree with the projection.
  c.aspectRatio = 1.01;
  c.skew = 0.5;
  c.mounting.rotation = KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1);
  c.mounting.center = {0, 0, -1};
  const KVT::Affine_3 p = KVT::projectionMatrix(c);
  for (const KVT::Vec3& x : {KVT::Vec3{0.2, 0.1, 1}, KVT::Vec3{-3, 4, 20}}) {
    double depth = 0;
    const Vec2 pixel = c.project(x, depth);
    const KVT::Vec3 h = p(x);
    // The third homogeneous coordinate is the depth itself, not just proportional to it: 2 for the
    // first point and 21 for the second.
    EXPECT_NEAR(h[2], depth, 1e-12);
    EXPECT_NEAR(h[0] / h[2], pixel[0], 1e-9);
    EXPECT_NEAR(h[1] / h[2], pixel[1], 1e-9);
  }
}

TEST(Camera, IsValidPixelBoundsWithoutDistortion) {
  const Camera c = makeCamera(40, 30, 50);
  struct Case {
    int32_t u, v;
    bool valid;
  };
  const Case cases[] = {{0, 0, true},   {39, 29, true}, {39, 0, true},  {40, 0, false},
                        {0, 30, false}, {-1, 5, false}, {5, -1, false}, {20, 15, true}};
  for (const Case& k : cases) EXPECT_EQ(c.isValidPixel(k.u, k.v), k.valid) << k.u << "," << k.v;
}

TEST(Camera, ValidArea) {
  const Camera plain = makeCamera(40, 30, 50);
  // The box includes its maximum corner, so a fully valid 40 x 30 photo ends at (39, 29).
  EXPECT_EQ(plain.validArea(), KVT::Box2i(0, 0, 39, 29));

  // Barrel-free positive K1 pushes the corners of the ideal image outwards, out of the photo.
  Camera pushed = makeCamera(40, 30, 50);
  pushed.distortion.K1 = 0.5;
  const KVT::Box2i area = pushed.validArea();
  ASSERT_FALSE(area.isEmpty());
  EXPECT_GT(area.xmin, 0);
  // The area is the photo shrunk by one common inset on all four sides, not a separate margin per
  // side.
  EXPECT_EQ(area.xmin, area.ymin);
  EXPECT_EQ(area.xmax, 39 - area.xmin);
  EXPECT_EQ(area.ymax, 29 - area.ymin);
  for (int32_t u = area.xmin; u <= area.xmax; ++u) {
    EXPECT_TRUE(pushed.isValidPixel(u, area.ymin) && pushed.isValidPixel(u, area.ymax)) << u;
  }
  for (int32_t v = area.ymin; v <= area.ymax; ++v) {
    EXPECT_TRUE(pushed.isValidPixel(area.xmin, v) && pushed.isValidPixel(area.xmax, v)) << v;
  }
  // The inset one smaller fails somewhere on its border.
  const int32_t i = area.xmin - 1;
  bool allValid = true;
  for (int32_t u = i; u <= 39 - i; ++u) allValid = allValid && pushed.isValidPixel(u, i);
  // The top and left borders are enough: the principal point is central and the distortion purely
  // radial, so the other two mirror them.
  for (int32_t v = i; v <= 29 - i; ++v) allValid = allValid && pushed.isValidPixel(i, v);
  EXPECT_FALSE(allValid);

  // The same coefficients read as observed-to-ideal pull the image in: everything is valid.
  pushed.directDistortion = false;
  EXPECT_EQ(pushed.validArea(), KVT::Box2i(0, 0, 39, 29));
}

TEST(Camera, IntrinsicsTextForm) {
  KVT::CameraIntrinsics c;
  c.width = 6000;
  c.height = 4000;
  c.focalLength = 4567.25;
  c.aspectRatio = 1;
  c.skew = 0;
  c.principalPoint = {2999.5, 1999.5};
  c.distortion = {-0.1, 0.01, 0, 1e-4, 0};
  c.directDistortion = false;
  std::ostringstream out;
  writeCameraIntrinsics(out, c);
  // The order is size, focal length, aspect ratio, skew, principal point, K1 K2 K3 P1 P2 and the
  // direct flag. Changing the order or the precision changes the stored format.
  EXPECT_EQ(out.str(),
            "6000 4000 4.5672500000e+03 1.0000000000e+00 0.0000000000e+00 2.9995000000e+03 "
            "1.9995000000e+03 -1.0000000000e-01 1.0000000000e-02 0.0000000000e+00 "
            "1.0000000000e-04 0.0000000000e+00 0");
  std::istringstream in(out.str());
  KVT::CameraIntrinsics back;
  readCameraIntrinsics(in, back);
  // Reading the last field may reach the end of the text, which sets only the end-of-file state;
  // fail() stays false unless a field could not be parsed.
  EXPECT_FALSE(in.fail());
  // Exact equality holds because these values need no more digits than the ten decimals written.
  EXPECT_EQ(back, c);
}

}  // namespace
