// The copies of a tile job between its tile folder and its working folder beside plain file
// copies of the same files: a job whose stand-in tools put realistic files in place at once (a
// 300 MB dense cloud, 60 MB meshes, 20 JPEG textures), so that its time is that of its copies.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "core/stream_redirect.h"
#include "jobs/engine_process.h"
#include "reconstruction/job/tile_production.h"
#include "reconstruction/job/tile_tools_testing.h"
#include "testing/ratio_reporter.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMB = 1 << 20;

// Files of random bytes (nothing a file system could compress or share), written in pieces.
void writeRandomFile(const fs::path& path, std::uintmax_t size, std::mt19937_64& random) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(kMB / 8);
  for (std::uintmax_t written = 0; written < size; written += kMB) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<std::uintmax_t>(kMB, size - written)));
  }
}

struct Scene {
  lvx::testing::TempDir dir;
  fs::path staging = dir / "staging";
  fs::path project = dir / "project";
  fs::path tile = project / "Project files" / "Block_1" / "Reconstruction_1" / "Tile_1";
  fs::path reference = dir / "reference";
  // What the job copies: in from the tile folder, then out of the working folder.
  std::vector<std::string> copiedIn = {"views.bin", "pairs.txt"};
  std::vector<std::string> copiedOut = {"visib.kvt", "refined_1.kvt", "geometry.kvt",
                                        "color_equalization.bin"};

  Scene() {
    fs::create_directories(staging);
    fs::create_directories(tile);
    fs::create_directories(reference);
    std::mt19937_64 random(54);
    writeRandomFile(tile / "views.bin", kMB, random);
    writeRandomFile(tile / "pairs.txt", kMB / 4, random);
    writeRandomFile(staging / "dense.kvt", 300 * kMB, random);
    for (const char* mesh : {"global.kvt", "visib.kvt", "refined_1.kvt", "refined_2.kvt",
                             "refined_3.kvt", "geometry.kvt", "textured_geometry.kvt"})
      writeRandomFile(staging / mesh, 60 * kMB, random);
    writeRandomFile(staging / "color_equalization.bin", kMB / 16, random);
    for (int i = 0; i < 20; ++i) {
      const std::string name = "textured_geometry_" + std::to_string(i) + ".jpg";
      writeRandomFile(staging / name, 3 * kMB, random);
      copiedOut.push_back(name);
    }
    copiedOut.push_back("textured_geometry.kvt");
  }

  // Tools that link the staged files into the working folder.
  lvx::reconstruction::TileTools tools() const {
    const auto link = [this](std::vector<std::string> names) {
      return [this, names](const auto&) {
        for (const std::string& name : names) fs::create_hard_link(staging / name, name);
        return 0;
      };
    };
    lvx::reconstruction::TileTools t;
    t.extractCloud = link({"dense.kvt"});
    t.globalMesh = link({"global.kvt", "visib.kvt"});
    t.refineMesh = link({"refined_3.kvt", "refined_2.kvt", "refined_1.kvt"});
    t.simplifyMesh = link({"geometry.kvt"});
    std::vector<std::string> finished = {"color_equalization.bin", "textured_geometry.kvt"};
    for (int i = 0; i < 20; ++i)
      finished.push_back("textured_geometry_" + std::to_string(i) + ".jpg");
    t.finishMesh = link(finished);
    return t;
  }

  // The tile folder as before the first run.
  void clearTile() const {
    std::vector<fs::path> results;
    for (const auto& entry : fs::directory_iterator(tile))
      if (entry.path().filename() != "views.bin" && entry.path().filename() != "pairs.txt")
        results.push_back(entry.path());
    for (const fs::path& path : results) fs::remove(path);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_TileJobCopies(benchmark::State& state) {
  Scene& s = scene();
  const lvx::reconstruction::TileTools tools = s.tools();
  const KVT::ptree definition =
      lvx::testing::tileJobDefinition(s.project, s.dir / "out", "Internal");
  for (auto _ : state) {
    state.PauseTiming();
    s.clearTile();
    const fs::path work = s.dir / "work";
    fs::remove_all(work);
    fs::create_directories(work);
    state.ResumeTiming();
    lvx::testing::ScopedWorkingDirectory inWork(work);
    KVT::MemoryProbe idle;
    idle.total = [] { return std::optional<std::uint64_t>(); };
    idle.usage = [] { return std::optional<std::uint64_t>(); };
    KVT::StreamRedirect quiet(std::cout), quieter(std::cerr);
    KVT::EngineProcess job(false, idle);
    if (lvx::reconstruction::runTileProduction(job, definition, tools) != 0)
      state.SkipWithError("the tile job failed");
  }
}

// The same files copied by copy_file; with `durable`, each copy is also synced to disk, as the
// job's copies into the tile folder are (they are the results a later run trusts).
void plainCopies(benchmark::State& state, bool durable) {
  Scene& s = scene();
  const auto copy = [&](const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (!durable) return;
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) state.SkipWithError("cannot sync a copy");
    if (fd >= 0) ::close(fd);
  };
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(s.reference);
    fs::create_directories(s.reference);
    state.ResumeTiming();
    for (const std::string& name : s.copiedIn) copy(s.tile / name, s.reference / name);
    for (const std::string& name : s.copiedOut)
      copy(s.staging / name, s.reference / ("out_" + name));
  }
}
void BM_PlainCopies(benchmark::State& state) { plainCopies(state, false); }
void BM_PlainDurableCopies(benchmark::State& state) { plainCopies(state, true); }

BENCHMARK(BM_TileJobCopies)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainCopies)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainDurableCopies)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  lvx::testing::initializeBenchmarks(argc, argv);
  lvx::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::cout << "tile job copies / plain copies: "
            << reporter.ratio("BM_TileJobCopies", "BM_PlainCopies") << " (goal <= 1.2)\n"
            << "tile job copies / plain copies synced to disk: "
            << reporter.ratio("BM_TileJobCopies", "BM_PlainDurableCopies") << "\n";
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << "peak memory of the process: " << usage.ru_maxrss / 1024 << " MB (files of up to "
            << 300 << " MB)\n";
  benchmark::Shutdown();
}
