/*
 * Routes a job by its type to the tile runner or to a refusal that prints an error line, sends the
 * failure and yields exit code 1. The worker entry wraps this routing in a callback that keeps the
 * runner.
 */
#include "reconstruction/job/job_dispatch.h"

#include <iostream>
#include <sstream>

#include "core/child_process.h"
#include "jobs/engine_process.h"

namespace lvx::reconstruction {

int runJob(KVT::EngineProcess& job, const KVT::ptree& definition,
           const TileProductionRunner& tileProduction) {
  const std::string type =
      definition.get<std::string>("Project.Block.Reconstruction.Production.Job.Type", "");
  if (type == "TileProduction") return tileProduction(job, definition);
  if (type == "RasterProduction") return refuseRasterProduction(job);
  std::ostringstream line;
  // The prefix is streamed while the argument is evaluated, so it stands ahead of the quoted type.
  KVT::writeQuoted(line << "Error: ", type) << " is not a valid job type\n";
  std::cerr << line.str() << std::flush;  // one write: the watchdog prints from its own thread
  job.sendError("Invalid job type");
  return 1;
}

int refuseRasterProduction(KVT::EngineProcess& job) {
  std::cerr << "Error: Incompatible production driver\n" << std::flush;
  job.sendError("Incompatible production driver");
  return 1;
}

KVT::WorkerEntry reconstructionWorkerEntry(TileProductionRunner tileProduction) {
  KVT::WorkerEntry entry;
  entry.caption = "LVXReconstruction\nAllowed options";
  entry.feedbackDescription = "identifier for process feedback";
  entry.definitionError = "Error: Failed to load reconstruction job definition ";
  // The closure owns the runner, since the entry is called after this function and its parameter
  // are gone.
  entry.run = [tileProduction = std::move(tileProduction)](KVT::EngineProcess& job,
                                                           const KVT::ptree& definition, bool) {
    return runJob(job, definition, tileProduction);
  };
  return entry;
}

}  // namespace lvx::reconstruction
