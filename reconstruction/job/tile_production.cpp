#include "reconstruction/job/tile_production.h"

#include <iostream>

#include "jobs/engine_process.h"
#include "reconstruction/job/tile_job_settings.h"

namespace lvx::reconstruction {

int runTileProduction(KVT::EngineProcess& job, const KVT::ptree& definition) {
  job.setStageName("initialization");
  job.sendProgress(0, "Initializing...");
  TileJobSettings settings;
  if (const int refused = readTileJobSettings(definition, job, settings)) return refused;
  std::cerr << "Error: The tile processing stages are not available\n" << std::flush;
  job.sendStageFailure();
  return 1;
}

}  // namespace lvx::reconstruction
