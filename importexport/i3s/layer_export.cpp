#include "importexport/i3s/layer_export.h"

#include <iostream>
#include <vector>

#include "geodesy/box_utils.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "importexport/i3s/node_index.h"
#include "importexport/i3s/post_documents.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/reconstruction.h"

namespace lvx::i3s {

namespace {

std::optional<std::int32_t> epsgCodeOf(const std::string& text) {
  const std::string prefix = "EPSG:";
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size() ||
      text.size() > prefix.size() + 9)
    return std::nullopt;
  std::int32_t code = 0;
  for (std::size_t i = prefix.size(); i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    code = code * 10 + (text[i] - '0');
  }
  return code;
}

// The box of the eight corners of every tile, carried into WGS84.
std::optional<KVT::Box3> layerExtent(const I3SProductionTree& tree,
                                     const KVT::SRSTransformation& toWgs84) {
  std::optional<KVT::Box3> extent;
  for (const MasterKernel::InternalTile* tile : tree.tiles()) {
    const MasterKernel::OptionalBox box = tile->box();
    for (int corner = 0; corner < 8; ++corner) {
      const KVT::Vec3 p = toWgs84.transformOrKeep(*box.corner(corner));
      const KVT::Point3 point(p[0], p[1], p[2]);
      if (extent)
        KVT::extendBox(*extent, point);
      else
        extent = KVT::makeBox3(p[0], p[1], p[2], p[0], p[1], p[2]);
    }
  }
  return extent;
}

}  // namespace

std::optional<std::int32_t> i3sLayerEpsgCode(const std::string& srsOption) {
  const std::optional<std::int32_t> code = epsgCodeOf(srsOption);
  if (code && checkI3SEPSG(*code)) return code;
  std::cerr << "Warning: EPSG:" << code.value_or(0) << " is not allowed for Indexed I3S scene."
            << std::endl;
  return std::nullopt;
}

bool writeI3SLayer(const MasterKernel::Production& production, const KVT::ptree& options,
                   const I3SProductionTree& tree, const StoreClientOptions& storeOptions) {
  const MasterKernel::Reconstruction* reconstruction = production.parentReconstruction();
  if (!reconstruction || !reconstruction->isGeoreferenced()) {
    std::cerr << "Error: the reconstruction is not georeferenced: no I3S scene layer can be "
                 "written."
              << std::endl;
    return false;
  }
  const std::optional<std::int32_t> code = i3sLayerEpsgCode(options.get("SRS", std::string()));
  if (!code) return false;
  KVT::SRS srs;
  KVT::SRSTransformation toWgs84;
  if (!srs.setDefinition(reconstruction->srs()) || !toWgs84.set(srs, KVT::wgs84SRS())) {
    std::cerr << "Error: the reconstruction's system cannot be carried into WGS84." << std::endl;
    return false;
  }
  const std::optional<KVT::Box3> extent = layerExtent(tree, toWgs84);
  if (!extent) {
    std::cerr << "Error: no tile of the production has a 3D box: the scene layer has no extent."
              << std::endl;
    return false;
  }
  // Every record is made before anything is sent, so a node that cannot be written sends nothing.
  std::vector<I3SNodeIndexRecord> records;
  if (!writeI3STopTreeIndex(tree.root(), toWgs84,
                            [&](const I3SNodeIndexRecord& record) { records.push_back(record); }))
    return false;
  I3SSceneLayerRecord layer;
  layer.name = i3sLayerName();
  layer.projectedCRS = i3sCrsUri(*code);
  layer.extent = {extent->xmin(), extent->ymin(), extent->xmax(), extent->ymax()};

  const std::string& url = production.destination();
  if (!createStoreDatabase(url, storeOptions)) return false;
  // The layer document comes last: a reader that finds it finds the nodes below it.
  for (const I3SNodeIndexRecord& record : records)
    if (!postI3SNodeIndex(url, record, storeOptions)) return false;
  return postI3SSceneLayer(url, layer, storeOptions);
}

std::optional<KVT::ptree> i3sAdditionalData(const std::string& destination,
                                            const I3SProductionTree& tree,
                                            const MasterKernel::ProductionJob& job) {
  const I3STopTreeNode* leaf =
      job.tileNames().size() == 1 ? tree.findLeaf(job.tileNames().front()) : nullptr;
  if (!leaf) {
    std::cerr << "Error: job " << job.name()
              << " has no tile with a place in the scene layer's node tree." << std::endl;
    return std::nullopt;
  }
  KVT::ptree data;
  KVT::writeChild<std::string>(data, "Destination", destination);
  KVT::writeChild<std::string>(data, "TilePath", i3sNodePathText(leaf->relativePath()));
  if (leaf->parent) {
    const KVT::Box3& box = leaf->parent->box;
    KVT::writeChild<double>(data, "TileParentRegion.Box3D.xMin", box.xmin());
    KVT::writeChild<double>(data, "TileParentRegion.Box3D.yMin", box.ymin());
    KVT::writeChild<double>(data, "TileParentRegion.Box3D.zMin", box.zmin());
    KVT::writeChild<double>(data, "TileParentRegion.Box3D.xMax", box.xmax());
    KVT::writeChild<double>(data, "TileParentRegion.Box3D.yMax", box.ymax());
    KVT::writeChild<double>(data, "TileParentRegion.Box3D.zMax", box.zmax());
  }
  return data;
}

}  // namespace lvx::i3s
