#pragma once

// What the reconstruction worker does with a job definition: a tile job is produced, a raster
// job refused, any other type refused.

#include <functional>

#include "core/property_tree.h"
#include "jobs/worker_entry.h"

namespace KVT {
class EngineProcess;
}

namespace lvx::reconstruction {

// The work of one tile job: the job object and the "JobDefinition" subtree; the exit code.
using TileProductionRunner = std::function<int(KVT::EngineProcess&, const KVT::ptree&)>;

// By "Project.Block.Reconstruction.Production.Job.Type" (empty when absent), compared exactly:
// "TileProduction" runs the tile; "RasterProduction" is refused (refuseRasterProduction); any
// other type prints "Error: " + the quoted type + " is not a valid job type" on the error
// stream, sends the failure "Invalid job type" and gives 1.
int runJob(KVT::EngineProcess& job, const KVT::ptree& definition,
           const TileProductionRunner& tileProduction);

// "Error: Incompatible production driver" on the error stream, the same failure sent, 1.
int refuseRasterProduction(KVT::EngineProcess& job);

// The entry of LVXReconstruction running tile jobs with `tileProduction`.
KVT::WorkerEntry reconstructionWorkerEntry(TileProductionRunner tileProduction);

}  // namespace lvx::reconstruction
