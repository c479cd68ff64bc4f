#include "kernel/production/drivers/mesh_drivers.h"

#include "kernel/production/driver_options.h"
#include "kernel/production/formats/obj_tile.h"
#include "kernel/production/formats/tile_scene.h"
#include "kernel/production/lvx_scene.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/export_tree.h"

namespace MasterKernel {

namespace {

// The tile's main file for its root node, the naming rule with `extension` for the others.
std::filesystem::path rootOrNodeFile(const TileNodeReference& node, const std::string& extension) {
  if (node.node.empty() && node.context) return node.context->tileOutputPath;
  return tileFileName(node, extension);
}

std::string tileOutputExtension(const TileNodeReference& node) {
  return node.context ? node.context->tileOutputPath.extension().string() : std::string();
}

bool resolvedFlag(const Production& production, const char* key) {
  return production.resolvedDriverOptions().get(key, false);
}

}  // namespace

// Internal

std::string Internal_productionDriver::displayName() const { return "Reference 3D model"; }

std::string Internal_productionDriver::description() const {
  return "Produce a 3D model which can be used only inside Lumivox Master, for quality control "
         "and as a cache for later productions.";
}

void Internal_productionDriver::declareOptions(KVT::ptree& tree) const {
  declareOption(tree, "TextureEnabled", "Bool", "Include texture maps");
  KVT::writeChild(tree, "TextureEnabled.Default", true);
}

bool Internal_productionDriver::hasCapability(const std::string& name) const {
  return name == "Cap_disableTexture";
}

int Internal_productionDriver::processingLevel(const Production& production) const {
  return resolvedFlag(production, "TextureEnabled") ? 2 : 1;
}

bool Internal_productionDriver::usesColorEqualization(const Production& production) const {
  return resolvedFlag(production, "TextureEnabled");
}

bool Internal_productionDriver::writeMetadata(const Production&) const { return true; }

std::filesystem::path Internal_productionDriver::tileFileName(const TileNodeReference& node) const {
  return MasterKernel::tileFileName(node, tileOutputExtension(node));
}

bool Internal_productionDriver::produceTile(const KVT::TileModel&) const { return true; }

// LVX

std::string LVX_productionDriver::displayName() const { return "Lumivox LVX format"; }

std::string LVX_productionDriver::description() const {
  return "Lumivox's native format, with dynamic level-of-detail and paging.";
}

void LVX_productionDriver::declareOptions(KVT::ptree& tree) const {
  declareUntexturedOptions(tree);
  declareTextureOptions(tree);
  declareSrsOptions(tree);
  declareLodSizeOption(tree);
  // The viewer pages adaptive trees only.
  declareOption(tree, "LODType", "String", "Type of level of detail");
  tree.get_child("LODType").add_child("Item", makeOptionItem(std::string("None"), "None"));
  tree.get_child("LODType").add_child("Item",
                                      makeOptionItem(std::string("Adaptive"), "Adaptive tree"));
  KVT::writeChild(tree, "LODType.Default", std::string("Adaptive"));
}

bool LVX_productionDriver::hasCapability(const std::string& name) const {
  return hasTiledMeshCapability(name);
}

bool LVX_productionDriver::isOutputExtension(const std::string& extension) const {
  return extension == "lvx" || extension == "kvt";
}

std::filesystem::path LVX_productionDriver::sceneFileName(const Production& production) const {
  return MasterKernel::sceneFileName(production.destination(), production.name());
}

bool LVX_productionDriver::finalize(const Production& production) const {
  const std::optional<std::string> payload =
      lvxScenePayload(tileNames(production), production.resolvedDriverOptions(),
                      reconstructionFrame(production).georeferenced);
  return payload && writeLvxScene(production.destination(), production.name(), *payload);
}

std::filesystem::path LVX_productionDriver::tileFileName(const TileNodeReference& node) const {
  return rootOrNodeFile(node, ".kvt");
}

bool LVX_productionDriver::produceTile(const KVT::TileModel& model) const {
  return KVT::writeTileScene(model);
}

// OSGB

std::string OSGB_productionDriver::displayName() const { return "OpenSceneGraph binary (OSGB)"; }

std::string OSGB_productionDriver::description() const {
  return "The native format of the open source OpenSceneGraph library, with dynamic "
         "level-of-detail and paging.";
}

void OSGB_productionDriver::declareOptions(KVT::ptree& tree) const {
  declareUntexturedOptions(tree);
  declareTextureOptions(tree);
  declareLodTypeOption(tree);
  declareSrsOptions(tree);
}

bool OSGB_productionDriver::hasCapability(const std::string& name) const {
  return hasTiledMeshCapability(name);
}

bool OSGB_productionDriver::isOutputExtension(const std::string& extension) const {
  return extension == "osgb";
}

std::filesystem::path OSGB_productionDriver::tileFileName(const TileNodeReference& node) const {
  return rootOrNodeFile(node, tileOutputExtension(node));
}

bool OSGB_productionDriver::produceTile(const KVT::TileModel& model) const {
  return KVT::writeTileScene(model);
}

// OBJ

std::string OBJ_productionDriver::displayName() const { return "OBJ wavefront format"; }

std::string OBJ_productionDriver::description() const { return "A portable 3D format."; }

void OBJ_productionDriver::declareOptions(KVT::ptree& tree) const {
  declareUntexturedOptions(tree);
  declareLodTypeOption(tree);
  tree.put("LODType.Default", "None");  // the one value set in place
  declareTextureOptions(tree);
  declareTouchupOption(tree);
  declareSrsOptions(tree);
  declareOption(tree, "DoublePrecision", "Bool", "Double precision");
  KVT::writeChild(tree, "DoublePrecision.Default", false);
}

bool OBJ_productionDriver::hasCapability(const std::string& name) const {
  return name == "Cap_touchup" || hasTiledMeshCapability(name);
}

bool OBJ_productionDriver::isOutputExtension(const std::string& extension) const {
  return extension == "obj" || extension == "mtl" || extension == "jpg";
}

std::filesystem::path OBJ_productionDriver::tileFileName(const TileNodeReference& node) const {
  return MasterKernel::tileFileName(node, tileOutputExtension(node));
}

bool OBJ_productionDriver::produceTile(const KVT::TileModel& model) const {
  return KVT::writeObjTile(model);
}

// LODTreeExport

std::string LODTreeExport_productionDriver::displayName() const { return "LOD tree export"; }

std::string LODTreeExport_productionDriver::description() const {
  return "LOD tree exchange format, based on XML files and 3D models in Collada format.";
}

void LODTreeExport_productionDriver::declareOptions(KVT::ptree& tree) const {
  declareUntexturedOptions(tree);
  declareTextureOptions(tree);
  declareLodTypeOption(tree);
  declareOption(tree, "SRS", "String", "Spatial Reference System");
  KVT::writeChild(tree, "SRS.Default", std::string("EPSG:4326"));
}

bool LODTreeExport_productionDriver::hasCapability(const std::string& name) const {
  return hasTiledMeshCapability(name);
}

bool LODTreeExport_productionDriver::isOutputExtension(const std::string& extension) const {
  return extension == "dae" || extension == "xml" || extension == "jpg";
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

std::filesystem::path LODTreeExport_productionDriver::tileFileName(
    const TileNodeReference& node) const {
  return rootOrNodeFile(node, tileOutputExtension(node));
}

bool LODTreeExport_productionDriver::produceTile(const KVT::TileModel& model) const {
  return KVT::writeTileScene(model);
}

// LAS

std::string LAS_productionDriver::displayName() const { return "ASPRS LASer (LAS)"; }

std::string LAS_productionDriver::description() const {
  return "Public file format for interchange of 3-dimensional point cloud data.";
}

void LAS_productionDriver::declareOptions(KVT::ptree& tree) const {
  declareUntexturedOptions(tree);
  declareOption(tree, "SRS", "String", "Spatial Reference System");
  KVT::writeChild(tree, "SRS.Default", std::string());
  declareOption(tree, "PointSamplingUnit", "String", "Point sampling unit");
  KVT::writeChild(tree, "PointSamplingUnit.Default", std::string("pixel"));
  declareOption(tree, "PointSamplingDistance", "Double", "Point sampling distance");
  KVT::writeChild(tree, "PointSamplingDistance.Default", 1.0);
}

bool LAS_productionDriver::hasCapability(const std::string& name) const {
  return name == "Cap_SRS";
}

bool LAS_productionDriver::isOutputExtension(const std::string& extension) const {
  return extension == "las";
}

}  // namespace MasterKernel
