#pragma once

// What the tile pipeline runs each of its tools with: the options, built from the job's settings
// (the precision's presets, the tool's group of the reconstruction parameters and the pipeline's
// own files), and the tool's command line, which says the same for the log and for running the
// tool by hand.

#include <filesystem>
#include <string>
#include <vector>

#include "reconstruction/dense/extract_cloud.h"
#include "reconstruction/dense/globalmesh/global_mesh.h"
#include "reconstruction/job/tile_job_settings.h"
#include "reconstruction/refine/refine_mesh.h"
#include "reconstruction/refine/simplify_mesh.h"
#include "reconstruction/texture/finish_mesh.h"

namespace lvx::reconstruction {

template <class Options>
struct StageCall {
  std::vector<std::string> arguments;  // the first names the tool
  Options options;
};

// The region files the pipeline writes for its tools.
inline constexpr char kTightRegionFile[] = "tile_tight.bin";
inline constexpr char kOverlappingRegionFile[] = "tile_overlapping.bin";

StageCall<ExtractCloudStage::Options> extractCloudCall(const TileJobSettings& settings);
StageCall<GlobalMeshAPI::GlobalMeshStage::Options> globalMeshCall(const TileJobSettings& settings);
// The refined meshes from the precision's coarsest level down to its finest.
StageCall<RefineMeshAPI::RefineMeshStage::Options> refineMeshCall(const TileJobSettings& settings);
// The finest refined mesh into "geometry.kvt".
StageCall<SimplifyMeshAPI::SimplifyMeshStage::Options> simplifyMeshCall(
    const TileJobSettings& settings);
// "geometry.kvt" into "textured_geometry.kvt", with the equalization the reconstruction's tiles
// share when one is given.
StageCall<FinishMeshAPI::FinishMeshStage::Options> finishMeshCall(
    const TileJobSettings& settings, const std::filesystem::path& sharedEqualization);

}  // namespace lvx::reconstruction
