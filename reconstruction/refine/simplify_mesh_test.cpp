#include "reconstruction/refine/simplify_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/tool_launcher.h"
#include "reconstruction/core/mesh_testing.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::capture;
using lvx::testing::TempDir;
using SimplifyMeshAPI::Polyhedron;

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the tool in this process in `dir`, as the worker does.
ToolRun runTool(const std::vector<std::string>& arguments, const std::filesystem::path& dir) {
  ToolRun run;
  std::vector<std::string> command = {"SimplifyMesh"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto printed = capture([&] {
    run.code =
        KVT::runToolInProcess(SimplifyMeshAPI::SimplifyMesh, command, dir, {}, false, true, false);
  });
  run.out = printed.out;
  run.err = printed.err;
  return run;
}

// A flat n x n grid over the unit square.
void writeGrid(const std::filesystem::path& path, int n, float accuracy) {
  Polyhedron mesh;
  lvx::testing::buildMesh(mesh,
                          lvx::testing::gridMesh(
                              n, [](double, double) { return 0.0; }, accuracy, 1.0 / (n - 1)));
  ASSERT_TRUE(capture([&] { return KVT::savePolyhedron(mesh, path, true, false); }).ok);
}

Polyhedron load(const std::filesystem::path& path) {
  Polyhedron mesh;
  EXPECT_TRUE(capture([&] { return KVT::loadPolyhedron(mesh, path); }).ok) << path;
  return mesh;
}

double area(const Polyhedron& mesh) {
  double sum = 0;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    sum += std::sqrt(CGAL::squared_area(h->vertex()->point(), h->next()->vertex()->point(),
                                        h->next()->next()->vertex()->point()));
  }
  return sum;
}

// The longest edge of facet f and its height on that edge.
template <class Facet>
std::pair<double, double> longestEdgeAndHeight(const Facet& f) {
  const auto h = f->halfedge();
  const auto &a = h->vertex()->point(), &b = h->next()->vertex()->point(),
             &c = h->next()->next()->vertex()->point();
  const double longest = std::sqrt(std::max(
      {CGAL::squared_distance(a, b), CGAL::squared_distance(b, c), CGAL::squared_distance(c, a)}));
  return {longest, 2 * std::sqrt(CGAL::squared_area(a, b, c)) / longest};
}

// `input` simplified by the tool with the tolerance 0.5, in `dir`.
Polyhedron simplified(const Polyhedron& input, const std::filesystem::path& dir) {
  EXPECT_TRUE(capture([&] { return KVT::savePolyhedron(input, dir / "in.kvt", true, false); }).ok);
  const ToolRun run = runTool({"in.kvt", "out.kvt", "--tolerance", "0.5"}, dir);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  return load(dir / "out.kvt");
}

TEST(SimplifyMeshTool, FlatGridShrinksToAFewVerticesWithoutError) {
  TempDir dir;
  writeGrid(dir / "in.kvt", 100, 0.01f);
  const ToolRun run = runTool({"in.kvt", "out.kvt", "--tolerance", "0.5"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const Polyhedron mesh = load(dir / "out.kvt");
  EXPECT_LT(mesh.size_of_vertices(), 50u);
  EXPECT_TRUE(mesh.is_valid());
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    EXPECT_EQ(v->point().z(), 0);
    EXPECT_EQ(v->accuracy, 0.01f);
  }
  EXPECT_NEAR(area(mesh), 1.0, 1e-6) << "the square stays whole";
  // Load, simplify and save lines in order, the saved counts those of the simplified mesh.
  const std::string counts = std::to_string(mesh.size_of_vertices()) + " vertices, " +
                             std::to_string(mesh.size_of_facets()) + " facets\n";
  const auto loading =
      run.out.find("Loading polyhedron from \"in.kvt\"... 10000 vertices, 19602 facets\n");
  const auto simplifying = run.out.find("Simplifying mesh... " + counts);
  const auto saving = run.out.find("Saving polyhedron to \"out.kvt\"... " + counts);
  EXPECT_LT(loading, simplifying) << run.out;
  EXPECT_LT(simplifying, saving) << run.out;
  EXPECT_NE(saving, std::string::npos) << run.out;
  // Binary floats with accuracy and no type.
  const std::string payload = lvx::testing::readContainer(dir / "out.kvt", "ply");
  EXPECT_NE(payload.find("format binary_little_endian 1.0\nelement vertex"), std::string::npos);
  EXPECT_NE(payload.find("property float z\nproperty float accuracy\nelement face"),
            std::string::npos);
}

// A tile's mesh ends where its points end, along a ragged border that the simplification keeps
// within its tolerance. On a flat piece every collapse inside costs nothing, and would fan long
// thin facets out from the border's short edges; none is made.
TEST(SimplifyMeshTool, ARaggedBorderKeepsItsShapeWithoutSlivers) {
  TempDir dir;
  constexpr int kN = 61;
  constexpr float kAccuracy = 0.01f;
  lvx::testing::MeshLists grid = lvx::testing::gridMesh(
      kN, [](double, double) { return 0.0; }, kAccuracy, 1.0 / (kN - 1));
  // The triangles whose centre lies within a disc of radius 0.42 about the middle.
  lvx::testing::MeshLists disc = grid;
  disc.triangles.clear();
  for (const auto& t : grid.triangles) {
    double x = 0, y = 0;
    for (int c : t)
      x += grid.points[std::size_t(c)][0] / 3, y += grid.points[std::size_t(c)][1] / 3;
    if ((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5) < 0.42 * 0.42) disc.triangles.push_back(t);
  }
  Polyhedron input;
  lvx::testing::buildMesh(input, disc);
  const Polyhedron mesh = simplified(input, dir.path());
  EXPECT_LT(mesh.size_of_vertices(), input.size_of_vertices() / 4);
  // Facets whose longest edge is over ten times their height and ten times the median edge.
  std::vector<double> edges;
  for (auto h = mesh.halfedges_begin(); h != mesh.halfedges_end(); ++h)
    edges.push_back(
        std::sqrt(CGAL::squared_distance(h->vertex()->point(), h->opposite()->vertex()->point())));
  std::nth_element(edges.begin(), edges.begin() + long(edges.size() / 2), edges.end());
  const double medianEdge = edges[edges.size() / 2];
  int slivers = 0;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto [longest, height] = longestEdgeAndHeight(f);
    slivers += longest > 10 * height && longest > 10 * medianEdge;
  }
  EXPECT_EQ(slivers, 0);
  // The bays stay: the area changes by less than a band of the tolerance along the border.
  const double border = 2 * M_PI * 0.42, tolerance = 0.5 * kAccuracy;
  EXPECT_NEAR(area(mesh), area(input), 2 * border * tolerance)
      << mesh.size_of_vertices() << " vertices of " << input.size_of_vertices();
}

// A thin facet hanging off the border, its apex beyond the tolerance from the edge it hangs on
// (refinement leaves such ears where it straightens a border): the apex stays, and no collapse of
// the border vertices beside it may stretch the facet along the border.
TEST(SimplifyMeshTool, AThinFacetOnTheBorderGrowsNoLonger) {
  TempDir dir;
  constexpr int kN = 11;
  constexpr double kSpacing = 0.1;
  lvx::testing::MeshLists lists = lvx::testing::gridMesh(
      kN, [](double, double) { return 0.0; }, 0.01f, kSpacing);
  // Below the bottom edge from (0.2, 0) to (0.3, 0), 0.006 out: 1.2 tolerances of 0.005.
  lists.points.push_back({0.25, -0.006, 0});
  lists.accuracy.push_back(0.01f);
  lists.triangles.push_back({3, 2, int(lists.points.size()) - 1});
  Polyhedron input;
  lvx::testing::buildMesh(input, lists);
  const Polyhedron mesh = simplified(input, dir.path());
  EXPECT_LT(mesh.size_of_vertices(), input.size_of_vertices() / 2);
  double thinLongest = 0;  // the longest edge of a facet over ten times its height
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto [longest, height] = longestEdgeAndHeight(f);
    if (longest > 10 * height) thinLongest = std::max(thinLongest, longest);
  }
  EXPECT_LE(thinLongest, kSpacing + 1e-6);
}

TEST(SimplifyMeshTool, ReadsAndWritesTheDefaultNamesInPlaceOrBesideTheInput) {
  TempDir dir;
  writeGrid(dir / "refined_0.kvt", 12, 0.1f);
  const std::string original = lvx::testing::readFile(dir / "refined_0.kvt");
  ToolRun run = runTool({}, dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(lvx::testing::readFile(dir / "refined_0.kvt"), original) << "the input is untouched";
  const Polyhedron copied = load(dir / "simplified.kvt");
  EXPECT_LT(copied.size_of_vertices(), 144u);

  run = runTool({"refined_0.kvt", "refined_0.kvt", "--double"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(load(dir / "refined_0.kvt").size_of_vertices(), copied.size_of_vertices());
  const std::string payload = lvx::testing::readContainer(dir / "refined_0.kvt", "ply");
  EXPECT_NE(payload.find("property double x"), std::string::npos);
}

TEST(SimplifyMeshTool, TolFactorMultipliesTheTolerance) {
  TempDir dir;
  std::mt19937 random(2);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  Polyhedron mesh;
  lvx::testing::buildMesh(mesh, lvx::testing::gridMesh(
                                    30, [&](double, double) { return noise(random); }, 0.1f));
  ASSERT_TRUE(capture([&] { return KVT::savePolyhedron(mesh, dir / "in.kvt", true, true); }).ok);
  ASSERT_EQ(
      runTool({"in.kvt", "a.kvt", "--tolerance", "0.5", "--tol_factor", "2"}, dir.path()).code, 0);
  ASSERT_EQ(runTool({"in.kvt", "b.kvt", "--tolerance", "1"}, dir.path()).code, 0);
  ASSERT_EQ(runTool({"in.kvt", "c.kvt", "--tolerance", "0.5"}, dir.path()).code, 0);
  const auto a = lvx::testing::meshLists(load(dir / "a.kvt"));
  const auto b = lvx::testing::meshLists(load(dir / "b.kvt"));
  EXPECT_EQ(a.points, b.points);
  EXPECT_EQ(a.triangles, b.triangles);
  EXPECT_GT(load(dir / "c.kvt").size_of_vertices(), b.points.size());
}

TEST(SimplifyMeshTool, FailsWithTheMessageAndWritesNothing) {
  TempDir dir;
  writeGrid(dir / "in.kvt", 5, 0.1f);
  lvx::testing::writeContainer(dir / "broken.kvt",
                               "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\nelement face 1\n"
                               "property list uchar int vertex_indices\nend_header\n"
                               "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
                               "ply");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;  // on either stream
  };
  const std::vector<Case> cases = {
      {{"in.kvt", "out.ply"}, "Bad file extension"},
      {{"missing.kvt", "out.kvt"}, "Cannot open \"missing.kvt\""},
      {{"broken.kvt", "out.kvt"}, "Error during polyhedron construction"},
      {{"in.kvt", "out.kvt", "third.kvt"}, "too many positional options"},
      {{"in.kvt", "out.kvt", "--ascii"}, "unrecognised option '--ascii'"},
      {{"in.kvt", "out.kvt", "--tolerance", "many"}, "invalid"},
      {{"in.kvt", "out.kvt", "--tolerance", "nan"}, "Error: the tolerance must be a finite number"},
      {{"in.kvt", "no folder/out.kvt"}, "Cannot open \"no folder/out.kvt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const ToolRun run = runTool(c.arguments, dir.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.kvt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.ply"));
  }
  for (const char* help : {"--help", "-h"}) {
    const ToolRun run = runTool({help}, dir.path());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out.find("Allowed options"), std::string::npos) << "help prints nothing";
  }
}

// The stage given the values as options refuses a tolerance that is not finite with the line of
// its command line, before it reads anything.
TEST(SimplifyMeshTool, TheTypedStageRefusesWhatTheCommandLineRefuses) {
  TempDir dir;
  writeGrid(dir / "in.kvt", 5, 0.1f);
  const std::vector<std::vector<std::string>> cases = {
      {"--tolerance", "nan"}, {"--tolerance", "1e308", "--tol_factor", "10"}};
  for (const std::vector<std::string>& values : cases) {
    SCOPED_TRACE(values.at(1));
    std::vector<std::string> arguments = {"in.kvt", "out.kvt"};
    arguments.insert(arguments.end(), values.begin(), values.end());
    const ToolRun command = runTool(arguments, dir.path());
    EXPECT_EQ(command.code, 1);
    EXPECT_EQ(command.err, "Error: the tolerance must be a finite number\n");
    SimplifyMeshAPI::SimplifyMeshStage::Options o;
    o.input = dir / "in.kvt";
    o.output = dir / "out.kvt";
    o.tolerance = std::stod(values.at(1));
    if (values.size() > 2) o.tolFactor = std::stod(values.at(3));
    int code = -1;
    const auto typed = capture([&] { code = SimplifyMeshAPI::SimplifyMeshStage::run(o); });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(typed.err, command.err);
    EXPECT_EQ(typed.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.kvt"));
  }
}

}  // namespace
