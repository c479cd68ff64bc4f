#pragma once

#include "core/property_tree.h"

namespace KVT {
class EngineProcess;
}

namespace lvx::reconstruction {

// The job of one tile as far as this worker carries it: the stage "initialization" (progress 0
// "Initializing...") reads and checks the tile job settings. The processing stages are not part
// of this worker yet: a job that passes its checks ends with "Error: The tile processing stages
// are not available" and the stage failure, exit code 1, never with a result it did not compute.
int runTileProduction(KVT::EngineProcess& job, const KVT::ptree& definition);

}  // namespace lvx::reconstruction
