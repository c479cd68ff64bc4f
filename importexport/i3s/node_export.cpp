#include "importexport/i3s/node_export.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <iostream>
#include <limits>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "importexport/i3s/geometry.h"
#include "importexport/i3s/node_index.h"
#include "importexport/i3s/post_documents.h"
#include "kernel/production/formats/tile_model.h"

namespace lvx::i3s {

namespace {

// The node path in double quotes, a quote or an ampersand inside it preceded by "&".
std::string quotedNodePath(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '&') quoted += '&';
    quoted += c;
  }
  return quoted + '"';
}

// The six bounds of "AdditionalData.TileParentRegion.Box3D", when all are numbers.
std::optional<KVT::Box3> parentRegionBox(const KVT::ptree& options) {
  double bounds[6];
  const char* keys[6] = {"xMin", "yMin", "zMin", "xMax", "yMax", "zMax"};
  for (int i = 0; i < 6; ++i) {
    const auto text = options.get_optional<std::string>(
        std::string("AdditionalData.TileParentRegion.Box3D.") + keys[i]);
    const std::optional<double> value = text ? KVT::valueFromText<double>(*text) : std::nullopt;
    if (!value || !std::isfinite(*value)) return std::nullopt;
    bounds[i] = *value;
  }
  return KVT::makeBox3(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
}

// The sphere of the vertices' box: its centre carried into WGS84, its radius in mesh units.
I3SSphere meshSphere(const KVT::Mesh& mesh, const KVT::SRSTransformation& toWgs84) {
  KVT::Vec3 low{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                std::numeric_limits<double>::max()};
  KVT::Vec3 high{-low[0], -low[1], -low[2]};
  for (const KVT::Vec3& p : mesh.positions)
    for (int i = 0; i < 3; ++i) {
      low[i] = std::min(low[i], p[i]);
      high[i] = std::max(high[i], p[i]);
    }
  return boundingSphere(KVT::makeBox3(low[0], low[1], low[2], high[0], high[1], high[2]), toWgs84);
}

std::string isoTime(const boost::posix_time::ptime& time) {
  return boost::posix_time::to_iso_extended_string(time);
}

}  // namespace

I3SNodeTransformations::I3SNodeTransformations() = default;
I3SNodeTransformations::~I3SNodeTransformations() = default;

const KVT::SRSTransformation* I3SNodeTransformations::get(const std::string& source,
                                                          const std::string& target) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<KVT::SRSTransformation>& found = built_[{source, target}];
  if (found) return found.get();
  const KVT::SRS& wgs84 = KVT::wgs84SRS();
  KVT::SRS sourceSystem, targetSystem;
  auto transformation = std::make_unique<KVT::SRSTransformation>();
  if ((source != wgs84.definition && !sourceSystem.setDefinition(source)) ||
      (target != wgs84.definition && !targetSystem.setDefinition(target)) ||
      !transformation->set(source == wgs84.definition ? wgs84 : sourceSystem,
                           target == wgs84.definition ? wgs84 : targetSystem)) {
    built_.erase({source, target});
    std::cerr << "Error: no transformation from " << source << " to " << target
              << " for the scene layer node." << std::endl;
    return nullptr;
  }
  found = std::move(transformation);
  return found.get();
}

std::filesystem::path i3sTileFileName(const std::string& nodeIdentifier) {
  const std::filesystem::path path = i3sNodePath(nodeIdentifier);
  std::cout << "Node path created: " << path.string() << std::endl;
  return path;
}

bool writeI3STileNode(const KVT::TileModel& model, I3SNodeTransformations& transformations,
                      const StoreClientOptions& storeOptions) {
  const KVT::ptree& options = model.options.driverOptions;
  const KVT::LODNode& node = model.node;
  const std::string layerName = i3sLayerName();

  const auto tilePathText = options.get_optional<std::string>("AdditionalData.TilePath");
  const std::optional<I3SNodePath> tilePath =
      tilePathText ? parseI3SNodePath(*tilePathText) : std::nullopt;
  if (!tilePath) {
    std::cerr << "Error: the job gives no valid \"TilePath\" for its scene layer node."
              << std::endl;
    return false;
  }
  const std::string url = options.get("AdditionalData.Destination", std::string());
  if (url.empty()) {
    std::cerr << "Error: the job gives no \"Destination\" for its scene layer." << std::endl;
    return false;
  }
  const std::optional<I3SNodePath> relative = i3sNodePathOf(node);
  if (!relative) {
    std::cerr << "Error: the node path " << node.outputPath.string()
              << " is no list of child numbers." << std::endl;
    return false;
  }
  I3SNodePath nodePath = *tilePath;
  nodePath.insert(nodePath.end(), relative->begin(), relative->end());
  const I3SNodeIdAndLevel idAndLevel = i3sNodeIdAndLevel(nodePath);
  if (!idAndLevel.id) return false;
  const std::int64_t id = *idAndLevel.id;
  std::cout << "Writing node " << quotedNodePath(i3sNodePathText(nodePath)) << " (id: " << id
            << ", level: " << idAndLevel.level << ")..." << std::endl;

  // The mesh's system (the source of the frame), and the regions' (the same unless the region
  // says otherwise).
  const KVT::SRSTransformation& frameTransformation = model.frame.transformation();
  const std::string meshSystem = frameTransformation.sourceDefinition();
  const std::string regionSystem =
      node.region.toTarget() ? node.region.toTarget()->sourceDefinition() : meshSystem;
  const std::string& wgs84 = KVT::wgs84SRS().definition;
  const KVT::SRSTransformation* meshToWgs84Built = transformations.get(meshSystem, wgs84);
  const KVT::SRSTransformation* regionToWgs84Built = transformations.get(regionSystem, wgs84);
  const KVT::SRSTransformation* wgs84ToMeshBuilt = transformations.get(wgs84, meshSystem);
  if (!meshToWgs84Built || !regionToWgs84Built || !wgs84ToMeshBuilt) return false;
  const KVT::SRSTransformation& meshToWgs84 = *meshToWgs84Built;
  const KVT::SRSTransformation& regionToWgs84 = *regionToWgs84Built;
  const KVT::SRSTransformation& wgs84ToMesh = *wgs84ToMeshBuilt;
  kernel::I3SNodeFrame frame(model.frame.sharedTransformation());

  KVT::Mesh mesh;
  if (!model.toMesh(mesh)) {
    std::cerr << "Error: the tile model of node " << id << " cannot be made a mesh." << std::endl;
    return false;
  }
  if (mesh.uvs.empty()) std::cout << "untextured mesh" << std::endl;
  std::cout << "Nb faces: " << mesh.faces.size() << std::endl
            << "Nb vertices: " << mesh.positions.size() << std::endl
            << "Nb UV: " << mesh.uvs.size() << std::endl;

  const std::optional<I3SNodeReference> own =
      i3sTileNodeReference(*tilePath, regionToWgs84, node, "");
  if (!own) {
    std::cerr << "Error: node " << id << " has no 3D box." << std::endl;
    return false;
  }
  I3SSphere mbs = own->mbs;
  if (options.get("LODType", std::string("None")) == "None" && !mesh.positions.empty())
    mbs = meshSphere(mesh, meshToWgs84);

  I3SNodeIndexRecord record;
  record.id = id;
  record.level = idAndLevel.level;
  record.mbs = mbs;
  record.precision = mbs[3] > 0 ? levelScale(idAndLevel.level) / (2 * mbs[3]) : 0.0;
  const boost::posix_time::ptime now = boost::posix_time::second_clock::universal_time();
  record.created = isoTime(now);
  record.expires = isoTime(now + boost::gregorian::days(366));

  if (!nodePath.empty()) {
    if (node.parent) {
      record.parentNode = i3sTileNodeReference(*tilePath, regionToWgs84, *node.parent, "");
    } else {
      record.parentNode =
          i3sNodeReferenceFromPath(I3SNodePath(tilePath->begin(), tilePath->end() - 1));
      const std::optional<KVT::Box3> parentBox = parentRegionBox(options);
      if (record.parentNode && parentBox)
        record.parentNode->mbs = boundingSphere(*parentBox, regionToWgs84);
    }
    if (!record.parentNode) return false;
  }
  std::vector<std::int64_t> childIds;
  for (const auto& child : node.children) {
    std::optional<I3SNodeReference> reference =
        i3sTileNodeReference(*tilePath, regionToWgs84, *child, "");
    if (!reference) return false;
    childIds.push_back(reference->id);
    record.children.push_back(std::move(*reference));
  }
  std::vector<const KVT::LODNode*> neighbours;
  collectTileNodeNeighbours(neighbours, node.root(), node);
  for (const KVT::LODNode* neighbour : neighbours) {
    std::optional<I3SNodeReference> reference =
        i3sTileNodeReference(*tilePath, regionToWgs84, *neighbour, "");
    if (!reference) return false;
    record.neighbors.push_back(std::move(*reference));
  }

  createStoreDatabase(url, storeOptions);  // there already, unless the tile comes first
  if (mesh.positions.empty()) {
    std::cout << "Node " << id << " has no vertices: its node index is written without resources."
              << std::endl;
    return postI3SNodeIndex(url, record, storeOptions);
  }

  // Vertices are written relative to the node's centre, in the layer's system.
  frame.setOrigin(frame.map(wgs84ToMesh.transformOrKeep({mbs[0], mbs[1], mbs[2]})));
  I3SAttachmentRegistry registry;
  registry.nodeId = id;
  I3SSharedResourceRecord shared;
  shared.nodeId = id;
  I3SFeatureDataRecord features;
  features.index = 0;
  features.nodeId = id;
  I3SFeature feature;
  feature.id = id;
  feature.layer = layerName;
  if (!buildI3SGeometry(mesh, frame, feature, shared, registry)) return false;
  features.features.push_back(std::move(feature));

  for (const auto& [key, attachment] : registry.attachments) {
    if (key.find("_geometries_") != std::string::npos)
      record.geometryData.emplace_back("./geometries/" + attachment.name, "");
    if (key.find("_textures_") != std::string::npos)
      record.textureData.emplace_back("./textures/" + attachment.name, "");
  }
  record.sharedResource = I3SResourceReference("./shared", "");
  I3SFeatureReference featureReference;
  featureReference.id = id;
  featureReference.mbs = mbs;
  featureReference.lodChildren = childIds;
  if (id != 0) featureReference.rootFeature = 0;
  record.features.push_back(featureReference);
  record.featureData.emplace_back("./features/" + std::to_string(features.index), layerName);

  return postI3SSharedResources(url, shared, storeOptions) &&
         postI3SResources(url, registry, storeOptions) &&
         postI3SFeatureData(url, features, storeOptions) &&
         postI3SNodeIndex(url, record, storeOptions);
}

}  // namespace lvx::i3s
