// Throughput of the binary PLY mesh form on a mesh of one million triangles, next to a plain
// buffered read of the same file.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "data/mesh.h"

namespace {

// A grid of 1000 x 500 quads, two triangles each.
KVT::Mesh millionTriangles() {
  constexpr uint32_t kColumns = 1000, kRows = 500;
  KVT::Mesh mesh;
  // The loops include the last index, because 1000 x 500 quads need 1001 x 501 = 501501 points.
  for (uint32_t y = 0; y <= kRows; ++y)
    for (uint32_t x = 0; x <= kColumns; ++x)
      mesh.positions.push_back({x * 0.5, y * 0.25, (x * 7 + y * 3) % 11 * 0.1});
  for (uint32_t y = 0; y < kRows; ++y)
    for (uint32_t x = 0; x < kColumns; ++x) {
      // A row holds kColumns + 1 points, so the neighbour in the next row is that far on. For x =
      // 2, y = 1: a = 1003, b = 1004, c = 2004, d = 2005; the two triangles share the edge from a
      // to d.
      const uint32_t a = y * (kColumns + 1) + x, b = a + 1, c = a + kColumns + 1, d = c + 1;
      mesh.faces.push_back({a, b, d});
      mesh.faces.push_back({a, d, c});
    }
  return mesh;
}

// A scratch file shared by the benchmarks, removed at exit.
struct Scratch {
  std::filesystem::path folder;
  std::filesystem::path file;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lvx-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
    // mkdtemp has replaced the six X in place, so the pattern now holds the real folder name.
    folder = pattern;
    file = folder / "grid.ply";
    std::ofstream out(file, std::ios::binary);
    if (!millionTriangles().writePly(out, true)) throw std::runtime_error("cannot write");
  }
  ~Scratch() {
    std::error_code ec;
    // The overload with an error code reports a file system error without throwing, which would
    // end the program from a destructor.
    std::filesystem::remove_all(folder, ec);
  }
  int64_t size() const { return static_cast<int64_t>(std::filesystem::file_size(file)); }
};

const Scratch& scratch() {
  // Built on the first call, which the benchmarks make before their timed loop, so writing the
  // grid is not measured.
  static const Scratch s;
  return s;
}

void BM_WriteBinaryPly(benchmark::State& state) {
  const KVT::Mesh mesh = millionTriangles();
  const std::filesystem::path path = scratch().folder / "written.ply";
  for (auto _ : state) {
    std::ofstream out(path, std::ios::binary);
    if (!mesh.writePly(out, true)) state.SkipWithError("write failed");
    // Closing inside the loop counts the final flush and lets file_size below see the whole file.
    out.close();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_ReadBinaryPly(benchmark::State& state) {
  const Scratch& s = scratch();
  for (auto _ : state) {
    KVT::Mesh mesh;
    std::ifstream in(s.file, std::ios::binary);
    // Checking the face count keeps a short read from passing as a fast one.
    if (!mesh.readPly(in) || mesh.faces.size() != 1000000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(mesh.faces.data());
  }
  state.SetBytesProcessed(state.iterations() * s.size());
}

void BM_PlainBufferedRead(benchmark::State& state) {
  const Scratch& s = scratch();
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    std::ifstream in(s.file, std::ios::binary);
    uint64_t total = 0;
    // When the last block is short, read fails but gcount is still above 0, so its bytes are
    // counted and the next round ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      total += static_cast<uint64_t>(in.gcount());
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * s.size());
}

BENCHMARK(BM_WriteBinaryPly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBinaryPly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBufferedRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
