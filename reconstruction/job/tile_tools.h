#pragma once

// The tools a tile job runs, as a table: the program passes the real ones, tests pass their own,
// so that the pipeline's decisions, copies and messages can be checked without the costly work.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "core/tool_launcher.h"
#include "geodesy/region.h"
#include "reconstruction/dense/extract_cloud.h"
#include "reconstruction/dense/globalmesh/global_mesh.h"
#include "reconstruction/job/tile_job_settings.h"
#include "reconstruction/refine/refine_mesh.h"
#include "reconstruction/refine/simplify_mesh.h"
#include "reconstruction/texture/finish_mesh.h"

namespace lvx::reconstruction {

// What the export stage hands to the mesh export besides the mesh and the views.
struct MeshExportRequest {
  KVT::ptree driverOptions;  // the production's "DriverOptions", with the touch-up overrides
  double tolerance = 0.5;
  KVT::Region cropRegion;
  std::filesystem::path outputFile;
  std::string outputFormat;  // a driver name
  std::string targetSRS;     // these three only for drivers other than "LODTreeExport"
  std::string srsOrigin;
  std::string localOrigin;
};

// One tile's mesh export, called in this order: read, then (unless the mesh is empty) the views
// when the tile is exported with levels of detail, then exportMesh. Each prints its own errors on
// the error stream.
class TileMeshExporter {
 public:
  virtual ~TileMeshExporter() = default;
  // The export input: the textured mesh with its textures, or the plain mesh.
  virtual bool read(const std::filesystem::path& meshFile, bool textured) = 0;
  // Whether no facet of the mesh read meets the region (for a full region: whether it has none),
  // so that its export, cropped to the region, would hold nothing.
  virtual bool emptyIn(const KVT::Region& region) const = 0;
  // With a dense cloud file (empty: none), the views' near depths come in to its points.
  virtual bool loadViews(const std::filesystem::path& viewsFile, int mipmap,
                         const std::filesystem::path& imageFolder,
                         const std::filesystem::path& denseCloudFile) = 0;
  // Applies the reconstruction's export parameters (the job's settings) to the request, then
  // exports.
  virtual bool exportMesh(const MeshExportRequest& request, const TileJobSettings& settings) = 0;
};

// A tool's stage on the options the pipeline builds (the tool's command line is the log's).
template <class Options>
using TileStage = std::function<int(const Options&)>;

struct TileTools {
  TileStage<ExtractCloudStage::Options> extractCloud;
  TileStage<GlobalMeshAPI::GlobalMeshStage::Options> globalMesh;
  TileStage<RefineMeshAPI::RefineMeshStage::Options> refineMesh;
  TileStage<SimplifyMeshAPI::SimplifyMeshStage::Options> simplifyMesh;
  TileStage<FinishMeshAPI::FinishMeshStage::Options> finishMesh;
  KVT::ToolEntry exportTree;
  std::function<std::unique_ptr<TileMeshExporter>()> meshExporter;
};

// The tools of LVXReconstruction.
TileTools programTileTools();

}  // namespace lvx::reconstruction
