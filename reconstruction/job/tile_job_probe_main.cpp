// A tile job in the current folder with stand-in tools whose files are large and who refuse a
// result that is not whole: arguments are the project folder and the payload in bytes. Its exit
// code is the job's.

#include <iostream>
#include <string>

#include "jobs/engine_process.h"
#include "reconstruction/job/tile_production.h"
#include "reconstruction/job/tile_tools_testing.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tile_job_probe <project folder> <payload bytes>" << std::endl;
    return 2;
  }
  const std::filesystem::path project = argv[1];
  KVT::MemoryProbe idle;
  idle.total = [] { return std::optional<std::uint64_t>(); };
  idle.usage = [] { return std::optional<std::uint64_t>(); };
  KVT::EngineProcess job(false, idle);
  lvx::testing::StubTools stubs;
  stubs.payload = std::stoul(argv[2]);
  const lvx::reconstruction::TileTools tools = stubs.tools();
  return lvx::reconstruction::runTileProduction(
      job, lvx::testing::tileJobDefinition(project, project / "out", "OBJ"), tools);
}
