/*
 * Checks the view selection on small grid meshes with hand-written or random scores. The helpers
 * build the mesh, wrap plain score tables as samples and recompute the labelling energy
 * independently of the tested code. The tests cover the plain best view, the pull of strong
 * smoothing, views that score zero, and a comparison with an exhaustive search.
 */
#include "reconstruction/texture/source_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/texture/texturing_testing.h"
#include "testing/capture.h"

namespace KVT {
namespace {

using lvx::testing::capture;
using lvx::testing::MeshLists;
using lvx::testing::viewsWithIds;

// A grid of w x h squares, two triangles each, heights from `height`.
ExportMeshPolyhedron grid(int w, int h, const std::function<double(int, int)>& height) {
  MeshLists lists;
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) lists.points.push_back({double(x), double(y), height(x, y)});
  // Points were appended row by row, w + 1 to a row, so in a 2 x 1 grid the point (0, 1) has index
  // 3.
  const auto at = [&](int x, int y) { return y * (w + 1) + x; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Square number s yields triangles 2s and 2s + 1, which share its diagonal. The per-facet
      // tables in the tests rely on this order.
      lists.triangles.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
      lists.triangles.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  ExportMeshPolyhedron mesh;
  lvx::testing::buildMesh(mesh, lists);
  return mesh;
}

FacetViewSamples scores(const std::vector<std::map<std::int32_t, float>>& perFacet) {
  FacetViewSamples samples;
  samples.samples.resize(perFacet.size());
  for (std::size_t f = 0; f < perFacet.size(); ++f)
    for (const auto& [id, score] : perFacet[f]) samples.samples[f][id].weight = score;
  return samples;
}

// The energy, computed here on its own: seam weights from the facet normals between facets that
// both have a best view, -score per facet.
double energy(const Views& views, const ExportMeshPolyhedron& mesh, const FacetViewSamples& samples,
              float lambda, const std::vector<int>& initial,
              const std::vector<std::int32_t>& labels) {
  const int unseen = int(views.size());
  std::map<const void*, int> number;
  std::vector<GeoKernel::Vector_3> normals;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    number[&*f] = int(normals.size());
    const auto c = facetCorners(f);
    const auto n =
        CGAL::cross_product(c[1]->point() - c[0]->point(), c[2]->point() - c[0]->point());
    // No zero-length check is needed: seen from above, a grid triangle has an area of 0.5 whatever
    // its heights.
    normals.push_back(n / std::sqrt(n.squared_length()));
  }
  double e = 0;
  for (std::size_t f = 0; f < labels.size(); ++f)
    if (labels[f] != unseen) e -= samples.samples[f].at(views[std::size_t(labels[f])].id).weight;
  for (auto h = mesh.edges_begin(); h != mesh.edges_end(); ++h) {
    if (h->is_border_edge()) continue;
    const int a = number[&*h->facet()], b = number[&*h->opposite()->facet()];
    // Tests the initial labels, not the current ones, because the selection also fixes its seam
    // weights before any facet switches.
    if (initial[std::size_t(a)] == unseen || initial[std::size_t(b)] == unseen) continue;
    const float w = float(
        lambda * std::max(0.0, 1.9 * (normals[std::size_t(a)] * normals[std::size_t(b)]) + 0.1));
    if (labels[std::size_t(a)] != labels[std::size_t(b)]) e += w;
  }
  return e;
}

TEST(SourceSelection, WithoutSmoothingEachFacetTakesItsBestView) {
  const Views views = viewsWithIds({4, 9, 2});  // positions 0, 1, 2
  const ExportMeshPolyhedron mesh = grid(2, 1, [](int, int) { return 0.0; });
  const FacetViewSamples samples = scores({
      {{4, 0.5f}, {9, 1.0f}},  // best is id 9, position 1
      {{4, 1.0f}, {9, 1.0f}},  // tie: the smaller id
      {},                      // unseen
      {{2, 0.0f}, {5, 1.0f}},  // best id 5 is not a view: unseen
  });
  std::vector<std::int32_t> labels;
  const auto printed = capture([&] { selectSourceImages(views, mesh, samples, 0, labels); });
  // Label 3 is views.size(), the unseen mark for three views.
  EXPECT_EQ(labels, (std::vector<std::int32_t>{1, 0, 3, 3}));
  EXPECT_EQ(printed.out, "");
}

TEST(SourceSelection, AFlatPatchSeenEquallyByTwoViewsEndsWithOneLabel) {
  const Views views = viewsWithIds({1, 2});
  const ExportMeshPolyhedron mesh = grid(4, 3, [](int, int) { return 0.0; });
  std::vector<std::map<std::int32_t, float>> perFacet;
  // Each facet's own best view alternates, by a hair.
  for (int f = 0; f < 24; ++f)
    perFacet.push_back({{1, f % 2 ? 1.0f : 0.99f}, {2, f % 2 ? 0.99f : 1.0f}});
  std::vector<std::int32_t> labels;
  // Taking the other view costs a facet about 0.01, while a seam between flat neighbours costs 5 *
  // 2 = 10, so one label should win everywhere. Which one is left open.
  const auto printed =
      capture([&] { selectSourceImages(views, mesh, scores(perFacet), 5, labels); });
  EXPECT_EQ(printed.out, "Selecting source image for each facet... OK\n");
  for (const std::int32_t label : labels) EXPECT_EQ(label, labels[0]);
}

TEST(SourceSelection, FacetsNeverSwitchToAViewThatScoresThemZero) {
  const Views views = viewsWithIds({1, 2});
  const ExportMeshPolyhedron mesh = grid(3, 1, [](int, int) { return 0.0; });
  // Facet 2 scores 0 in the view all its neighbours use, and they score 0 in its own: the seams
  // stay, however strong the smoothing.
  std::vector<std::map<std::int32_t, float>> perFacet(6, {{1, 0.0f}, {2, 1.0f}});
  // Facet 2 borders facet 3 across the diagonal and facet 5 across the square's side.
  perFacet[2] = {{1, 1.0f}, {2, 0.0f}};
  perFacet[5] = {};  // unseen: it keeps the unseen label
  std::vector<std::int32_t> labels;
  capture([&] { selectSourceImages(views, mesh, scores(perFacet), 100, labels); });
  EXPECT_EQ(labels, (std::vector<std::int32_t>{1, 1, 0, 1, 1, 2}));
}

TEST(SourceSelection, ReachesTheExhaustiveMinimumOnSmallMeshes) {
  // The fixed seed repeats the same trials on every run with the same standard library.
  std::mt19937 random(17);
  std::uniform_real_distribution<double> uniform(0, 1);
  const Views views = viewsWithIds({3, 8});
  int improved = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const ExportMeshPolyhedron mesh =
        grid(3, 2, [&](int, int) { return trial % 3 == 0 ? 0.0 : 0.6 * uniform(random); });
    std::vector<std::map<std::int32_t, float>> perFacet(12);
    for (auto& m : perFacet) {
      // One draw decides the case: below 0.1 unseen, up to 0.2 view 3 scores zero, above 0.9 view
      // 8 does. The two zero cases exclude each other, so top is at least about 0.2 and the
      // division is defined.
      const double r = uniform(random);
      if (r < 0.1) continue;  // unseen
      m[3] = r < 0.2 ? 0.0f : float(0.2 + 0.8 * uniform(random));
      m[8] = r > 0.9 ? 0.0f : float(0.2 + 0.8 * uniform(random));
      const float top = std::max(m[3], m[8]);
      m[3] /= top;
      m[8] /= top;
    }
    const FacetViewSamples samples = scores(perFacet);
    const float lambda = float(0.05 + uniform(random));
    std::vector<std::int32_t> initialLabels, labels;
    // A lambda of 0 returns the labels the smoothing starts from, which the energy needs to know
    // which edges carry weight.
    selectSourceImages(views, mesh, samples, 0, initialLabels);
    capture([&] { selectSourceImages(views, mesh, samples, lambda, labels); });
    const std::vector<int> initial(initialLabels.begin(), initialLabels.end());
    const double start = energy(views, mesh, samples, lambda, initial, initialLabels);
    const double found = energy(views, mesh, samples, lambda, initial, labels);
    EXPECT_LE(found, start + 1e-9);
    // Counts the trials in which smoothing lowered the energy, so the check after the loop fails
    // if the selection merely returned its starting labels.
    improved += found < start - 1e-9;
    // Over every labelling whose labels are views that score their facet (unseen facets stay).
    double best = 1e30;
    // Bit f holds the view position of facet f, which makes 4096 candidates for 12 facets.
    for (int bits = 0; bits < (1 << 12); ++bits) {
      std::vector<std::int32_t> candidate(initialLabels);
      bool allowed = true;
      for (std::size_t f = 0; f < 12; ++f) {
        const int label = (bits >> f) & 1;
        if (initialLabels[f] == 2) {
          // An unseen facet has no choice, so only the pattern with its bit at 0 is kept and each
          // labelling is evaluated once.
          allowed &= label == 0;
          continue;
        }
        // The selection gives no node to a zero score, so the search must leave such labellings
        // out too, or its minimum could lie lower than the selection can reach.
        allowed &= samples.samples[f].at(views[std::size_t(label)].id).weight > 0;
        candidate[f] = label;
      }
      if (allowed) best = std::min(best, energy(views, mesh, samples, lambda, initial, candidate));
    }
    // The tolerance leaves room for the selection's float arithmetic against the double sums here.
    EXPECT_NEAR(found, best, 1e-5);
  }
  EXPECT_GT(improved, 10);
}

}  // namespace
}  // namespace KVT
