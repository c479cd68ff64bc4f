// LVXAT: the AT worker. The engine starts it with the job's definition and the name of the job's
// feedback channel; it runs the job's AT in this process and reports on that channel.

#include <stdlib.h>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "at/features/extract_blocks.h"
#include "at/features/extract_keys.h"
#include "at/features/make_tie_points.h"
#include "at/features/select_couples.h"
#include "at/global/durevez.h"
#include "at/job/at_pipeline.h"
#include "at/job/blas_threads.h"
#include "at/orientation/adjust_at.h"
#include "core/application.h"
#include "core/child_process.h"
#include "core/enciphered_output.h"
#include "core/property_tree.h"
#include "jobs/engine_process.h"

namespace po = boost::program_options;

namespace {

// The OpenMP runtime reads its waiting policy only when it is loaded. Its default, spinning
// while it waits, makes every parallel loop of the tools wait for descheduled threads on a busy
// machine (several times slower), so the worker runs with passive waiting unless its
// environment says otherwise: it starts itself again once with that setting.
void useSleepingOpenMPThreads(char** argv) {
  if (::getenv("OMP_WAIT_POLICY")) return;
  if (::setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again: the run goes on with the runtime's default.
}

KVT::ATToolEntries toolEntries() {
  KVT::ATToolEntries tools;
  tools.extractKeys = KVT::ExtractKeys;
  tools.selectCouples = KVT::SelectCouples;
  tools.durevEZ = KVT::DurevEZ;
  tools.makeTiePoints = KVT::MakeTiePoints;
  tools.extractBlocks = KVT::ExtractBlocks;
  tools.adjustAT = KVT::AdjustAT;
  return tools;
}

int runWorker(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;

  po::options_description options("LVXAT\nAllowed options", 80, 40);
  options.add_options()("help,h", "produce help message")("feedback", po::value<std::string>(),
                                                          "identified for process feedback")(
      "definition", po::value<std::string>(), "process definition filename")(
      "keep_tmp_files", "Do not delete temporary files for debug purpose");
  po::variables_map arguments;
  try {
    po::store(po::command_line_parser(argc, argv).options(options).run(), arguments);
    po::notify(arguments);
  } catch (const po::error& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
  if (arguments.count("help")) return 0;
  const bool keep = arguments.count("keep_tmp_files") > 0;
  const std::string feedback =
      arguments.count("feedback") ? arguments["feedback"].as<std::string>() : std::string();
  const std::string definitionPath =
      arguments.count("definition") ? arguments["definition"].as<std::string>() : std::string();

  KVT::ptree tree;
  if (!KVT::loadPropertyTree(tree, definitionPath, true)) {
    std::cerr << "Error: Failed to load AT job definition ";
    KVT::writeQuoted(std::cerr, definitionPath) << std::endl;
    return 1;
  }
  const KVT::ptree definition = tree.get_child("JobDefinition");

  KVT::useSingleThreadedBlas();
  KVT::EngineProcess job(keep);
  if (!feedback.empty() && !job.openFeedbackQueue(feedback)) {
    std::cerr << "Error: Failed to open message queue ";
    KVT::writeQuoted(std::cerr, feedback) << std::endl;
    return 1;
  }
  if (!KVT::installConsoleCtrlHandler(job)) {
    std::cerr << "Error: Failed to set console control handler" << std::endl;
    return 1;
  }
  return KVT::runAT(job, definition, toolEntries(), keep);
}

}  // namespace

int main(int argc, char** argv) {
  useSleepingOpenMPThreads(argv);
  if (!KVT::encipherStandardStreams()) return 1;
  try {
    return runWorker(argc, argv);
  } catch (const std::exception& error) {
    std::cout << "Fatal error: " << error.what() << std::endl;
  } catch (...) {
    std::cout << "Fatal error: unknown exception" << std::endl;
  }
  return 1;
}
