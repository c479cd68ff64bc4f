#pragma once

// The last stage of a tile job: the tile's mesh through the production's driver, the files
// delivered into the production's output folder, and the job's completion message.

#include "core/property_tree.h"
#include "reconstruction/job/tile_job_settings.h"
#include "reconstruction/job/tile_tools.h"

namespace KVT {
class EngineProcess;
}

namespace lvx::reconstruction {

struct TileExportInput {
  const TileJobSettings* settings = nullptr;
  const KVT::ptree* production = nullptr;  // the production's subtree of the definition
  const TileTools* tools = nullptr;
  // The output folder is the working folder (or none): the files are written where they stay.
  bool directOutput = false;
  // The tile's visibility cloud (empty: none), which a level-of-detail export's views reach.
  std::filesystem::path visibilityCloud;
};

// Runs in the working folder, which holds the region files and the export input mesh
// ("textured_geometry.kvt" with its textures when texture is enabled, else "geometry.kvt"). Sends
// the completion and gives 0, or prints the failure on the error stream, sends the stage failure
// and gives 1 (an abnormal result of the tree export or the point-cloud export: that result).
int runTileExport(KVT::EngineProcess& job, const TileExportInput& input);

}  // namespace lvx::reconstruction
