// Runs ExtractKeys once on the command line given, as a process of its own.
#include "at/features/extract_keys.h"
#include "core/run_log.h"

int main(int argc, char** argv) {
  const int result = KVT::ExtractKeys(argc, argv);
  KVT::endRun();
  return result;
}
