// A retouched tile of 10^6 triangles: the OBJ import into the polyhedron beside CGAL's own OBJ
// reader and polygon-soup conversion into the same polyhedron type (target: at most 1.5x), and
// the polyhedron writer beside the mesh writer on the same surface (target: at most 1.2x).

#include <benchmark/benchmark.h>

#include <CGAL/IO/OBJ.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/stream_redirect.h"
#include "data/mesh.h"
#include "kernel/reconstruction/touchup_polyhedron.h"
#include "testing/ratio_reporter.h"
#include "testing/temp_dir.h"

namespace {

constexpr int kSide = 708;  // 2 x 707 x 707 = 999,698 triangles

// Holds one surface in two forms, so that both writers get the same points and triangles. OBJ
// numbers vertices from 1 and the mesh from 0, which is why the two sets of indices below differ
// by one.
struct Data {
  lvx::testing::TempDir dir;
  std::filesystem::path obj = dir / "grid.obj";
  KVT::Mesh mesh;
  KVT::TouchupPolyhedron polyhedron;
  Data() {
    std::ofstream out(obj);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        // The height runs through 0 to 0.10 in steps of 0.01, so the grid is not flat: x = 2, y =
        // 1 gives 17 % 11 = 6, hence 0.06.
        out << "v " << x * 0.1 << " " << y * 0.1 << " " << ((x * 7 + y * 3) % 11) * 0.01 << "\n";
        mesh.positions.push_back({x * 0.1, y * 0.1, ((x * 7 + y * 3) % 11) * 0.01});
      }
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        // For x = 0, y = 1 the cell starts at a = 708: the OBJ gets "f 709 710 1418" and the mesh
        // {708, 709, 1417}. Both triangles of a cell run the same way round, so neighbours share
        // an edge in opposite directions.
        const std::uint32_t a = std::uint32_t(y * kSide + x);
        out << "f " << a + 1 << " " << a + 2 << " " << a + kSide + 2 << "\n";
        out << "f " << a + 1 << " " << a + kSide + 2 << " " << a + kSide + 1 << "\n";
        mesh.faces.push_back({a, a + 1, a + kSide + 1});
        mesh.faces.push_back({a, a + kSide + 1, a + kSide});
      }
    // The stream still buffers text here; the import reads the path, so everything must be written
    // out first.
    out.close();
    KVT::StreamRedirect quiet(std::cout);
    KVT::importPolyhedron(polyhedron, obj);
  }
};

// Built on the first call and shared by the benchmarks. main calls it before any of them runs,
// which keeps the construction out of the timings.
Data& data() {
  static Data d;
  return d;
}

void BM_ImportPolyhedron(benchmark::State& state) {
  KVT::StreamRedirect quiet(std::cout);
  for (auto _ : state) {
    // A new polyhedron for each iteration, so its destruction is timed too, as it is in the CGAL
    // counterpart.
    KVT::TouchupPolyhedron polyhedron;
    if (!KVT::importPolyhedron(polyhedron, data().obj)) state.SkipWithError("import failed");
  }
}

void BM_CgalReadObjAndSoup(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<KVT::TouchupKernel::Point_3> points;
    std::vector<std::vector<std::size_t>> polygons;
    CGAL::IO::read_OBJ(data().obj.string(), points, polygons);
    // CGAL's graph functions know the plain polyhedron type only.
    KVT::TouchupPolyhedron::Base polyhedron;
    CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, polygons, polyhedron);
    benchmark::DoNotOptimize(polyhedron.size_of_facets());
  }
}

void BM_SavePolyhedron(benchmark::State& state) {
  KVT::StreamRedirect quiet(std::cout);
  for (auto _ : state)
    if (!KVT::savePolyhedron(data().polyhedron, data().dir / "polyhedron.kvt", true, false))
      state.SkipWithError("save failed");
}

void BM_SaveMesh(benchmark::State& state) {
  KVT::StreamRedirect quiet(std::cout);
  for (auto _ : state)
    if (!data().mesh.save(data().dir / "mesh.kvt")) state.SkipWithError("save failed");
}

// The two sides of each ratio run equally often: twice for the imports, three times for the
// writers.
BENCHMARK(BM_ImportPolyhedron)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CgalReadObjAndSoup)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SavePolyhedron)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveMesh)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  lvx::testing::initializeBenchmarks(argc, argv);
  data();
  lvx::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The targets are only printed beside the ratios; the exit code is 0 whatever they are.
  std::printf("import ratio (ours / CGAL read_OBJ + soup): %.2f (target <= 1.5)\n",
              reporter.ratio("BM_ImportPolyhedron", "BM_CgalReadObjAndSoup"));
  std::printf("writer ratio (polyhedron / mesh save): %.2f (target <= 1.2)\n",
              reporter.ratio("BM_SavePolyhedron", "BM_SaveMesh"));
  return 0;
}
