// Stands in for the engine in the controller's tests.
//   LVX_TEST_ENGINE_LOG   file that receives the arguments, one per line, then "--"
//   LVX_TEST_ENGINE_HOLD  the probe runs while this file exists
//   LVX_TEST_ENGINE_EXIT  its exit code (0 when unset)
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("LVX_TEST_ENGINE_LOG")) {
    std::ofstream out(log, std::ios::app);
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    out << "--" << std::endl;
  }
  if (const char* hold = std::getenv("LVX_TEST_ENGINE_HOLD"))
    while (std::filesystem::exists(hold)) ::usleep(10000);
  const char* code = std::getenv("LVX_TEST_ENGINE_EXIT");
  return code ? std::atoi(code) : 0;
}
