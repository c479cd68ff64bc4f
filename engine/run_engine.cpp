#include "engine/run_engine.h"

#include <stdlib.h>

#include <boost/program_options.hpp>

#include <iostream>

#include "core/application.h"
#include "core/driver_profile.h"
#include "core/environment.h"
#include "engine/engine_options.h"
#include "engine/engine_runner.h"
#include "engine/stop_request.h"
#include "jobs/engine_lock.h"
#include "jobs/job_queue.h"

namespace lvx::engine {

namespace po = boost::program_options;

int runEngine(int argc, char** argv, KVT::EngineLock& lock) {
  if (KVT::beginRun(argc, argv)) return 0;
  const std::string welcome =
      std::string("Welcome to ") + KVT::productName() + " version " + KVT::versionText();
  std::cout << "\n"
            << std::string(welcome.size(), '=') << "\n"
            << welcome << "\n"
            << std::string(welcome.size(), '=') << std::endl;

  po::options_description options;
  options.add_options()("help,h", "")(
      "queue", po::value<std::string>()->default_value(defaultJobQueueDirectory()), "")(
      "tmp", po::value<std::string>()->default_value(""), "")(
      "type", po::value<std::string>()->default_value("AT TileProduction RasterProduction"), "")(
      "debug", "")("keep_tmp_files", "");
  po::positional_options_description positional;
  positional.add("queue", 1);
  po::variables_map values;
  try {
    po::store(po::command_line_parser(argc, argv).options(options).positional(positional).run(),
              values);
    po::notify(values);
  } catch (const po::error& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
  if (values.count("help")) return 0;

  const std::string typeText = values["type"].as<std::string>();
  const std::vector<std::string> types = parseJobTypes(typeText);
  if (types.empty()) {
    std::cerr << "Error: No job type to process in \"" << typeText
              << "\" (AT, TileProduction, RasterProduction)" << std::endl;
    return 1;
  }
  std::cout << "Processing the following job types: ";
  for (const std::string& type : types) std::cout << type << " ";
  std::cout << std::endl;

  // The driver reads its profile at start: when it had to learn the reconstruction worker, the
  // engine starts itself again with the same arguments, the machine's engine lock freed for it.
  if (handlesProductionJobs(types) &&
      KVT::restartedForDriverProfile(
          KVT::platformDriverBackend(), {"LVXEngine", "LVXReconstruction"},
          std::vector<std::string>(argv, argv + argc), [&lock] { lock.release(); }))
    return 0;

  watchStopSignals();

  const auto queue = KVT::localJobQueueDirectory(values["queue"].as<std::string>());
  if (!queue || !KVT::createJobQueue(*queue)) return 1;
  // A desktop program that finds the machine's engine taken can tell its user which queue it
  // serves; without the record it only says that one runs.
  lock.recordQueue(*queue);

  if (values.count("debug")) {
    std::cout << "The Engine is running in Debug mode." << std::endl;
    ::setenv(KVT::engineDebugVariableName(), "\"\"", 1);
  }

  EngineRunner runner(*queue);
  if (!runner.initialize(values["tmp"].as<std::string>(), values.count("keep_tmp_files") > 0,
                         types))
    return 1;
  return runner.run() ? 0 : 1;
}

}  // namespace lvx::engine
