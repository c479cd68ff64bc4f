#include "kernel/production/drivers/ortho_dsm_driver.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>

#include "core/path_utils.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/driver_options.h"
#include "kernel/production/output_naming.h"
#include "kernel/production/polygon_regions.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/file_utilities.h"
#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"

namespace MasterKernel {

namespace {

void declareValue(KVT::ptree& tree, const std::string& option, const std::string& type,
                  const std::string& name, const std::string& value) {
  declareOption(tree, option, type, name);
  KVT::writeChild(tree, option + ".Default", value);
}

void appendItems(KVT::ptree& tree, const std::string& option,
                 std::initializer_list<std::pair<const char*, const char*>> items) {
  for (const auto& [value, name] : items)
    tree.get_child(option).add_child("Item", makeOptionItem(std::string(value), name));
}

std::string lowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

KVT::ptree OrthoDSM_productionDriver::proposedExtent(const Production& production) const {
  KVT::ptree options = production.resolvedDriverOptions();
  resolveOptions(options, production);
  const std::string targetSrs = options.get("SRS", std::string());
  Reconstruction* reconstruction = production.parentReconstruction();
  if (!reconstruction) return {};
  KVT::SRSTransformation transformation;  // the identity
  KVT::SRS source, target;
  if (reconstruction->isGeoreferenced() && source.setDefinition(reconstruction->srs()) &&
      target.setDefinition(targetSrs))
    transformation.set(source, target);
  Extent2d extent;
  for (int i = 0; i < reconstruction->tileCount(); ++i) {
    const OptionalBox box = reconstruction->tile(i).box();
    for (int k = 0; k < 8; ++k) {
      const std::optional<KVT::Vec3> corner = box.corner(k);
      if (!corner) break;  // an incomplete box adds nothing
      const std::optional<KVT::Vec3> p = transformation.transform(*corner);
      if (!p) {
        // Keeping the corner would mix the tiles' coordinates with the target system's.
        std::cerr << "Warning: A corner of tile " << reconstruction->tile(i).name()
                  << " cannot be transformed into " << targetSrs << ": no extent is proposed"
                  << std::endl;
        return {};
      }
      extent.xMin = extent.xMin ? std::min(*extent.xMin, (*p)[0]) : (*p)[0];
      extent.xMax = extent.xMax ? std::max(*extent.xMax, (*p)[0]) : (*p)[0];
      extent.yMin = extent.yMin ? std::min(*extent.yMin, (*p)[1]) : (*p)[1];
      extent.yMax = extent.yMax ? std::max(*extent.yMax, (*p)[1]) : (*p)[1];
    }
  }
  std::vector<Polygon2d> polygons;
  KVT::ptree value;
  if (setPolygonsFromExtent(polygons, extent)) writePolygon2dList(value, polygons);
  return value;
}

std::string OrthoDSM_productionDriver::description() const {
  return "Raster format interoperable with 2D GIS.";
}

void OrthoDSM_productionDriver::declareOptions(KVT::ptree& tree) const {
  declareValue(tree, "SRS", "String", "Spatial Reference System", "");
  declareOption(tree, "SamplingDistance", "Double", "Sampling distance");
  KVT::writeChild(tree, "SamplingDistance.Default", 0.1);
  declareValue(tree, "Extent", "MultiPolygon2d", "Extent", "");
  declareValue(tree, "ProjectionMode", "String", "Projection type", "HighestPoint");
  appendItems(tree, "ProjectionMode",
              {{"HighestPoint", "Highest point"}, {"LowestPoint", "Lowest point"}});
  declareOption(tree, "MaxImagePartDimension", "Int", "Maximum image part dimension (px)");
  KVT::writeChild(tree, "MaxImagePartDimension.Default", 4096);

  declareOption(tree, "Orthophoto", "Group", "Orthophoto");
  declareOption(tree, "Orthophoto.Enabled", "Bool", "Enabled");
  KVT::writeChild(tree, "Orthophoto.Enabled.Default", true);
  declareValue(tree, "Orthophoto.Format", "String", "Format", "GeoTIFF");
  appendItems(tree, "Orthophoto.Format", {{"GeoTIFF", "TIFF/GeoTIFF"}, {"JPEG", "JPEG"}});
  declareValue(tree, "Orthophoto.NoDataValue", "String", "NoData value", "0 0 0");
  declareValue(tree, "Orthophoto.ColorSource", "String", "Color source", "OptimizedComputation");
  appendItems(tree, "Orthophoto.ColorSource",
              {{"OptimizedComputation", "Optimized computation"},
               {"Reference3dModelTexture", "Reference 3D model texture"}});

  declareOption(tree, "DSM", "Group", "DSM");
  declareOption(tree, "DSM.Enabled", "Bool", "Enabled");
  KVT::writeChild(tree, "DSM.Enabled.Default", true);
  declareValue(tree, "DSM.Format", "String", "Format", "GeoTIFF");
  appendItems(tree, "DSM.Format",
              {{"GeoTIFF", "TIFF/GeoTIFF"}, {"XYZ", "XYZ"}, {"ASC", "ESRI ASCII raster/ASC"}});
  declareOption(tree, "DSM.NoDataValue", "Double", "NoData value");
  KVT::writeChild(tree, "DSM.NoDataValue.Default", -9999);
}

KVT::ptree OrthoDSM_productionDriver::defaultOptionValue(const std::string& name,
                                                         const Production& production) const {
  if (name == "Extent") return proposedExtent(production);
  if (name == "SamplingDistance") {
    KVT::ptree options = production.resolvedDriverOptions();
    resolveOptions(options, production);
    const Reconstruction* reconstruction = production.parentReconstruction();
    KVT::SRSTransformation transformation;
    const std::string targetSrs = options.get("SRS", std::string());
    KVT::SRS internal, target;
    // Without a target (a reconstruction not on the globe) the ground units are the tiles' own.
    if (reconstruction && !targetSrs.empty() && !reconstruction->internalSRS().empty() &&
        internal.setDefinition(reconstruction->internalSRS()) && target.setDefinition(targetSrs))
      transformation.set(internal, target);  // an unusable one scales by 1
    double minimum = 0, median = 0, maximum = 0;
    if (reconstruction && reconstruction->parentBlock())
      reconstruction->parentBlock()->resolutions(minimum, median, maximum);
    const double scale = transformation.scaleX(KVT::Vec3{0, 0, 0});
    KVT::ptree holder;
    KVT::writeChild(holder, "Value", KVT::roundToSignificantDigits(median * scale, 2));
    return holder.get_child("Value");
  }
  return ProductionDriver_private::defaultOptionValue(name, production);
}

bool OrthoDSM_productionDriver::hasCapability(const std::string& name) const {
  return name == "Cap_SRS";
}

std::filesystem::path OrthoDSM_productionDriver::outputSubDirectory(
    const std::filesystem::path& outputDirectory, const std::string&) const {
  return outputDirectory;
}

std::filesystem::path OrthoDSM_productionDriver::tileOutputPath(const std::filesystem::path&,
                                                                const std::string&) const {
  return {};
}

int OrthoDSM_productionDriver::processingLevel(const Production& production) const {
  const KVT::ptree options = production.resolvedDriverOptions();
  if (!options.get("Orthophoto.Enabled", false)) return 1;
  return options.get("Orthophoto.ColorSource", std::string()) == "Reference3dModelTexture" ? 2 : 1;
}

bool OrthoDSM_productionDriver::usesColorEqualization(const Production& production) const {
  const KVT::ptree options = production.resolvedDriverOptions();
  return options.get("Orthophoto.Enabled", false) &&
         options.get("Orthophoto.ColorSource", std::string()) == "OptimizedComputation";
}

bool OrthoDSM_productionDriver::tileOutputFiles(const std::filesystem::path& directory,
                                                const std::string& jobName,
                                                std::vector<std::filesystem::path>& files) const {
  // Every job shares the directory: a name matched anywhere in a stem would take "Tile_10"'s
  // rasters for "Tile_1"'s, and an empty one every raster there.
  if (jobName.empty()) return true;
  const std::string name = lowerCase(jobName);
  return listOutputFiles(
      directory,
      [&](const std::filesystem::path& file) {
        if (!isOutputExtension(KVT::lowerCaseExtension(file))) return false;
        const std::string stem = lowerCase(file.stem().string());
        if (stem.compare(0, name.size(), name) != 0) return false;
        return stem.size() == name.size() || stem[name.size()] == '_' || stem[name.size()] == '.';
      },
      files);
}

void OrthoDSM_productionDriver::tileReset(const Production& production, const InternalTile& tile,
                                          int resetFlags) const {
  if (!(resetFlags & 2)) return;
  const std::filesystem::path folder = production.directory();
  // A tile name that is not one component would name something outside the working folder.
  if (folder.empty() || !isPathComponent(tile.name())) return;
  KVT::renameToTrash(folder / tile.name());  // a missing entry is no error
}

bool OrthoDSM_productionDriver::allowsSubmissionWithoutJobs(const Production&) const {
  return false;
}

bool OrthoDSM_productionDriver::isOutputExtension(const std::string& extension) const {
  static const char* const extensions[] = {"tif", "tfw", "xyz", "asc", "jpg", "wld"};
  return std::find(std::begin(extensions), std::end(extensions), extension) != std::end(extensions);
}

}  // namespace MasterKernel
