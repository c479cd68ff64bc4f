#pragma once

#include "core/property_tree.h"
#include "reconstruction/job/tile_tools.h"

namespace KVT {
class EngineProcess;
}

namespace lvx::reconstruction {

// The job of one tile: its settings read and checked, the region files written, then the stages
// from the first whose result the tile folder lacks (dense matching, first surface, refinement,
// simplification, texturing), each tool run in this process with its files in the working
// folder, the results worth keeping copied to the tile folder as they come, and the export.
// Every stage sends its progress; a failure prints one "Error: " line on the error stream and
// sends the failure of its stage. The exit code: 0 after the completion message, the tool's own
// code (when the engine can tell it from an interruption) when a tool ends abnormally, else 1.
// The working folder is the current directory.
int runTileProduction(KVT::EngineProcess& job, const KVT::ptree& definition,
                      const TileTools& tools);

}  // namespace lvx::reconstruction
