#include "reconstruction/dense/globalmesh/mincut_labeler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "reconstruction/dense/globalmesh/globalmesh_triangulation.h"

namespace {

using lvx::reconstruction::GlobalMeshTriangulation;
using Labeler = lvx::reconstruction::Triangulation_mincut_labeler_3<GlobalMeshTriangulation>;
using Point = GlobalMeshTriangulation::Point;

// The cost of a labelling (bit c of `inside` for cell c): w of inside cells with w > 0, -w of
// outside cells with w < 0, and facet weight i of every inside cell whose neighbour across facet i
// is outside.
double cutCost(const Labeler& labeler, unsigned inside) {
  double cost = 0;
  for (std::int32_t c = 0; c < labeler.cell_count(); ++c) {
    const auto& r = labeler.record(c);
    const bool in = (inside >> c) & 1;
    if (in && r.w > 0) cost += r.w;
    if (!in && r.w < 0) cost -= r.w;
    if (!in) continue;
    for (int i = 0; i < 4; ++i)
      if (!((inside >> r.cell->neighbor(i)->info()) & 1)) cost += r.facet[i];
  }
  return cost;
}

TEST(MincutLabeler, CutCostEqualsBruteForceOnTinyTriangulations) {
  std::mt19937 random(42);
  std::uniform_real_distribution<double> coordinate(0, 1);
  std::uniform_real_distribution<float> signedWeight(-1, 1);
  std::uniform_real_distribution<float> facetWeight(0, 1);
  int tried = 0;
  for (int trial = 0; trial < 200 && tried < 60; ++trial) {
    GlobalMeshTriangulation tr;
    const int points = 5 + trial % 2;
    for (int i = 0; i < points; ++i)
      tr.insert(Point(coordinate(random), coordinate(random), coordinate(random)));
    if (tr.dimension() != 3 || tr.tds().number_of_cells() > 14) continue;
    ++tried;
    Labeler labeler(tr);
    labeler.init();
    for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c) {
      labeler.terminal_weight(c) = signedWeight(random);
      // One side only, so that a cost paid in the wrong direction shows.
      for (int i = 0; i < 4; ++i)
        if (random() % 2) labeler.facet_weight(c, i) += facetWeight(random);
    }
    const float flow = labeler.compute_labels();
    unsigned found = 0;
    for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c)
      if (labeler.is_inside(c)) found |= 1u << c->info();
    double best = 1e30;
    for (unsigned inside = 0; inside < (1u << labeler.cell_count()); ++inside)
      best = std::min(best, cutCost(labeler, inside));
    EXPECT_NEAR(flow, best, 1e-4) << "trial " << trial;
    EXPECT_NEAR(cutCost(labeler, found), best, 1e-4) << "trial " << trial;
  }
  EXPECT_GE(tried, 30);
}

TEST(MincutLabeler, FacetWeightsActInOneDirectionOnly) {
  GlobalMeshTriangulation tr;
  for (const Point& p :
       {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0), Point(0, 0, 1), Point(1, 1, 1)})
    tr.insert(p);
  ASSERT_EQ(tr.dimension(), 3);
  // Two finite cells sharing a facet: a pulled inside, b pulled outside.
  auto a = tr.finite_cells_begin();
  const int i = [&] {
    for (int k = 0; k < 4; ++k)
      if (!tr.is_infinite(a->neighbor(k))) return k;
    return -1;
  }();
  ASSERT_GE(i, 0);
  const auto b = a->neighbor(i);
  Labeler labeler(tr);
  const auto run = [&](float ab, float ba) {
    labeler.init();
    for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c)
      labeler.terminal_weight(c) = 10;  // everything else firmly outside
    labeler.terminal_weight(a) = -1;
    labeler.terminal_weight(b) = 1;
    labeler.facet_weight(a, i) = ab;
    labeler.opposite_facet_weight(a, i) = ba;
    for (int k = 0; k < 4; ++k)
      if (k != i) labeler.facet_weight(a, k) = 0;
    return labeler.compute_labels();
  };
  // Paid when a is inside and b outside: a weight of 5 there keeps a out (cost 1, not 5).
  EXPECT_FLOAT_EQ(run(5, 0), 1);
  EXPECT_FALSE(labeler.is_inside(a));
  // The same weight on b's side is never paid: a inside, b outside, cost 0.
  EXPECT_FLOAT_EQ(run(0, 5), 0);
  EXPECT_TRUE(labeler.is_inside(a));
  EXPECT_FALSE(labeler.is_inside(b));
  labeler.release_weights();
  EXPECT_TRUE(labeler.is_inside(a)) << "labels outlive the weights";
}

TEST(MincutLabeler, FlatTriangulationHasNoCells) {
  GlobalMeshTriangulation tr;
  for (const Point& p : {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0), Point(1, 1, 0)})
    tr.insert(p);
  Labeler labeler(tr);
  EXPECT_EQ(labeler.cell_count(), 0);
  EXPECT_EQ(labeler.compute_labels(), 0);
}

}  // namespace
