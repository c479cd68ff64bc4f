// The worker's entry with a tile job that registers two files, reports its stage and then waits
// to be interrupted.

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "jobs/engine_process.h"
#include "jobs/worker_entry.h"
#include "reconstruction/job/job_dispatch.h"

int main(int argc, char** argv) {
  return KVT::workerMain(argc, argv,
                         lvx::reconstruction::reconstructionWorkerEntry(
                             [](KVT::EngineProcess& job, const KVT::ptree&) {
                               job.setStageName("3D mesh texturing");
                               for (const char* name : {"dense.kvt", "global.kvt"}) {
                                 // The unnamed stream closes at the end of this statement, so the
                                 // file is on disk with its content before it is registered.
                                 std::ofstream(name) << "partial";
                                 job.addTemporaryFile(name);
                               }
                               // The flush puts this line out before the progress message below is
                               // sent.
                               std::cout << "waiting in the stage" << std::endl;
                               job.sendProgress(75, "Texturing 3D mesh...");
                               for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
                               // Gives the lambda the int return type that TileProductionRunner
                               // needs; control never leaves the loop above to get here.
                               return 0;
                             }));
}
