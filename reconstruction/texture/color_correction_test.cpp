/*
 * Checks the colour factors on two small meshes with uniform samples, so the expected values can
 * be worked out by hand. The closed cube has no border, which isolates the effect of the box, and
 * the open strip puts a frontier between two views. Samples name views by id while labels name
 * them by position, and the ids used here differ from the positions, so a mix-up of the two would
 * show.
 */
#include "reconstruction/texture/color_correction.h"

#include <gtest/gtest.h>

#include <cmath>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/texture/texturing_testing.h"
#include "testing/capture.h"

namespace KVT {
namespace {

using lvx::testing::capture;
using lvx::testing::MeshLists;
using lvx::testing::viewsWithIds;
using Rgb = RGB<unsigned char>;

// A strip of four unit squares along x, two triangles each: facets 2x and 2x + 1 of square x;
// vertex (x, y) is number y * 5 + x.
ExportMeshPolyhedron strip() {
  MeshLists lists;
  for (int y = 0; y <= 1; ++y)
    for (int x = 0; x <= 4; ++x) lists.points.push_back({double(x), double(y), 0});
  // Square 1 gives {1, 2, 7} and {1, 7, 6}; both turn the same way, so their shared diagonal 1-7
  // is walked once in each direction, as a halfedge mesh needs.
  for (int x = 0; x < 4; ++x) {
    lists.triangles.push_back({x, x + 1, 6 + x});
    lists.triangles.push_back({x, 6 + x, 5 + x});
  }
  ExportMeshPolyhedron mesh;
  lvx::testing::buildMesh(mesh, lists);
  return mesh;
}

// The closed unit cube, outward facing; vertex k has x = k & 1 ? ... (see points).
ExportMeshPolyhedron cube() {
  MeshLists lists;
  lists.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  lists.triangles = {{0, 3, 2}, {0, 2, 1}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                     {3, 7, 6}, {3, 6, 2}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
  ExportMeshPolyhedron mesh;
  lvx::testing::buildMesh(mesh, lists);
  EXPECT_TRUE(mesh.is_closed());
  return mesh;
}

FacetViewSamples uniformSamples(std::size_t facets, std::initializer_list<std::int32_t> ids,
                                Rgb color, Rgb facetColor) {
  FacetViewSamples samples;
  samples.samples.resize(facets);
  for (auto& map : samples.samples)
    for (const std::int32_t id : ids) map[id] = {1.0f, color, 1.0f};
  samples.facetColors.assign(facets, facetColor);
  return samples;
}

// A missing factor reads as 1, so the tests check the map's size or count where presence matters.
double factor(const ViewSeamCorrection& record, std::uint32_t vertex, int channel) {
  const auto found = record.corrections.find(vertex);
  return found == record.corrections.end() ? 1.0 : found->second[channel];
}

TEST(ColorCorrection, ARegionTouchingNoFrontierBorderOrBoxKeepsFactorOne) {
  const Views views = viewsWithIds({5});
  ExportMeshPolyhedron mesh = cube();
  FacetViewSamples samples = uniformSamples(12, {5}, {100, 100, 100}, {120, 120, 120});
  // The gain alone must not create factors: with no fixed vertex in the cube's single part, the
  // prior has nothing to work with and the region is left out.
  samples.colorLaws[5].gains = {1.3, 1.3, 1.3};
  ColorCorrection corrections;
  const auto printed = capture([&] {
    corrections =
        computeColorCorrection(views, mesh, samples, std::vector<std::int32_t>(12, 0), nullptr);
  });
  EXPECT_EQ(printed.out, "Color correction : frontiers ... extension . OK\n");
  ASSERT_EQ(corrections.size(), 1u);
  EXPECT_EQ(corrections[0].id, 5);
  EXPECT_TRUE(corrections[0].corrections.empty());
}

TEST(ColorCorrection, ACrossingOfTheTileBoxAnchorsTheRegionToTheFacetColour) {
  const Views views = viewsWithIds({5});
  ExportMeshPolyhedron mesh = cube();
  const FacetViewSamples samples = uniformSamples(12, {5}, {100, 100, 100}, {120, 140, 100});
  Region box;
  box.kind = Region::Box3D;
  box.cuboid = Box3(-1, -1, -1, 0.5, 2, 2);  // splits every edge along x
  box.rectangle = Box2(-1, -1, 0.5, 2);
  ColorCorrection corrections;
  capture([&] {
    corrections =
        computeColorCorrection(views, mesh, samples, std::vector<std::int32_t>(12, 0), &box);
  });
  // The edges 0-1, 3-2, 4-5 and 7-6 cross x = 0.5 and together touch all eight corners, so each
  // corner gets its factor directly. The factors are 120 / 100, 140 / 100 and 100 / 100; their
  // spread of 1.4 stays below the limit of 1.5.
  ASSERT_EQ(corrections[0].corrections.size(), 8u);
  for (std::uint32_t v = 0; v < 8; ++v) {
    EXPECT_NEAR(factor(corrections[0], v, 0), 1.2, 1e-9);
    EXPECT_NEAR(factor(corrections[0], v, 1), 1.4, 1e-9);
    EXPECT_NEAR(factor(corrections[0], v, 2), 1.0, 1e-9);
  }
}

TEST(ColorCorrection, BothSidesOfAFrontierMeetAtTheGeometricMean) {
  const Views views = viewsWithIds({2, 7});
  // Squares 0 and 1 from view 2, squares 2 and 3 from view 7; view 7 sees twice as bright.
  const std::vector<std::int32_t> labels = {0, 0, 0, 0, 1, 1, 1, 1};
  struct Case {
    const char* name;
    Rgb seenBy2;
    bool withGain;
    bool corrected;
  };
  for (const Case c : {Case{"plain", {100, 100, 100}, false, true},
                       Case{"gain prior", {100, 100, 100}, true, true},
                       Case{"dark sample", {1, 100, 100}, false, false}}) {
    SCOPED_TRACE(c.name);
    ExportMeshPolyhedron mesh = strip();
    // Black facet colours are expected to give no factor along the strip's open border, which
    // leaves the frontier as the only source.
    FacetViewSamples samples = uniformSamples(8, {2, 7}, {200, 200, 200}, {0, 0, 0});
    for (auto& map : samples.samples) map[2].color = c.seenBy2;
    // View 7 gets no law, so its side stays flat in both corrected cases.
    if (c.withGain) samples.colorLaws[2].gains = {1.0, 1.0, 1.0};
    ColorCorrection corrections;
    capture([&] { corrections = computeColorCorrection(views, mesh, samples, labels, nullptr); });
    // The red value of 1 makes the seam refuse the pair, and with no other source both records
    // stay empty.
    if (!c.corrected) {
      EXPECT_TRUE(corrections[0].corrections.empty());
      EXPECT_TRUE(corrections[1].corrections.empty());
      continue;
    }
    // The frontier is x = 2 (vertices 2 and 7): 100 sqrt 2 = 200 / sqrt 2.
    for (const std::uint32_t v : {2u, 7u}) {
      EXPECT_NEAR(factor(corrections[0], v, 1), std::sqrt(2.0), 1e-9);
      EXPECT_NEAR(factor(corrections[1], v, 1), 1 / std::sqrt(2.0), 1e-9);
    }
    // Inside each region the factors spread from the frontier; the prior pulls them towards the
    // gain the further they lie.
    for (const std::uint32_t v : {0u, 1u, 5u, 6u}) {
      if (c.withGain) {
        EXPECT_LT(factor(corrections[0], v, 0), std::sqrt(2.0) - 1e-3);
        EXPECT_GT(factor(corrections[0], v, 0), 1.0);
      } else {
        EXPECT_NEAR(factor(corrections[0], v, 0), std::sqrt(2.0), 1e-9);
      }
    }
    if (c.withGain) {
      // Vertex 0 is two squares from the frontier and vertex 1 one, so the prior has pulled vertex
      // 0 further towards 1.
      EXPECT_LT(factor(corrections[0], 0, 0), factor(corrections[0], 1, 0));
    }
    for (const std::uint32_t v : {3u, 4u, 8u, 9u})
      EXPECT_NEAR(factor(corrections[1], v, 2), 1 / std::sqrt(2.0), 1e-9);
    // Counted directly, because factor() would return 1 for an absent vertex too.
    EXPECT_EQ(corrections[0].corrections.count(4), 0u) << "vertices outside the region";
  }
}

}  // namespace
}  // namespace KVT
