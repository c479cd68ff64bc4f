/*
 * Runs a worker program from its command line to the exit code of its job. workerMain sets up the
 * output and turns escaping exceptions into exit code 1, while runWorkerEntry goes through the
 * start-up steps in order and returns at the first that fails. What differs between workers comes
 * in through WorkerEntry.
 */
#include "jobs/worker_entry.h"

#include <boost/program_options.hpp>
#include <iostream>

#include "core/application.h"
#include "core/child_process.h"
#include "core/enciphered_output.h"
#include "jobs/engine_process.h"

namespace KVT {

namespace po = boost::program_options;

int runWorkerEntry(int argc, char** argv, const WorkerEntry& entry) {
  if (beginRun(argc, argv)) return 0;

  po::options_description options(entry.caption, 80, 40);
  options.add_options()("help,h", "produce help message")("feedback", po::value<std::string>(),
                                                          entry.feedbackDescription.c_str())(
      "definition", po::value<std::string>(), "process definition filename")(
      "keep_tmp_files", "Do not delete temporary files for debug purpose");
  po::variables_map arguments;
  try {
    // Only the option parser's own errors are caught here; other exceptions pass on to workerMain.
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

  ptree tree;
  if (!loadPropertyTree(tree, definitionPath, true)) {
    writeQuoted(std::cerr << entry.definitionError, definitionPath) << std::endl;
    return 1;
  }
  // Copies the subtree, so the job's definition does not depend on the loaded tree.
  const ptree definition = tree.get_child("JobDefinition");

  if (entry.beforeJob) entry.beforeJob();
  // The job lives on this stack frame until entry.run returns, and the console handler below is
  // given a reference to it.
  EngineProcess job(keep);
  if (!feedback.empty() && !job.openFeedbackQueue(feedback)) {
    writeQuoted(std::cerr << "Error: Failed to open message queue ", feedback) << std::endl;
    return 1;
  }
  if (!installConsoleCtrlHandler(job)) {
    std::cerr << "Error: Failed to set console control handler" << std::endl;
    return 1;
  }
  // Unlike beforeJob, run is not tested first and must be set: calling an empty std::function
  // throws.
  return entry.run(job, definition, keep);
}

int workerMain(int argc, char** argv, const WorkerEntry& entry) {
  // Comes before any other output, so that the banner and the error texts go into the container as
  // well.
  if (!encipherStandardStreams()) return 1;
  try {
    return runWorkerEntry(argc, argv, entry);
  } catch (const std::exception& error) {
    std::cout << "Fatal error: " << error.what() << std::endl;
  } catch (...) {
    std::cout << "Fatal error: unknown exception" << std::endl;
  }
  return 1;
}

}  // namespace KVT
