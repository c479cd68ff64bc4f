/*
 * Checks region preparation at two levels: the byte estimate and the triangle filling on hand-made
 * input, then prepareRegion on a rendered scene with a GL context. The scene is written once for
 * the suite and shared, while each test gets its own mesh, refiner and context. The tests reach
 * the refiner through `prepare`, which fixes level 0, radius 8 and no offset, and then read its
 * public lists, sizes and estimate.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/gpu_context.h"
#include "reconstruction/refine/gpu_refiner.h"
#include "reconstruction/refine/refine_testing.h"
#include "reconstruction/refine/region_preparation_internal.h"
#include "testing/software_gl.h"

namespace lvx::reconstruction {
namespace {

using RefineMeshAPI::Polyhedron;

// The rectangle's corners are inclusive, hence the - 1.
KVT::GPUView viewOfSize(int32_t id, int w, int h) {
  KVT::GPUView view;
  view.id = id;
  view.imageRectangle = KVT::Box2i(0, 0, w - 1, h - 1);
  return view;
}

TEST(RegionPreparation, FirstEstimateCountsViewPixelsAndTheWorkArea) {
  KVT::IndexedVector<KVT::GPUView> views;
  views.insert(viewOfSize(0, 1000, 1000));
  views.insert(viewOfSize(1, 1000, 1000));
  int w = 0, h = 0;
  // Two views of 2,666,666 + 4,000,000 bytes each, plus 15 bytes for each of the 1,000,000
  // work-area pixels.
  EXPECT_EQ(estimateViewBytes(views, true, w, h), 28333332u);
  EXPECT_EQ(w, 1000);
  KVT::IndexedVector<KVT::GPUView> one;
  one.insert(viewOfSize(0, 1000, 1000));
  // In colour the view takes 5,333,333 + 4,000,000 bytes.
  EXPECT_EQ(estimateViewBytes(one, false, w, h), 9333333u + 20u * 1000 * 1000);
  one.insert(viewOfSize(1, 300, 2000));
  // The second view is narrower but taller, so width and height of the work area come from
  // different views.
  estimateViewBytes(one, false, w, h);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 2000);
}

int filled(const KVT::Image<unsigned char>& alpha) {
  int n = 0;
  for (int y = 0; y < alpha.height(); ++y)
    for (int x = 0; x < alpha.width(); ++x) n += alpha(x, y) == 255;
  return n;
}

TEST(RegionPreparation, TrianglesFillTheirPixelsFromTheFrontOnly) {
  const KVT::Image<unsigned char> noMask;
  {
    KVT::Image<unsigned char> alpha(8, 8);
    // Rows 0 to 4 hold 5, 4, 3, 2 and 1 pixels, 15 in sum.
    fillTriangle(alpha, {{{0, 0}, {0, 4}, {4, 0}}}, noMask);
    EXPECT_EQ(filled(alpha), 15);  // x + y <= 4, edges included
    KVT::Image<unsigned char> back(8, 8);
    // The same triangle with two corners swapped has signed area -16 instead of 16 and is skipped.
    fillTriangle(back, {{{0, 0}, {4, 0}, {0, 4}}}, noMask);
    EXPECT_EQ(filled(back), 0);
    KVT::Image<unsigned char> flat(8, 8);
    // Corners on one line give area 0, so not even the pixels on that line are set.
    fillTriangle(flat, {{{0, 0}, {2, 2}, {4, 4}}}, noMask);
    EXPECT_EQ(filled(flat), 0);
  }
  {
    // An edge along row 1.5: row 1 stays empty.
    KVT::Image<unsigned char> alpha(8, 8);
    fillTriangle(alpha, {{{1, 1.5}, {1, 5}, {5, 1.5}}}, noMask);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(alpha(x, 1), 0) << x;
    // Lies exactly on the edge x = 1, which counts as inside.
    EXPECT_EQ(alpha(1, 2), 255);
  }
  {
    // Off the image and under a zero mask nothing is drawn.
    KVT::Image<unsigned char> alpha(8, 8), mask(8, 8);
    std::fill(mask.data(), mask.data() + 64, 255);
    mask(1, 1) = 0;
    // The long side runs along x + y = 15, beyond the farthest pixel (7, 7), so the whole image is
    // covered except the pixel with mask 0.
    fillTriangle(alpha, {{{-5, -5}, {-5, 20}, {20, -5}}}, mask);
    EXPECT_EQ(filled(alpha), 8 * 8 - 1);
  }
}

class RegionPreparationOnScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Rendering is costly, so one scene serves the suite. The raw pointer owns it until
    // TearDownTestSuite, and is null when writing or loading failed, which SetUp turns into a test
    // failure.
    scene_ = testing::writeScene(testing::SceneSurface::kHeightfield, 320, 240, 4).release();
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(scene_);
    ASSERT_TRUE(KVT::GPUContext::instance().initialize());
    testing::Quiet quiet;
    ASSERT_TRUE(refiner_.createRefineShaders(3, false, 1u << 30));
    // Made anew for each test, because prepareRegion writes to the vertices and may split edges.
    // With no error added, the vertices lie on the true surface.
    mesh_ = testing::displacedSurface(*scene_->scene, 17, 0.8, [](double, double) { return 0.0; });
    all_.kind = KVT::Region::Box3D;
    all_.cuboid = KVT::Box3(-1, -1, -1, 1, 1, 1);
  }
  void TearDown() override {
    // GL objects have to be released while their context still exists.
    refiner_.releaseGPU();
    KVT::GPUContext::instance().release();
  }
  // Returns the result of prepareRegion and, if asked, what it printed.
  bool prepare(const KVT::Region& region, double subdivide, const KVT::Tracks& cloud,
               std::string* out = nullptr) {
    const testing::Printed printed = testing::capture([&] {
      return refiner_.prepareRegion(mesh_, subdivide, scene_->views, scene_->scene->pairs, cloud,
                                    region, {0, 0, 0}, 0, 8);
    });
    if (out) *out = printed.out;
    return printed.ok;
  }
  static testing::SceneOnDisk* scene_;
  GPURefiner refiner_;
  Polyhedron mesh_;
  KVT::Region all_;
};

testing::SceneOnDisk* RegionPreparationOnScene::scene_ = nullptr;

TEST_F(RegionPreparationOnScene, RegionWithoutFacetsChangesNothing) {
  KVT::Region away;
  away.kind = KVT::Region::Box3D;
  // Lies far from the mesh, which spans -0.8 to 0.8 in x and y.
  away.cuboid = KVT::Box3(5, 5, 5, 6, 6, 6);
  EXPECT_TRUE(prepare(away, 10, {}));
  EXPECT_TRUE(refiner_.facets.empty());
  EXPECT_TRUE(refiner_.views.empty());
  EXPECT_TRUE(refiner_.vertices.empty());
  for (auto v = mesh_.vertices_begin(); v != mesh_.vertices_end(); ++v)
    EXPECT_EQ(v->pixelFactor, 0.0f);
}

TEST_F(RegionPreparationOnScene, PixelFactorsAccuracyAndSubdivision) {
  // A vertex with a type other than 0 must keep its factor and accuracy.
  auto constrained = std::next(mesh_.vertices_begin(), 100);
  constrained->type = 1;
  constrained->accuracy = 5;
  for (auto v = mesh_.vertices_begin(); v != mesh_.vertices_end(); ++v) v->accuracy = 1;
  // The loop has just overwritten this accuracy with 1, so it is set again.
  constrained->accuracy = 5;
  const size_t original = mesh_.size_of_vertices();
  std::string out;
  ASSERT_TRUE(prepare(all_, 6, {}, &out));
  EXPECT_NE(out.find("Estimating accuracy and pixel factor... OK"), std::string::npos);
  EXPECT_NE(out.find("Subdividing long mesh edges... OK"), std::string::npos);
  EXPECT_EQ(refiner_.views.size(), 4u);
  // Four views can form 4 * 3 / 2 = 6 pairs.
  EXPECT_EQ(refiner_.pairs.size(), 6u);
  // The box encloses the whole mesh, so the region's lists must match it even after subdivision.
  EXPECT_EQ(refiner_.vertices.size(), mesh_.size_of_vertices());
  EXPECT_EQ(refiner_.facets.size(), mesh_.size_of_facets());
  EXPECT_EQ(refiner_.integralSize, int(std::ceil(std::sqrt(double(refiner_.facets.size())))));
  // About 0.9 * 320 / 3 pixels per unit in the nearest view.
  // New vertices take the means of their edge's ends instead.
  size_t seen = 0;
  auto v = mesh_.vertices_begin();
  // Relies on subdivision placing new vertices after the original ones.
  for (size_t i = 0; i < original; ++i, ++v) {
    // A factor of 0 means that no view saw the vertex.
    if (v->pixelFactor == 0) continue;
    ++seen;
    EXPECT_GT(v->pixelFactor, 70.0f);
    EXPECT_LT(v->pixelFactor, 200.0f);
    // The small slack absorbs float rounding.
    EXPECT_LE(v->accuracy, 1.0f / v->pixelFactor * 1.0001f);
  }
  EXPECT_GT(seen, original / 2);
  EXPECT_GT(mesh_.size_of_vertices(), original);
  EXPECT_EQ(constrained->pixelFactor, 0.0f);
  EXPECT_EQ(constrained->accuracy, 5.0f);
  // No edge between vertices with a pixel factor is longer than 6 pixels.
  for (auto e = mesh_.edges_begin(); e != mesh_.edges_end(); ++e) {
    // The grid step is 1.6 / 16 = 0.1, about 9.6 pixels at 96 pixels per unit, so edges must have
    // been split to pass. Where both ends have factor 0, the product is 0 and the check holds
    // trivially.
    const double f = std::max(e->vertex()->pixelFactor, e->opposite()->vertex()->pixelFactor);
    const double length =
        std::sqrt(CGAL::squared_distance(e->vertex()->point(), e->opposite()->vertex()->point()));
    EXPECT_LE(length * f, 6.0 + 1e-9);
  }
}

// The region fits exactly at the GL size limits and not one pixel beyond.
TEST_F(RegionPreparationOnScene, FitTestFollowsBudgetAndGlLimits) {
  // Measures the work area and the full estimate that the cases below are built from. With
  // subdivision off the mesh keeps its facets, so later runs arrive at the same numbers.
  ASSERT_TRUE(prepare(all_, 0, {}));
  const int w = refiner_.workWidth, h = refiner_.workHeight;
  const std::uint64_t estimate = refiner_.estimate;
  ASSERT_GT(w, 0);
  struct Case {
    int maxTexture;
    std::uint64_t limit;
    // The first two cases vary the texture size under an ample budget, the last two the budget
    // under an ample texture size.
    bool fits;
  } cases[] = {{std::max(w, h), 1u << 30, true},
               {std::max(w, h) - 1, 1u << 30, false},
               {16384, estimate, true},
               {16384, estimate - 1, false}};
  for (const Case& c : cases) {
    // Facets and vertices are appended to, so the previous run has to be cleared first.
    refiner_.clearRegion();
    refiner_.maxTextureSize = c.maxTexture;
    refiner_.limit = c.limit;
    EXPECT_EQ(prepare(all_, 0, {}), c.fits) << c.maxTexture << " " << c.limit;
  }
}

TEST_F(RegionPreparationOnScene, VisibilityCloudMakesAlphaChannels) {
  KVT::Tracks onSurface, above;
  for (double x = -0.5; x <= 0.5; x += 0.1)
    for (double y = -0.5; y <= 0.5; y += 0.1) {
      KVT::Track t;
      t.position = {x, y, *scene_->scene->surfaceHeight(x, y)};
      t.visibility = {0, 1, 2, 3};
      // With the sampling of 3 / 288, this is about 0.042, the reach of the test segment on each
      // side of the point.
      t.accuracy = float(4 * scene_->sampling);
      onSurface.push_back(t);
      // Lifted by 1, far more than that reach, so the segment cannot touch the surface.
      t.position[2] += 1.0;
      above.push_back(t);
    }
  std::string out;
  ASSERT_TRUE(prepare(all_, 0, onSurface, &out));
  EXPECT_NE(out.find("Computing alpha channels... OK"), std::string::npos);
  ASSERT_EQ(refiner_.views.size(), 4u);
  for (const KVT::GPUView& view : refiner_.views) {
    ASSERT_EQ(view.maskImage.width(), view.imageWidth());
    int drawn = 0;
    for (int y = 0; y < view.maskImage.height(); ++y)
      for (int x = 0; x < view.maskImage.width(); ++x) drawn += view.maskImage(x, y) == 255;
    EXPECT_GT(drawn, 100) << view.id;
    // The points cover only -0.5 to 0.5 of a mesh reaching 0.8, so part of the view must stay
    // unset.
    EXPECT_LT(drawn, view.imageWidth() * view.imageHeight()) << view.id;
  }
  // Segments that all miss the surface keep no point, hence no view.
  refiner_.clearRegion();
  // Having no views left still counts as fitting, so the call returns true.
  ASSERT_TRUE(prepare(all_, 0, above, &out));
  EXPECT_TRUE(refiner_.views.empty());
  EXPECT_EQ(out.find("Computing alpha channels"), std::string::npos);
}

}  // namespace
}  // namespace lvx::reconstruction
