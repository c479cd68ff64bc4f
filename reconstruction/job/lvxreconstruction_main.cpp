// LVXReconstruction: the reconstruction worker. The engine starts it for every tile job with the
// job's definition and the name of the job's feedback channel.

#include "importexport/i3s/i3s_driver.h"
#include "jobs/worker_entry.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "reconstruction/job/job_dispatch.h"
#include "reconstruction/job/tile_production.h"

int main(int argc, char** argv) {
  lvx::i3s::registerI3SProductionDriver();
  // The suite's own model files are written through the scene-graph library's registry: the
  // export of a production in the suite's format finds no writer without them.
  KVT::registerModelFormats();
  const lvx::reconstruction::TileTools tools = lvx::reconstruction::programTileTools();
  return KVT::workerMain(argc, argv,
                         lvx::reconstruction::reconstructionWorkerEntry(
                             [&tools](KVT::EngineProcess& job, const KVT::ptree& definition) {
                               return lvx::reconstruction::runTileProduction(job, definition,
                                                                             tools);
                             }));
}
