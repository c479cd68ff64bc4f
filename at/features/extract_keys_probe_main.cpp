// Runs ExtractKeys once on the command line given, as a process of its own; prints the failure
// reason it leaves, if any.
#include <iostream>

#include "at/features/extract_keys.h"
#include "core/run_log.h"
#include "core/tool_launcher.h"

using namespace KVT;

int main(int argc, char** argv) {
  const int result = KVT::ExtractKeys(argc, argv);
  KVT::endRun();
  if (!KVT::toolFailureReason().empty())
    std::cerr << "Failure reason: " << KVT::toolFailureReason() << std::endl;
  return result;
}
