/*
 * Checks the pixel factors and the tolerances derived from them against values worked out by hand,
 * on a real GL context that the fixture initialises before each test. frontView gives a camera
 * whose factor at depth d is simply f / d, while square and joined build corner lists with a known
 * winding and facet order. The first two tests call the corner list overload directly; the last
 * goes through a mesh and estimateFacetTolerances. Output is captured, since the progress text is
 * part of what is checked.
 */
#include "reconstruction/export/facet_pixel_factor.h"

#include <gtest/gtest.h>

#include "core/affine3.h"
#include "core/gpu_context.h"
#include "core/matrix3.h"
#include "reconstruction/core/mesh_testing.h"
#include "testing/capture.h"
#include "testing/software_gl.h"

namespace lvx::reconstruction {
namespace {

using KVT::Views;

// A view of w x h pixels looking down +z from the origin: (x, y, d) projects to
// (f x / d + w / 2, f y / d + h / 2) at depth d in [2, 8].
KVT::View frontView(int32_t id, double f, int w = 64, int h = 64) {
  KVT::View view;
  view.id = id;
  // The box includes its upper corner, so w - 1 gives w pixels, and an upper corner of -1 gives an
  // empty window.
  view.imageRectangle = KVT::Box2i(0, 0, w - 1, h - 1);
  view.nearDepth = 2;
  view.farDepth = 8;
  view.setProjection(KVT::Matrix_3::fromRows(f, 0, w / 2.0, 0, f, h / 2.0, 0, 0, 1) *
                     KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 0}));
  return view;
}

// Two triangles of the square of half side s at depth z, facing the origin unless reversed.
std::vector<float> square(float s, float z, bool reversed = false) {
  // The first triangle's edges are (0, 2s, 0) and (2s, 0, 0); their cross product points along -z,
  // back to the camera at the origin.
  std::vector<float> c = {-s, -s, z, -s, s, z, s, -s, z, s, -s, z, -s, s, z, s, s, z};
  // Swapping the second and third corner of each triangle turns its normal round without moving
  // the surface.
  if (reversed)
    for (int t = 0; t < 2; ++t)
      for (int k = 0; k < 3; ++k) std::swap(c[t * 9 + 3 + k], c[t * 9 + 6 + k]);
  return c;
}

// The facets of a keep the lower numbers, so expected values list a's two triangles first.
std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FacetPixelFactorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(KVT::GPUContext::instance().initialize()); }
};

TEST_F(FacetPixelFactorTest, FocalLengthOverDepthOfTheNearestVisiblePixel) {
  Views narrow, wide, both, emptyWindow;
  narrow.insert(frontView(0, 64));
  wide.insert(frontView(1, 128));
  both.insert(frontView(0, 64));
  both.insert(frontView(1, 128));
  // At focal length 300 this view would raise the factor at depth 4 to 75 if it were not skipped,
  // so the expected 16 shows that it adds nothing.
  KVT::View none = frontView(2, 300);
  none.imageRectangle = KVT::Box2i(0, 0, -1, -1);
  emptyWindow.insert(none);
  emptyWindow.insert(frontView(0, 64));
  // Factors are f / depth: 64 / 4 = 16 and 128 / 4 = 32. The half side 0.5 at depth 3 covers about
  // 10.7 pixels each way from the centre, which leaves the larger square visible around it; the
  // half side 5 at depth 3 reaches about 107 and fills the 64 pixel window.
  const struct {
    const char* what;
    const Views& views;
    std::vector<float> corners;
    std::vector<float> expected;
  } cases[] = {
      {"facing plane at 4", narrow, square(3, 4), {16, 16}},
      {"reversed plane is culled", narrow, square(3, 4, true), {0, 0}},
      {"two views: the larger", both, square(3, 4), {32, 32}},
      {"empty crop window adds nothing", emptyWindow, square(3, 4), {16, 16}},
      // a small square at 3 in front of a large one at 6: the far one shows around it
      {"partly hidden",
       narrow,
       joined(square(0.5, 3), square(5, 6)),
       {64 / 3.f, 64 / 3.f, 64 / 6.f, 64 / 6.f}},
      {"wholly hidden", narrow, joined(square(5, 3), square(1, 6)), {64 / 3.f, 64 / 3.f, 0, 0}},
  };
  for (const auto& c : cases) {
    std::optional<std::vector<float>> factors;
    const testing::Printed printed =
        testing::capture([&] { factors = estimateFacetPixelFactor(c.views, c.corners); });
    ASSERT_TRUE(factors) << c.what << printed.err;
    EXPECT_EQ(printed.out, "Estimating facet pixel factor... OK\n") << c.what;
    ASSERT_EQ(factors->size(), c.expected.size()) << c.what;
    // The margin is one percent of the expected value, so an expected 0 has to be met exactly.
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_NEAR((*factors)[i], c.expected[i], 0.01 * c.expected[i]) << c.what << " facet " << i;
  }
}

// No views and no facets both take the early return, which succeeds but never prints OK.
TEST_F(FacetPixelFactorTest, NothingToDrawGivesZerosWithoutOK) {
  Views views;
  views.insert(frontView(0, 64));
  for (const auto& [viewSet, corners] :
       {std::pair(Views(), square(3, 4)), std::pair(views, std::vector<float>())}) {
    std::optional<std::vector<float>> factors;
    const testing::Printed printed =
        testing::capture([&] { factors = estimateFacetPixelFactor(viewSet, corners); });
    ASSERT_TRUE(factors);
    EXPECT_EQ(*factors, std::vector<float>(corners.size() / 9, 0.0f));
    EXPECT_EQ(printed.out, "Estimating facet pixel factor... ");
  }
}

TEST_F(FacetPixelFactorTest, TolerancesAreLengthsAndUnseenFacetsGetTheLargestFloat) {
  using Mesh = KVT::PolyhedronFactory<KVT::NoData, KVT::NoData, KVT::NoData>::Polyhedron;
  Mesh mesh;
  // facing the view at depth 4, and the same square turned away at depth 5
  testing::buildMesh(mesh,
                     {{{-3, -3, 4}, {-3, 3, 4}, {3, -3, 4}, {-3, -3, 5}, {3, -3, 5}, {-3, 3, 5}},
                      {},
                      {{0, 1, 2}, {3, 4, 5}}});
  Views views;
  views.insert(frontView(0, 64));
  std::optional<std::vector<KVT::FacetTolerance>> records;
  testing::capture([&] { records = estimateFacetTolerances(views, mesh, 0.5); });
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  // The factor is 64 / 4 = 16. Half a pixel gives 0.5 / 16 = 0.03125, and the clamped value counts
  // it as a whole pixel: 1 / 16 = 0.0625.
  EXPECT_NEAR((*records)[0].tolerance, 0.5 / 16, 0.0005);
  EXPECT_NEAR((*records)[0].clampedTolerance, 1.0 / 16, 0.001);
  EXPECT_EQ((*records)[0].triangle[1], KVT::Point3(-3, 3, 4));
  // The second triangle is culled, so its factor is 0 and the division is replaced by FLT_MAX.
  EXPECT_EQ((*records)[1].tolerance, FLT_MAX);
  EXPECT_EQ((*records)[1].clampedTolerance, FLT_MAX);

  // NaN and the values up to 0 fail the comparison with 0, infinity fails the finite test. records
  // still holds the earlier success, so finding it empty proves that the call returned none.
  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    const testing::Printed printed =
        testing::capture([&] { records = estimateFacetTolerances(views, mesh, bad); });
    EXPECT_FALSE(records);
    EXPECT_EQ(printed.err, "Error: the export tolerance must be a positive number\n");
  }
}

}  // namespace
}  // namespace lvx::reconstruction
