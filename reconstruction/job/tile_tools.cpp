/*
 * Fills the table of tile tools with the real ones and provides the mesh exporter behind it. The
 * exporter gathers its state over several calls: read fills the mesh and its textures, loadViews
 * may add views and a dense cloud, and exportMesh hands ExportMesh pointers to what is there. Two
 * flags record what loadViews achieved, so an export without views simply passes none.
 */
#include "reconstruction/job/tile_tools.h"

#include <vector>

#include "kernel/reconstruction/export_tree.h"
#include "reconstruction/dense/extract_cloud.h"
#include "reconstruction/dense/globalmesh/global_mesh.h"
#include "reconstruction/export/export_mesh_tool.h"
#include "reconstruction/refine/refine_mesh.h"
#include "reconstruction/refine/simplify_mesh.h"
#include "reconstruction/texture/finish_mesh.h"
#include "reconstruction/texture/textured_polyhedron_file.h"

namespace lvx::reconstruction {

namespace {

// The mesh export of the program: the tile's export mesh through ExportMesh and the
// production's driver.
class ProgramMeshExporter : public TileMeshExporter {
 public:
  bool read(const std::filesystem::path& meshFile, bool textured) override {
    // The loader's flag is the opposite of `textured`.
    return KVT::loadExportMesh(meshFile, !textured, mesh_, table_, images_);
  }
  bool emptyIn(const KVT::Region& region) const override {
    // Stops at the first facet that meets the region. A mesh without facets never enters the loop
    // and counts as empty for any region.
    for (auto f = mesh_.facets_begin(); f != mesh_.facets_end(); ++f)
      if (region.intersects(KVT::facetTriangle(f))) return false;
    return true;
  }
  bool loadViews(const std::filesystem::path& viewsFile, int mipmap,
                 const std::filesystem::path& imageFolder,
                 const std::filesystem::path& denseCloudFile) override {
    // The cloud is tried only once the views have loaded. An empty cloud path is no failure, but a
    // named cloud that fails to load makes the whole call fail.
    viewsLoaded_ = views_.load(viewsFile, mipmap, imageFolder) &&
                   (denseCloudFile.empty() || denseCloud_.load(denseCloudFile));
    // `viewsLoaded_` already includes the cloud's own load, so this is true only when a cloud was
    // named and read.
    hasDenseCloud_ = viewsLoaded_ && !denseCloudFile.empty();
    return viewsLoaded_;
  }
  bool exportMesh(const MeshExportRequest& request, const TileJobSettings& settings) override {
    ExportMesh::Inputs inputs;
    // After a failed or skipped loadViews the flags are false, and a partly filled member is not
    // passed on.
    if (viewsLoaded_) inputs.views = &views_;
    if (hasDenseCloud_) inputs.denseCloud = &denseCloud_;
    inputs.mesh = &mesh_;
    inputs.textureTable = &table_;
    inputs.textureImages = &images_;
    ExportMesh::Options options;
    options.roi = request.cropRegion;
    options.outputPath = request.outputFile;
    options.driverName = request.outputFormat;
    options.enuOrigin = request.localOrigin;
    options.targetSRS = request.targetSRS;
    options.srsOrigin = request.srsOrigin;
    options.driverOptions = request.driverOptions;
    options.tolerance = request.tolerance;
    // Comes after the request's fields are copied, so that the parameters act on them; placed
    // earlier, the copies would overwrite what it sets.
    options.applyExportMeshParams(settings.params);
    return ExportMesh::run(inputs, options);
  }

 private:
  KVT::ExportMeshPolyhedron mesh_;
  KVT::TextureTable table_;
  std::vector<KVT::TextureImage> images_;
  KVT::Views views_;
  KVT::Tracks denseCloud_;
  bool viewsLoaded_ = false;
  bool hasDenseCloud_ = false;
};

}  // namespace

TileTools programTileTools() {
  TileTools tools;
  tools.extractCloud = ExtractCloudStage::run;
  tools.globalMesh = GlobalMeshAPI::GlobalMeshStage::run;
  tools.refineMesh = RefineMeshAPI::RefineMeshStage::run;
  tools.simplifyMesh = SimplifyMeshAPI::SimplifyMeshStage::run;
  tools.finishMesh = FinishMeshAPI::FinishMeshStage::run;
  tools.exportTree = KVT::ExportTree;
  // Makes a new exporter at each call, so no mesh, views or flags carry over from one export to
  // the next.
  tools.meshExporter = [] { return std::make_unique<ProgramMeshExporter>(); };
  return tools;
}

}  // namespace lvx::reconstruction
