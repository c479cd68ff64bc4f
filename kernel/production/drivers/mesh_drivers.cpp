#include "kernel/production/drivers/mesh_drivers.h"

#include <stdexcept>

#include "kernel/production/driver_options.h"
#include "kernel/production/formats/obj_tile.h"
#include "kernel/production/formats/tile_scene.h"
#include "kernel/production/lvx_scene.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/export_tree.h"

namespace MasterKernel {

namespace {

std::string tileOutputExtension(const TileNodeReference& node) {
  return node.context ? node.context->tileOutputPath.extension().string() : std::string();
}

bool resolvedFlag(const Production& production, const char* key) {
  return production.resolvedDriverOptions().get(key, false);
}

void declareSrsOption(KVT::ptree& tree, const std::string& defaultSrs) {
  declareOption(tree, "SRS", "String", "Spatial Reference System");
  KVT::writeChild(tree, "SRS.Default", defaultSrs);
}

const FormatDriverRow kRows[] = {
    {"Internal",
     "Reference 3D model",
     "Produce a 3D model which can be used only inside Lumivox Master, for quality control and "
     "as a cache for later productions.",
     1,
     [](KVT::ptree& tree) {
       declareOption(tree, "TextureEnabled", "Bool", "Include texture maps");
       KVT::writeChild(tree, "TextureEnabled.Default", true);
     },
     [](const std::string& name) { return name == "Cap_disableTexture"; },
     {},
     NodeFileNaming::TileExtension,
     [](const KVT::TileModel&) { return true; },
     nullptr},
    {"LVX",
     "Lumivox LVX format",
     "Lumivox's native format, with dynamic level-of-detail and paging.",
     1,
     [](KVT::ptree& tree) {
       declareUntexturedOptions(tree);
       declareTextureOptions(tree);
       declareSrsOptions(tree);
       declareLodSizeOption(tree);
       // The viewer pages adaptive trees only.
       declareOption(tree, "LODType", "String", "Type of level of detail");
       tree.get_child("LODType").add_child("Item", makeOptionItem(std::string("None"), "None"));
       tree.get_child("LODType").add_child(
           "Item", makeOptionItem(std::string("Adaptive"), "Adaptive tree"));
       KVT::writeChild(tree, "LODType.Default", std::string("Adaptive"));
     },
     hasTiledMeshCapability,
     {"lvx", "kvt"},
     NodeFileNaming::RootThenKvt,
     KVT::writeTileScene,
     KVT::writeTileScenes},
    {"OSGB",
     "OpenSceneGraph binary (OSGB)",
     "The native format of the open source OpenSceneGraph library, with dynamic level-of-detail "
     "and paging.",
     1,
     [](KVT::ptree& tree) {
       declareUntexturedOptions(tree);
       declareTextureOptions(tree);
       declareLodTypeOption(tree);
       declareSrsOptions(tree);
     },
     hasTiledMeshCapability,
     {"osgb"},
     NodeFileNaming::RootThenTileExtension,
     KVT::writeTileScene,
     KVT::writeTileScenes},
    {"OBJ",
     "OBJ wavefront format",
     "A portable 3D format.",
     1,
     [](KVT::ptree& tree) {
       declareUntexturedOptions(tree);
       declareLodTypeOption(tree);
       tree.put("LODType.Default", "None");  // the one value set in place
       declareTextureOptions(tree);
       declareTouchupOption(tree);
       declareSrsOptions(tree);
       declareOption(tree, "DoublePrecision", "Bool", "Double precision");
       KVT::writeChild(tree, "DoublePrecision.Default", false);
     },
     [](const std::string& name) { return name == "Cap_touchup" || hasTiledMeshCapability(name); },
     {"obj", "mtl", "jpg"},
     NodeFileNaming::TileExtension,
     KVT::writeObjTile,
     nullptr},
    {"LODTreeExport",
     "LOD tree export",
     "LOD tree exchange format, based on XML files and 3D models in Collada format.",
     1,
     [](KVT::ptree& tree) {
       declareUntexturedOptions(tree);
       declareTextureOptions(tree);
       declareLodTypeOption(tree);
       declareSrsOption(tree, "EPSG:4326");
     },
     hasTiledMeshCapability,
     {"dae", "xml", "jpg"},
     NodeFileNaming::RootThenTileExtension,
     KVT::writeTileScene,
     KVT::writeTileScenes},
    {"LAS",
     "ASPRS LASer (LAS)",
     "Public file format for interchange of 3-dimensional point cloud data.",
     0,
     [](KVT::ptree& tree) {
       declareUntexturedOptions(tree);
       declareSrsOption(tree, std::string());
       declareOption(tree, "PointSamplingUnit", "String", "Point sampling unit");
       KVT::writeChild(tree, "PointSamplingUnit.Default", std::string("pixel"));
       declareOption(tree, "PointSamplingDistance", "Double", "Point sampling distance");
       KVT::writeChild(tree, "PointSamplingDistance.Default", 1.0);
     },
     [](const std::string& name) { return name == "Cap_SRS"; },
     {"las"},
     NodeFileNaming::TileExtension,
     nullptr,
     nullptr},
};

}  // namespace

const FormatDriverRow& formatDriverRow(const std::string& key) {
  for (const FormatDriverRow& row : kRows)
    if (key == row.key) return row;
  throw std::out_of_range("no format driver row " + key);
}

std::filesystem::path MeshRowDriver::tileFileName(const TileNodeReference& node) const {
  const bool root = node.node.empty() && node.context;
  switch (row_.naming) {
    case NodeFileNaming::RootThenKvt:
      return root ? node.context->tileOutputPath : MasterKernel::tileFileName(node, ".kvt");
    case NodeFileNaming::RootThenTileExtension:
      if (root) return node.context->tileOutputPath;
      break;
    case NodeFileNaming::TileExtension:
      break;
  }
  return MasterKernel::tileFileName(node, tileOutputExtension(node));
}

std::size_t MeshRowDriver::produceTiles(const std::vector<const KVT::TileModel*>& models) const {
  return row_.produceTiles ? row_.produceTiles(models) : MeshProductionDriver::produceTiles(models);
}

int Internal_productionDriver::processingLevel(const Production& production) const {
  return resolvedFlag(production, "TextureEnabled") ? 2 : 1;
}

bool Internal_productionDriver::usesColorEqualization(const Production& production) const {
  return resolvedFlag(production, "TextureEnabled");
}

bool Internal_productionDriver::writeMetadata(const Production&) const { return true; }

std::filesystem::path LVX_productionDriver::sceneFileName(const Production& production) const {
  return MasterKernel::sceneFileName(production.destination(), production.name());
}

bool LVX_productionDriver::finalize(const Production& production) const {
  const std::optional<std::string> payload =
      lvxScenePayload(tileNames(production), production.resolvedDriverOptions(),
                      reconstructionFrame(production).georeferenced);
  return payload && writeLvxScene(production.destination(), production.name(), *payload);
}

bool LODTreeExport_productionDriver::writeMetadata(const Production& production) const {
  return writeLodTreeExportMetadata(production.destination(), production.resolvedDriverOptions(),
                                    reconstructionFrame(production));
}

bool LODTreeExport_productionDriver::finalize(const Production& production) const {
  return runLodTreeExport(KVT::ExportTree, production.destination(), production.directory(),
                          tileNames(production), production.resolvedDriverOptions(),
                          reconstructionFrame(production));
}

}  // namespace MasterKernel
