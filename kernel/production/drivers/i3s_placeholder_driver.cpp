/*
 * Presents ESRI i3s as a production format with a name, a description and options, but exports
 * nothing. Asking for a tile or for the final step prints one shared error line and returns false.
 */
#include "kernel/production/drivers/i3s_placeholder_driver.h"

#include <iostream>

#include "kernel/production/driver_options.h"

namespace MasterKernel {

namespace {

void reportUnavailable() {
  std::cerr << "Error: This program cannot export ESRI i3s scene layers" << std::endl;
}

}  // namespace

std::string I3SPlaceholder_productionDriver::displayName() const {
  return "ESRI i3s scene database";
}

std::string I3SPlaceholder_productionDriver::description() const {
  return "ESRI Indexed 3d Scene Format for ArcGIS Scene Service.";
}

// SRS is declared here directly and not through declareSrsOptions, which gives it a fixed default
// and leaves SRSOrigin out. proposedSrs therefore prefers EPSG:4326 to the internal frame for a
// georeferenced reconstruction.
void I3SPlaceholder_productionDriver::declareOptions(KVT::ptree& tree) const {
  declareUntexturedOptions(tree);
  declareTextureOptions(tree);
  declareLodTypeOption(tree);
  declareOption(tree, "SRS", "String", "Spatial Reference System");
  KVT::writeChild(tree, "SRS.Default", std::string("EPSG:4326"));
  declareOption(tree, "VertexNormal", "Bool", "Normals");
  KVT::writeChild(tree, "VertexNormal.Default", true);
}

bool I3SPlaceholder_productionDriver::hasCapability(const std::string& name) const {
  return hasTiledMeshCapability(name);
}

// Succeeds without writing, so the error comes from producing a tile or finalizing and not from
// this step.
bool I3SPlaceholder_productionDriver::writeMetadata(const Production&) const { return true; }

bool I3SPlaceholder_productionDriver::finalize(const Production&) const {
  reportUnavailable();
  return false;
}

// Gives an empty path for every node, as no tile file is written.
std::filesystem::path I3SPlaceholder_productionDriver::tileFileName(
    const TileNodeReference&) const {
  return {};
}

bool I3SPlaceholder_productionDriver::produceTile(const KVT::TileModel&) const {
  reportUnavailable();
  return false;
}

}  // namespace MasterKernel
