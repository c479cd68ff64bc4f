#include <gtest/gtest.h>

#include <cmath>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/refine/gpu_refiner.h"

namespace lvx::reconstruction {
namespace {

// A 5 x 5 flat grid (spacing 1) whose centre vertex (number 12) is lifted by `lift`; every vertex
// is in the region, every facet in the facet list.
struct Grid {
  RefinePolyhedron mesh;
  GPURefiner refiner;
  std::vector<RefineVertex> vertex;  // by grid number

  explicit Grid(double lift) {
    testing::buildMesh(
        mesh, testing::gridMesh(
                  5, [&](double x, double y) { return x == 2 && y == 2 ? lift : 0; }, 0.01f));
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
      v->index = int(refiner.vertices.size());
      v->savedPosition = v->point();
      EvolutionVertex e;
      e.vertex = v;
      refiner.vertices.push_back(e);
      vertex.push_back(v);
    }
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) refiner.facets.push_back(f);
    refiner.integralSize = int(std::ceil(std::sqrt(double(refiner.facets.size()))));
    refiner.integralImage.resize(refiner.integralSize, refiner.integralSize);
    refiner.initEvolution();
  }
  double z(int i) const { return vertex[size_t(i)]->point().z(); }
  EvolutionVertex& record(int i) { return refiner.vertices[size_t(vertex[size_t(i)]->index)]; }
  // Every facet around the centre gives the centre corner the derivative g, weight w.
  void setCentreDerivative(float g, float w) {
    const int n = refiner.integralSize;
    for (size_t j = 0; j < refiner.facets.size(); ++j) {
      auto h = refiner.facets[j]->halfedge();
      KVT::RGBA<float> sums{0, 0, 0, w};
      float* corner[3] = {&sums.r, &sums.g, &sums.b};
      for (int k = 0; k < 3; ++k, h = h->next())
        if (h->vertex() == vertex[12]) *corner[k] = g;
      refiner.integralImage(int(j % size_t(n)), int(j / size_t(n))) = sums;
    }
  }
};

TEST(SurfaceEvolution, BorderFlagsFollowTheEdgesWithOneFacet) {
  Grid grid(0);
  for (int i = 0; i < 25; ++i) {
    const bool onBorder = i % 5 == 0 || i % 5 == 4 || i < 5 || i >= 20;
    EXPECT_EQ(grid.record(i).border, onBorder ? 1 : 0) << i;
    EXPECT_EQ(grid.record(i).step, 2.0);
  }
}

// Without views a free interior vertex moves along its normal by the thin-plate term, half its
// umbrella less the mean of its neighbours' (for the lifted centre -0.2 and, from each of its six
// neighbours, 0.2 / 6), bounded by 0.9 of it, a quarter of its longest edge and its step in pixels
// at its pixel factor.
TEST(SurfaceEvolution, SmoothingAloneIsBoundedByTheMoveRules) {
  const double thinPlate = 0.5 * (0.2 + 0.2 / 6);
  struct Case {
    float pixelFactor;
    double smooth;
    double expected;  // height of the lifted centre after one step
  } cases[] = {{0, 4.0, 0.2 - 0.9 * thinPlate},
               {100, 4.0, 0.2 - 2.0 / 100},
               {0, std::numeric_limits<double>::max(), 0.2 - 0.9 * thinPlate}};
  for (const Case& c : cases) {
    Grid grid(0.2);
    grid.vertex[12]->pixelFactor = c.pixelFactor;
    grid.refiner.evolve(c.smooth);
    EXPECT_NEAR(grid.z(12), c.expected, 1e-12) << c.pixelFactor;
    EXPECT_DOUBLE_EQ(grid.vertex[12]->point().x(), 2.0);
    // A neighbour is pulled up by its own umbrella.
    EXPECT_GT(grid.z(13), 0.0);
  }
}

TEST(SurfaceEvolution, VertexTypesAndRegionMembership) {
  {
    // Type 1: the saved position counts as one more neighbour of the umbrella.
    Grid grid(0.2);
    grid.vertex[12]->type = 1;
    grid.refiner.evolve(4.0);
    EXPECT_NEAR(grid.z(12), 0.2 - 0.9 * 0.5 * (6 * 0.2 / 7 + 0.2 / 6), 1e-12);
  }
  {
    // Outside the region (index -1): never moves, still pulls its neighbours.
    Grid grid(0.2);
    std::vector<EvolutionVertex> kept;
    for (EvolutionVertex& e : grid.refiner.vertices)
      if (e.vertex != grid.vertex[12]) kept.push_back(e);
    grid.refiner.vertices = kept;
    for (size_t i = 0; i < kept.size(); ++i) kept[i].vertex->index = int(i);
    grid.vertex[12]->index = -1;
    grid.refiner.evolve(4.0);
    grid.refiner.finishEvolution();
    EXPECT_EQ(grid.z(12), 0.2);
    EXPECT_GT(grid.z(13), 0.0);
  }
  {
    // A constrained border vertex is frozen during the steps, not in the final smoothing.
    Grid grid(0);
    grid.vertex[2]->point() = RefineMeshAPI::Point(2, 0, 0.3);
    grid.vertex[2]->type = 2;
    grid.refiner.evolve(4.0);
    EXPECT_EQ(grid.z(2), 0.3);
    grid.refiner.finishEvolution();
    EXPECT_LT(grid.z(2), 0.3);
  }
}

TEST(SurfaceEvolution, DataForceFollowsTheIntegralImage) {
  Grid grid(0);
  grid.setCentreDerivative(3.0f, 50.0f);  // weights below 100 count as 100
  grid.vertex[7]->type = 1;               // no data force on a constrained vertex
  grid.refiner.addDataForce();
  // Six facets of area 1/2 around the centre, each pushing it by -3/100 along +z.
  EXPECT_NEAR(grid.record(12).displacement.z(), -6 * 3.0 / 100, 1e-6);
  EXPECT_NEAR(grid.record(12).area, 6 * 0.5 / 3, 1e-12);
  EXPECT_EQ(grid.record(7).area, 0.0);
  grid.setCentreDerivative(3.0f, 300.0f);
  grid.record(12).displacement = RefineMeshAPI::Vector(0, 0, 0);
  grid.refiner.addDataForce();
  EXPECT_NEAR(grid.record(12).displacement.z(), -6 * 3.0 / 300, 1e-6);
}

// A vertex pushed back and forth halves its step at each reversal; a zero move keeps it.
TEST(SurfaceEvolution, StepHalvesOnEachReversal) {
  Grid grid(0);
  grid.vertex[12]->pixelFactor = 1000;
  std::vector<double> steps;
  for (const float g : {400.0f, -400.0f, 400.0f, -400.0f, 0.0f}) {
    for (EvolutionVertex& e : grid.refiner.vertices) {
      e.displacement = RefineMeshAPI::Vector(0, 0, 0);
      e.area = 0;
    }
    grid.setCentreDerivative(g, 100);
    grid.refiner.addDataForce();
    grid.refiner.moveVertices(4.0);
    steps.push_back(grid.record(12).step);
  }
  EXPECT_EQ(steps, (std::vector<double>{2, 1, 0.5, 0.25, 0.25}));
}

}  // namespace
}  // namespace lvx::reconstruction
