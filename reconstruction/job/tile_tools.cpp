#include "reconstruction/job/tile_tools.h"

#include <iostream>

#include "kernel/reconstruction/export_tree.h"
#include "reconstruction/dense/extract_cloud.h"
#include "reconstruction/dense/globalmesh/global_mesh.h"
#include "reconstruction/refine/refine_mesh.h"
#include "reconstruction/refine/simplify_mesh.h"
#include "reconstruction/texture/finish_mesh.h"

namespace lvx::reconstruction {

namespace {

void printUnavailable(const std::string& name) {
  std::cerr << "Error: " << name << " is not available in this build" << std::endl;
}

// The mesh export of a build without it: the export input cannot be read.
class UnavailableMeshExporter : public TileMeshExporter {
 public:
  bool read(const std::filesystem::path&, bool) override {
    printUnavailable("ExportMesh");
    return false;
  }
  bool empty() const override { return true; }
  bool loadViews(const std::filesystem::path&, int, const std::filesystem::path&) override {
    return false;
  }
  bool exportMesh(const MeshExportRequest&, const TileJobSettings&) override { return false; }
};

}  // namespace

KVT::ToolEntry unavailableTool(const std::string& name) {
  return [name](int, char**) {
    printUnavailable(name);
    return 1;
  };
}

TileTools programTileTools() {
  TileTools tools;
  tools.extractCloud = ExtractCloud;
  tools.globalMesh = GlobalMeshAPI::GlobalMesh;
  tools.refineMesh = RefineMeshAPI::RefineMesh;
  tools.simplifyMesh = SimplifyMeshAPI::SimplifyMesh;
  tools.finishMesh = FinishMeshAPI::FinishMesh;
  tools.exportTree = KVT::ExportTree;
  tools.meshExporter = [] { return std::make_unique<UnavailableMeshExporter>(); };
  tools.unavailable = {"ExportMesh"};
  return tools;
}

}  // namespace lvx::reconstruction
