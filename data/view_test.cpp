/*
 * Checks that a view's camera values follow from its projection, that visibility, downsampling and
 * cropping keep pixels and world points in step, and that a view survives being written and read
 * as text. Most tests build a projection from known intrinsics, rotation and centre, hand it to
 * setProjection and compare what comes out. Geometry is compared through world points: one is
 * taken from a pixel of the first view and projected into the derived one. The record tests pass
 * views through string streams, including refused names and cut-off lines.
 */
#include "data/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "core/matrix3_testing.h"
#include "core/matrix_text.h"
#include "data/view_testing.h"
#include "testing/datasets.h"

namespace KVT {
namespace {

using lvx::testing::expectMatrixNear;

// Turns about x first, then y, then z. As a product of three proper rotations it has determinant
// 1, so a mirrored projection in these tests can only come from the focal signs or the scale.
KVT::Matrix_3 rotationFromAngles(double a, double b, double c) {
  const KVT::Matrix_3 rx =
      KVT::Matrix_3::fromRows(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
  const KVT::Matrix_3 ry =
      KVT::Matrix_3::fromRows(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
  const KVT::Matrix_3 rz =
      KVT::Matrix_3::fromRows(std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1);
  return rz * ry * rx;
}

// K [R | -R C] times a scale.
KVT::Affine_3 makeProjection(double fx, double fy, double skew, double cx, double cy,
                             const KVT::Matrix_3& r, const Vec3& c, double scale = 1) {
  const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(fx, skew, cx, 0, fy, cy, 0, 0, 1);
  const KVT::Matrix_3 m = k * r;
  const Vec3 t = m * c;
  // Matrix and translation take the same factor, so pixels do not depend on the scale, while the
  // third coordinate does until setProjection normalises it. A negative scale also flips the sign
  // of the 3 x 3 determinant.
  return KVT::Affine_3(m * scale, {-t[0] * scale, -t[1] * scale, -t[2] * scale});
}

// A view looking down +z from (0, 0, -16) with focal 1024 and principal point (48, 40), depths 1
// to 32; its numbers are exact in binary.
View simpleView(const Box2i& rect = Box2i(0, 0, 99, 79)) {
  View v;
  v.id = 3;
  v.imageRectangle = rect;
  v.nearDepth = 1;
  v.farDepth = 32;
  // The translation comes out as (768, 640, 16), so the depth is z + 16: the point (0, 0, -15) has
  // depth 1 and lands on pixel (48, 40).
  v.setProjection(makeProjection(1024, 1024, 0, 48, 40, KVT::Matrix_3::identity(), {0, 0, -16}));
  return v;
}

// The world point that the simple view sees at pixel (u, w) with depth d, computed exactly.
Vec3 simplePoint(double u, double w, double d) {
  // Works from the constants of simpleView and not from the stored inverse, so rounding cannot
  // push a point across an inclusive bound. Pixel 99 at depth 32 gives x = 51 * 32 / 1024 =
  // 1.59375 exactly.
  return {(u - 48) * d / 1024, (w - 40) * d / 1024, d - 16};
}

// Returns the pixel in the first two coordinates and the depth in the third; the depth must not be
// 0.
Vec3 project(const View& v, const Vec3& x) {
  const Vec3 h = v.camera.projection.apply(x);
  return {h[0] / h[2], h[1] / h[2], h[2]};
}

// The world point at depth 10 of `v` that projects to pixel (u, v).
Vec3 pointAtPixel(const View& v, double u, double w) {
  // Multiplying the pixel by the depth is right only because the stored projection is normalised,
  // which makes its third coordinate the depth itself.
  return v.camera.inverseProjection.apply({u * 10, w * 10, 10});
}

struct DecomposeCase {
  const char* name;
  double fx, fy, skew, cx, cy;
  double scale;
  // A projection whose matrix has a negative determinant comes out with fx > 0 and fy < 0 and
  // R = diag(flip) times the original rotation.
  bool mirrored;
  // The sign moved out of the focals also lands on the skew: scaling by -2.5 turns a skew of 2
  // into -2, since the second column of K is negated.
  double expectedSkew;
  Vec3 flip;
};

TEST(ViewDecompose, RecoversIntrinsicsRotationAndCentre) {
  const DecomposeCase cases[] = {
      {"plain", 2400, 2410, 0, 1500, 1000, 1, false, 0, {1, 1, 1}},
      {"scaled and skewed", 800, 780, 3.5, 320, 240, 1e-3, false, 3.5, {1, 1, 1}},
      {"tiny skew becomes zero", 800, 800, 5e-9, 320, 240, 7, false, 0, {1, 1, 1}},
      {"negated projection", 1200, 1100, 2, 600, 500, -2.5, true, -2, {-1, 1, -1}},
      {"mirrored focal", -900, 900, 1.5, 400, 300, 1, true, -1.5, {-1, -1, 1}},
  };
  const KVT::Matrix_3 r0 = rotationFromAngles(0.3, -1.1, 2.5);
  const Vec3 c0{12.5, -3, 101};
  for (const DecomposeCase& t : cases) {
    SCOPED_TRACE(t.name);
    View v;
    // The scale must vanish here, because the projection is divided by the length of its third row
    // before it is split.
    v.setProjection(makeProjection(t.fx, t.fy, t.skew, t.cx, t.cy, r0, c0, t.scale));
    const ViewCamera& cam = v.camera;
    EXPECT_NEAR(norm(cam.projection.matrix.row(2)), 1, 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(cam.center[i], c0[i], 1e-9);
    EXPECT_NEAR(cam.cx, t.cx, 1e-9);
    EXPECT_NEAR(cam.cy, t.cy, 1e-9);
    // Skews below 1e-8 are set to 0, so the comparison is exact; the tolerance below would let a
    // small rounding residue through.
    if (t.expectedSkew == 0) {
      EXPECT_EQ(cam.skew, 0.0);
    }
    EXPECT_NEAR(cam.skew, t.expectedSkew, 1e-9);
    EXPECT_NEAR(cam.rotation.determinant(), 1, 1e-12);
    // The last column rotation leaves fy at or below 0, and the signs are turned only when fx is
    // negative too. A positive determinant therefore ends with both focals positive, a negative
    // one with fx > 0 and fy < 0.
    EXPECT_NEAR(cam.fx, std::abs(t.fx), 1e-9);
    EXPECT_NEAR(cam.fy, t.mirrored ? -std::abs(t.fy) : t.fy, 1e-9);
    const KVT::Matrix_3 flip =
        KVT::Matrix_3::fromRows(t.flip[0], 0, 0, 0, t.flip[1], 0, 0, 0, t.flip[2]);
    // Each flip has an even number of minus signs, so the result is still a proper rotation
    // although the projection was mirrored.
    expectMatrixNear(cam.rotation, flip * r0, 1e-12);
    // K R gives back the normalised matrix and the inverse undoes the projection.
    const KVT::Matrix_3 k =
        KVT::Matrix_3::fromRows(cam.fx, cam.skew, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1);
    expectMatrixNear(k * cam.rotation, cam.projection.matrix, 1e-6);
    const Vec3 x{3, 4, 5};
    const Vec3 back = cam.inverseProjection.apply(cam.projection.apply(x));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], x[i], 1e-9);
  }
}

// Projections built from the surveyed cameras of a real photo set, P = K R^T [I | -C] at several
// scales, give back K, the world-to-camera rotation R^T and C, and the inverse projection sends
// the principal point at depth d to C + d times the camera's axis (the third column of R).
TEST(ViewDecompose, SurveyedCamerasOfAPhotoSet) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
  const auto cameras =
      lvx::testing::readGroundTruthCameras(*datasets / "herz-jesus-p8" / "ground-truth");
  ASSERT_TRUE(cameras);
  // The count matters to the loop as well: eight cameras take the scale from 1e-4 to 1e3 in steps
  // of ten.
  ASSERT_EQ(cameras->size(), 8u);
  double scale = 1e-4;  // 1e-4 to 1e3
  for (const lvx::testing::GroundTruthCamera& c : *cameras) {
    SCOPED_TRACE(c.photo);
    // Six digits are too coarse for the 1e-12 comparisons below, so the projection's rotation has
    // to be compared with a matrix cleaned of that rounding.
    const KVT::Matrix_3 r = lvx::testing::nearestRotation(c.r);
    expectMatrixNear(r, c.r, 2e-6);  // the files hold six significant digits
    View v;
    v.setProjection(lvx::testing::groundTruthProjection(c, scale));
    scale *= 10;
    const ViewCamera& cam = v.camera;
    EXPECT_NEAR(cam.fx, c.k(0, 0), 1e-9);
    EXPECT_NEAR(cam.fy, c.k(1, 1), 1e-9);
    EXPECT_NEAR(cam.cx, c.k(0, 2), 1e-9);
    EXPECT_NEAR(cam.cy, c.k(1, 2), 1e-9);
    EXPECT_EQ(cam.skew, 0.0);
    expectMatrixNear(cam.rotation, r.transposed(), 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(cam.center[i], c.centre[i], 1e-9);
    const Vec3 axis = r.column(2);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(cam.projection(2, i), axis[i], 1e-12);
    const double d = 21.5;
    const Vec3 x = cam.inverseProjection.apply({cam.cx * d, cam.cy * d, d});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], c.centre[i] + d * axis[i], 1e-9);
  }
}

TEST(ViewDecompose, SingularProjectionGivesNoInverse) {
  View v;
  // The second row of M is twice the first, so M has no inverse, while its third row already has
  // length 1. The centre and the inverse must then be NaN and not stale values.
  v.setProjection(KVT::Affine_3::fromRows({1, 0, 0, 1, 2, 0, 0, 2, 0, 0, 1, 3}));
  EXPECT_TRUE(std::isnan(v.camera.center[0]));
  EXPECT_TRUE(std::isnan(v.camera.inverseProjection(0, 0)));
  View zero;
  // A third row of length 0 is not divided by, so the projection stays as given. NaN entries would
  // make the comparison fail, since NaN equals nothing.
  zero.setProjection(KVT::Affine_3());
  EXPECT_EQ(zero.camera.projection, KVT::Affine_3());
}

TEST(View, ImageSizeFollowsTheRectangle) {
  View v;
  EXPECT_EQ(v.imageWidth(), 0);
  v.imageRectangle = Box2i(0, 0, 99, 49);
  EXPECT_EQ(v.imageWidth(), 100);
  EXPECT_EQ(v.imageHeight(), 50);
  // An inverted x range empties the whole rectangle: the height is 0 too, although y still runs
  // from 0 to 49.
  v.imageRectangle = Box2i(5, 0, 4, 49);
  EXPECT_EQ(v.imageWidth(), 0);
  EXPECT_EQ(v.imageHeight(), 0);
}

TEST(View, VisibilityBoundsAreInclusive) {
  const View v = simpleView();  // 100 x 80, depths 1 to 32
  struct Case {
    double u, w, depth;
    bool visible;
  } cases[] = {
      {99, 79, 32, true},       {0, 0, 1, true},        {-0.0001, 10, 10, false},
      {99.0001, 10, 10, false}, {10, 79.5, 10, false},  {10, -0.5, 10, false},
      {10, 10, 32.001, false},  {10, 10, 0.999, false},
  };
  for (const Case& c : cases) {
    const Vec3 x = simplePoint(c.u, c.w, c.depth);
    // Starts at a value that no case expects, which shows that the depth is written for rejected
    // points as well.
    double depth = -1;
    EXPECT_EQ(v.isVisible(x, &depth), c.visible) << c.u << " " << c.w << " " << c.depth;
    EXPECT_NEAR(depth, c.depth, 1e-9);
  }
  View unestimated = v;
  // A far depth of 0 leaves no depth that is at least 1 and at most 0, so nothing is visible until
  // the range is estimated.
  unestimated.farDepth = 0;
  EXPECT_FALSE(unestimated.isVisible(pointAtPixel(v, 10, 10)));
  // The depth is -30 + 16 = -14, yet the division gives pixel (48, 40), inside the image; only the
  // depth range rejects the point.
  EXPECT_FALSE(v.isVisible({0, 0, -30}));  // behind the camera
}

// In the second case x runs from 5 to 104 at shift 2: the left edge becomes floor(5 / 4) = 1 and
// the right edge floor(105 / 4) - 1 = 25. The old origin lies 1 pixel into its coarse pixel, so u
// = 0 moves to (0 + 1 + 0.5) / 4 - 0.5 = -0.125. Negative corners round down, not towards 0: -3
// becomes -1.
TEST(View, DownsamplingHalvesRectanglesAndMovesPixelCentres) {
  struct Case {
    Box2i rect;
    int shift;
    Box2i expected;
    double u, w;              // a pixel of the old view
    double expectU, expectW;  // the same point in the new view
  } cases[] = {
      {Box2i(0, 0, 5615, 3743), 1, Box2i(0, 0, 2807, 1871), 0, 0, -0.25, -0.25},
      {Box2i(5, 0, 104, 79), 2, Box2i(1, 0, 25, 19), 0, 0, -0.125, -0.375},
      {Box2i(-3, -8, 60, 40), 2, Box2i(-1, -2, 14, 9), 2, 0, 0.375, -0.375},
      {Box2i(0, 0, 99, 79), 0, Box2i(0, 0, 99, 79), 7, 9, 7, 9},
      {Box2i(3, 3, 99, 79), 1, Box2i(1, 1, 49, 39), 1, 0, 0.75, 0.25},
  };
  for (const Case& c : cases) {
    View v = simpleView(c.rect);
    v.level = 2;
    v.imageName = "3.jpg_pyramid";
    v.greyImage.resize(4, 4);
    const View d = v.downsampled(c.shift);
    EXPECT_EQ(d.imageRectangle, c.expected);
    EXPECT_EQ(d.level, 2 + c.shift);
    EXPECT_EQ(d.imageName, v.imageName);
    EXPECT_EQ(d.farDepth, v.farDepth);
    // Shift 0 returns a plain copy that keeps its images; other shifts drop them, as their pixels
    // would no longer match the rectangle.
    EXPECT_EQ(d.greyImage.empty(), c.shift != 0);
    const Vec3 p = project(d, pointAtPixel(v, c.u, c.w));
    EXPECT_NEAR(p[0], c.expectU, 1e-9);
    EXPECT_NEAR(p[1], c.expectW, 1e-9);
    // Only the pixel coordinates are rescaled, so the depth of the point stays the same.
    EXPECT_NEAR(p[2], 10, 1e-9);
  }
  EXPECT_THROW(simpleView().downsampled(31), std::invalid_argument);
  EXPECT_THROW(simpleView().downsampled(-1), std::invalid_argument);
}

TEST(View, CroppingMovesTheOriginAndCopiesPixels) {
  View v = simpleView(Box2i(100, 50, 299, 349));  // 200 x 300
  v.greyImage.resize(200, 300);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 200; ++x) v.greyImage(x, y) = static_cast<unsigned char>(x + 3 * y);

  // A crop to the whole image returns the view itself, without copying pixels or recomputing the
  // camera.
  const View same = v.cropped(Box2i(0, 0, 199, 299));
  EXPECT_EQ(same.camera.projection, v.camera.projection);
  EXPECT_EQ(same.greyImage.data(), v.greyImage.data());  // shared buffer

  const View c = v.cropped(Box2i(10, 20, 109, 219));
  // The crop is given in the view's pixels and the stored rectangle in the working image's, so the
  // corner (100, 50) is added: 10 becomes 110 and 219 becomes 269.
  EXPECT_EQ(c.imageRectangle, Box2i(110, 70, 209, 269));
  EXPECT_EQ(c.imageWidth(), 100);
  EXPECT_EQ(c.imageHeight(), 200);
  const Vec3 p = project(c, pointAtPixel(v, 10, 20));
  EXPECT_NEAR(p[0], 0, 1e-9);
  EXPECT_NEAR(p[1], 0, 1e-9);
  ASSERT_EQ(c.greyImage.width(), 100);
  ASSERT_EQ(c.greyImage.height(), 200);
  EXPECT_NE(c.greyImage.data(), v.greyImage.data());
  EXPECT_EQ(c.greyImage(0, 0), v.greyImage(10, 20));
  // Neighbouring pixels differ by 1 along x and 3 along y, so a window shifted by one pixel would
  // show at either corner.
  EXPECT_EQ(c.greyImage(99, 199), v.greyImage(109, 219));
  EXPECT_TRUE(c.colorImage.empty());

  // Bounds are inclusive, so 200 is already one past the last column, 199. The last box is empty.
  for (const Box2i& bad :
       {Box2i(-1, 0, 10, 10), Box2i(0, 0, 200, 10), Box2i(0, 250, 10, 300), Box2i()}) {
    EXPECT_THROW(v.cropped(bad), std::invalid_argument);
  }

  // A loaded image smaller than the view's rectangle is never read past its end.
  View smallImage = v;
  smallImage.greyImage.resize(50, 60);
  // The rectangle still allows this crop, but column 109 is beyond the 50 loaded ones. The next
  // crop ends at (49, 59), the last loaded pixel.
  EXPECT_THROW(smallImage.cropped(Box2i(10, 20, 109, 219)), std::invalid_argument);
  EXPECT_NO_THROW(smallImage.cropped(Box2i(10, 20, 49, 59)));
}

// Names and path hold spaces, and several numbers have more digits than a record keeps, so both
// quoting and rounding are put to the test.
View recordView() {
  View v = simpleView(Box2i(4, 6, 5615, 3743));
  v.id = 17;
  v.imageName = "17.jpg_pyramid";
  v.maskName = "masks/17 alpha.tif_pyramid";
  v.level = 1;
  v.nearDepth = 1.0 / 3;
  v.farDepth = 123.456789012345;
  v.setProjection(makeProjection(2400.123456789, 2400.5, 0.25, 2807.5, 1871.25,
                                 rotationFromAngles(0.1, 0.2, 0.3), {1e5 / 3, -2e4 / 7, 512.25}));
  v.source.sourcePhotoPath = "/photos/IMG 0017.JPG";
  v.source.camera.width = 5616;
  v.source.camera.height = 3744;
  v.source.camera.focalLength = 4800.25;
  v.source.factors = {1.5, 1, 0.75};
  v.source.isSet = true;
  return v;
}

TEST(ViewRecord, RoundTripKeepsFieldsAndElevenDigits) {
  const View v = recordView();
  std::ostringstream os;
  writeViewRecord(os, v);
  ASSERT_TRUE(os);
  const std::string line = os.str();
  // The rectangle is written as corner and size: 5615 - 4 + 1 = 5612 and 3743 - 6 + 1 = 3738.
  EXPECT_EQ(line.rfind("17 \"17.jpg_pyramid\" \"masks/17 alpha.tif_pyramid\" 1 4 6 5612 3738 "
                       "3.3333333333e-01 1.2345678901e+02 ",
                       0),
            0u)
      << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(os.precision(), 10);
  EXPECT_FALSE(os.flags() & std::ios::scientific);

  std::istringstream is(line);
  View back;
  readViewRecord(is, back);
  ASSERT_FALSE(is.fail());
  EXPECT_EQ(back.id, v.id);
  EXPECT_EQ(back.imageName, v.imageName);
  EXPECT_EQ(back.maskName, v.maskName);
  EXPECT_EQ(back.level, v.level);
  EXPECT_EQ(back.imageRectangle, v.imageRectangle);
  EXPECT_EQ(back.source, v.source);
  // Ten decimals in scientific notation make eleven significant digits, a relative error of at
  // most 5e-11.
  EXPECT_NEAR(back.nearDepth, v.nearDepth, 1e-10 * v.nearDepth);
  EXPECT_NEAR(back.farDepth, v.farDepth, 1e-10 * v.farDepth);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      const double a = v.camera.projection(r, c);
      EXPECT_NEAR(back.camera.projection(r, c), a, 1e-10 * std::abs(a) + 1e-300);
    }
  EXPECT_NEAR(back.camera.fx, v.camera.fx, 1e-6);
  // The centre is not stored but recomputed from the rounded projection, and its coordinates reach
  // the tens of thousands, hence the wider tolerance.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.camera.center[i], v.camera.center[i], 1e-4);
}

TEST(ViewRecord, EmptyMaskAndRefusedNames) {
  View v = simpleView();
  v.imageName = "3.jpg_pyramid";
  std::ostringstream os;
  writeViewRecord(os, v);
  // A missing mask still takes its place as an empty pair of quotes; without it the reader would
  // look for a quoted name where the level stands.
  EXPECT_EQ(os.str().rfind("3 \"3.jpg_pyramid\" \"\" 0 0 0 100 80 ", 0), 0u);

  v.maskName = "a\"b";
  std::ostringstream bad;
  writeViewRecord(bad, v);
  EXPECT_TRUE(bad.fail());
  // Names are checked before the first character goes out, so a refused view leaves no partial
  // record behind.
  EXPECT_EQ(bad.str(), "");
}

TEST(ViewRecord, TruncatedRecordsFail) {
  std::ostringstream os;
  writeViewRecord(os, recordView());
  const std::string line = os.str();
  const std::string cuts[] = {
      "",
      "17",
      "17 \"17.jpg_pyramid",
      "17 \"17.jpg_pyramid\" \"\" 1 4 6 5612 3738 3.3e-01 1.2e+02",
      line.substr(0, line.find(" 1 \"")),  // ends before the source record
  };
  for (const std::string& cut : cuts) {
    std::istringstream is(cut);
    View back;
    readViewRecord(is, back);
    // A failed read can leave the view partly filled: the cut "17" has already stored its id.
    // Callers have to look at the stream, not at the view.
    EXPECT_TRUE(is.fail()) << cut;
  }
}

}  // namespace
}  // namespace KVT
