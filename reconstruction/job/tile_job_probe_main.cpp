// A tile job in the current folder with stand-in tools whose files are large and who refuse a
// result that is not whole: arguments are the project folder, the payload in bytes and, when
// given, the tool (or "export") in which the job stops for good, once it has written the file
// "holding" into the project folder. At the end it prints the tools it ran. Its exit code is the
// job's.

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "jobs/engine_process.h"
#include "reconstruction/job/tile_production.h"
#include "reconstruction/job/tile_tools_testing.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: tile_job_probe <project folder> <payload bytes> [tool to stop in]"
              << std::endl;
    return 2;
  }
  const std::filesystem::path project = argv[1];
  KVT::MemoryProbe idle;
  idle.total = [] { return std::optional<std::uint64_t>(); };
  idle.usage = [] { return std::optional<std::uint64_t>(); };
  KVT::EngineProcess job(false, idle);
  lvx::testing::StubTools stubs;
  stubs.payload = std::stoul(argv[2]);
  if (argc == 4) {
    const std::string stop = argv[3];
    stubs.onStart = [stop, project](const std::string& name) {
      if (name != stop) return;
      std::ofstream(project / "holding") << name;
      for (;;) ::pause();
    };
  }
  const lvx::reconstruction::TileTools tools = stubs.tools();
  const int result = lvx::reconstruction::runTileProduction(
      job, lvx::testing::tileJobDefinition(project, project / "out", "OBJ"), tools);
  std::cout << "Tools run:";
  for (const std::string& name : stubs.toolSequence()) std::cout << " " << name;
  std::cout << std::endl;
  return result;
}
