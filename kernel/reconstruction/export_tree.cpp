/*
 * Turns directories of osgb tiles into a tree of exported models described by XML. ExportTree
 * reads the command line into the stage's options and hands them to ExportTreeStage::run, which
 * can also be called directly. The run settles the input's origin first, from the metadata or the
 * options, converts it to the output system if there is one, and then collects the tile
 * directories and exports each in turn. One context passes through all tiles, carrying the
 * settings in and the counts out. The root document is built in memory during the loop and saved
 * after it.
 */
#include "kernel/reconstruction/export_tree.h"

#include <osg/ApplicationUsage>
#include <osg/ArgumentParser>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>

#include "core/application.h"
#include "core/path_utils.h"
#include "geodesy/gdal_data.h"
#include "geodesy/number_scan.h"
#include "kernel/production/formats/collada_writer.h"
#include "kernel/production/formats/model_metadata.h"
#include "kernel/reconstruction/library_messages.h"
#include "kernel/reconstruction/lod_tree_export.h"
#include "ogr_spatialref.h"

namespace KVT {
namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

// The comparison is case-sensitive, and any text may follow "Tile_", so "Tile_" itself also counts
// as a tile name.
bool isTileName(const std::string& name) {
  return name == "Tile" || name == "Model" || name.rfind("Tile_", 0) == 0;
}

// The text after the last "/" or "\", once trailing separators are dropped.
std::string lastComponent(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  // Both separators count on every platform: "data/Tile_1/" and "data\Tile_1" give "Tile_1". A
  // lone "/" is not stripped above and gives an empty name.
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

using Settings = ExportTreeStage::Options;

// "ENU:lat,lon[,height]" in the C form; the number of values read (0 when the text is not so).
int parseENU(const std::string& text, double& latitude, double& longitude, double& height) {
  if (text.rfind("ENU:", 0) != 0) return 0;
  // Scanning starts just after the four characters of "ENU:".
  size_t pos = 4;
  double values[3];
  int read = 0;
  for (; read < 3; ++read) {
    // Each value after the first needs a comma directly before it. Reading stops at the first
    // mismatch, and the values read so far still count.
    if (read > 0) {
      if (pos >= text.size() || text[pos] != ',') break;
      ++pos;
    }
    if (!scanDouble(text, pos, values[read])) break;
  }
  // Outputs without a value in the text keep what the caller had: "ENU:48.5,2.25" returns 2 and
  // leaves the height alone.
  if (read >= 1) latitude = values[0];
  if (read >= 2) longitude = values[1];
  if (read >= 3) height = values[2];
  return read;
}

// "%lf,%lf,%lf": how many numbers lead the text.
int countOriginNumbers(const std::string& text) {
  // Follows the same comma rule as parseENU but discards the values: "10,20" gives 2 and "10;20"
  // gives 1.
  size_t pos = 0;
  double value;
  int read = 0;
  for (; read < 3; ++read) {
    if (read > 0) {
      if (pos >= text.size() || text[pos] != ',') break;
      ++pos;
    }
    if (!scanDouble(text, pos, value)) break;
  }
  return read;
}

// An OGR system from outside text, with longitude (easting) first.
std::unique_ptr<OGRSpatialReference> makeSpatialReference(const std::string& text) {
  auto srs = std::make_unique<OGRSpatialReference>();
  // Without this, EPSG:4326 would expect latitude first, while the conversion below passes
  // longitude as x.
  srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  // The limitations keep GDAL from opening files or network addresses named in the text, so it has
  // to describe the system itself.
  if (srs->SetFromUserInput(text.c_str(),
                            OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) !=
      OGRERR_NONE) {
    std::cerr << "Error: unknown projection '" << text << "'. Export is aborted." << std::endl;
    return nullptr;
  }
  return srs;
}

// The local origin in the output system, and the azimuth of east there.
bool convertToOutputSRS(const Settings& s, double localPosition[3], double& azimuth) {
  const auto output = makeSpatialReference(s.srs);
  if (!output) return false;
  const auto wgs84 = makeSpatialReference("EPSG:4326");
  if (!wgs84) return false;
  std::unique_ptr<OGRCoordinateTransformation> transformation(
      OGRCreateCoordinateTransformation(wgs84.get(), output.get()));
  if (!transformation) {
    std::cerr << "Error: could not compute projection change" << std::endl;
    return false;
  }
  // The second point lies 0.0001 degrees east of the origin at the same latitude and height.
  // Transforming both shows where east points in the output system.
  double x[2] = {s.longitude, s.longitude + 0.0001};
  double y[2] = {s.latitude, s.latitude};
  double z[2] = {s.height, s.height};
  // Coordinates are also checked for being finite, since a point outside the projection's domain
  // can come back as infinity.
  if (!transformation->Transform(2, x, y, z) || !std::isfinite(x[0]) || !std::isfinite(x[1]) ||
      !std::isfinite(y[0]) || !std::isfinite(y[1])) {
    std::cerr << "Error: could not compute projection change" << std::endl;
    return false;
  }
  // The results are stored after every check has passed, so a failure leaves the caller's values
  // alone. As an example, if the step east moves x by 10 and y by 1, the azimuth is -atan2(1, 10),
  // about -5.71 degrees.
  localPosition[0] = x[0];
  localPosition[1] = y[0];
  localPosition[2] = z[0];
  // atan2 keeps the quadrant where east points west or north-south in the output system.
  azimuth = -std::atan2(y[1] - y[0], x[1] - x[0]) * 180 / kPi;
  return true;
}

// This table feeds the help text alone; readOptions does the parsing, so a new option has to be
// added there as well.
void registerOptions(osg::ApplicationUsage& usage) {
  const struct {
    const char* option;
    const char* help;
  } options[] = {
      {"-f", "format extension for output 3D models: dae, osgb (def. 'dae')"},
      {"--srs", "output SRS (def. empty) ex. 'EPSG:2154'"},
      {"--local", "local lat lon z of the input dataset (def. 0 0 0)"},
      {"--includeOriginalModelPath",
       "include <originalModelPath> tags in the output XML tree (def. false)"},
      {"--dontWriteModels", "disable 3D model file writting (def. not set)"},
      {"--centerLeaf",
       "if set, each leaf 3D model is written according to its own center (def. not set)"},
      {"--writeOnlyTriangles", "force output primitive type to TRIANGLES (def. not set)"},
      {"--modelMetadata", "Metadata of 3D model (include input SRS definition)"},
      {"--tileXMLTree", "write each tile in a separate XML file"},
      {"--dontWriteRoot", "disable root writing (def. not set)"},
      {"--dontWriteTiles", "disable tiles writing (def. not set)"},
      {"--dontCreateTileDirs", "write all tiles in the same directory (def. not set)"},
      {"--outputDir", "output directory (def. 'exportedTree')"},
  };
  for (const auto& o : options) usage.addCommandLineOption(o.option, o.help, "");
}

// Reads the options in their fixed order; every occurrence is consumed and the last one wins.
void readOptions(osg::ArgumentParser& arguments, Settings& s) {
  // A successful read removes the option and its value from the arguments, so the loop ends once
  // no occurrence is left and needs no body.
  while (arguments.read("-f", s.format)) {
  }
  while (arguments.read("--srs", s.srs)) {
  }
  while (arguments.read("--srs_origin", s.srsOrigin)) {
    double x, y, z;
    // The numbers are parsed just to validate the text, which is kept as given. They must be
    // separated by white space, and the classic locale fixes the decimal point whatever the user's
    // locale. An error is recorded in the parser and ends the program after all options are read.
    std::istringstream in(s.srsOrigin);
    in.imbue(std::locale::classic());
    if (!(in >> x >> y >> z)) arguments.reportError("argument to `--srs_origin` is not valid");
  }
  while (arguments.read("--local", s.latitude, s.longitude, s.height)) s.localGiven = true;
  // This position and the azimuth below are used as they are unless run() computes both from a
  // geographic origin.
  while (arguments.read("--localPos", s.localPos[0], s.localPos[1], s.localPos[2])) {
  }
  while (arguments.read("--localAzimuth", s.azimuth)) {
  }
  while (arguments.read("--includeOriginalModelPath")) s.includeSourcePaths = true;
  while (arguments.read("--dontWriteModels")) s.writeModels = false;
  while (arguments.read("--centerLeaf")) s.centreLeaf = true;
  while (arguments.read("--writeOnlyTriangles")) s.writeOnlyTriangles = true;
  while (arguments.read("--modelMetadata", s.metadata)) {
  }
  while (arguments.read("--tileXMLTree")) s.tileXMLTree = true;
  while (arguments.read("--dontWriteRoot")) s.dontWriteRoot = true;
  while (arguments.read("--dontWriteTiles")) s.dontWriteTiles = true;
  while (arguments.read("--dontCreateTileDirs")) s.dontCreateTileDirs = true;
  while (arguments.read("--outputDir", s.outputDir)) {
  }
}

// Applies the metadata's input system; false (with the reason, if any) ends the run with 1.
bool applyMetadata(Settings& s) {
  ModelMetadata metadata;
  if (!metadata.loadFromFile(s.metadata, false, kModelMetadataRoot)) {
    std::cerr << "Could not load metadata." << std::endl;
    return false;
  }
  // Metadata without a system is valid and leaves the options unchanged.
  if (!metadata.SRS) return true;
  const std::string& srs = *metadata.SRS;
  if (srs.rfind("ENU:", 0) != 0) {
    std::cerr << "Unsupported SRS '" << srs << "'." << std::endl;
    return false;
  }
  // Latitude and longitude are required, the height is optional. What is read here replaces the
  // values given with --local.
  if (parseENU(srs, s.latitude, s.longitude, s.height) < 2) {
    std::cerr << "Failed to parse ENU SRS '" << srs << "'." << std::endl;
    return false;
  }
  // An origin, when there is one, must start with at least two numbers: "0,0" passes and "0" ends
  // the run.
  if (metadata.SRSOrigin && countOriginNumbers(*metadata.SRSOrigin) < 2) return false;
  // From here the metadata's origin is treated like one given with --local, so run() converts it
  // to the output system.
  s.localGiven = true;
  return true;
}

bool readable(const std::string& path) { return std::ifstream(fs::u8path(path)).good(); }

}  // namespace

// A root may be a file, a tile directory or a directory of tiles, tested in that order. The search
// goes one level deep: "data" holding Tile_1 and Tile_0 gives "data/Tile_0" and "data/Tile_1".
std::vector<std::string> collectTileDirectories(const std::vector<std::string>& roots) {
  std::vector<std::string> directories;
  for (const std::string& root : roots) {
    std::error_code error;
    const fs::path path = fs::u8path(root);
    // The overload with an error code returns false for a missing path instead of throwing, so
    // such a root goes on to the next tests.
    if (fs::is_regular_file(path, error)) {
      if (!readable(root)) continue;
      const size_t cut = root.find_last_of("/\\");
      // A file stands for the directory that holds it, and a bare file name for the current
      // directory.
      directories.push_back(cut == std::string::npos ? fs::current_path(error).u8string()
                                                     : root.substr(0, cut));
      continue;
    }
    // The name alone decides here, whether or not the directory exists; run() looks for the tile's
    // file later.
    if (isTileName(lastComponent(root))) {
      directories.push_back(root);
      continue;
    }
    std::vector<std::string> names;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().u8string();
      // A separate error code keeps one entry whose type cannot be read from ending the loop,
      // which stops when the outer code is set.
      std::error_code kind;
      if (isTileName(name) && fs::is_directory(it->path(), kind)) names.push_back(name);
    }
    // The file system lists in no particular order; the documents should not depend on it.
    std::sort(names.begin(), names.end());
    // Avoids a doubled separator when the root was typed with one at its end.
    const bool separated = !root.empty() && (root.back() == '/' || root.back() == '\\');
    for (const std::string& name : names)
      directories.push_back(root + (separated ? "" : "/") + name);
  }
  return directories;
}

// At least one tile root is required. The check belongs to the options, so run() applies it to
// callers that skip the command line too.
std::optional<OptionRefusal> ExportTreeStage::Options::check() const {
  if (tileRoots.empty()) return OptionRefusal{""};
  return std::nullopt;
}

int ExportTreeStage::run(const Options& options) {
  if (const auto refusal = options.check()) return printRefusal(*refusal);
  const LibraryMessagesToStreams libraryMessages;
  registerGdalData();
  registerColladaWriter();
  // Numbers of this run's lines with 10 significant digits; the caller's setting comes back.
  const std::streamsize precision = std::cout.precision(10);
  // The destructor restores the precision on every way out of run(), including the early returns
  // below.
  struct RestorePrecision {
    std::streamsize precision;
    ~RestorePrecision() { std::cout.precision(precision); }
  } restorePrecision{precision};

  // A copy is needed because applyMetadata overwrites the origin, and the caller's options are
  // const.
  Settings s = options;
  // This must come before the conversion below, which uses the origin that the metadata may set.
  if (!s.metadata.empty() && !applyMetadata(s)) return 1;

  const std::vector<std::string> tileDirectories = collectTileDirectories(s.tileRoots);
  if (tileDirectories.empty()) {
    std::cerr << "No valid tile defined" << std::endl;
    return 1;
  }
  std::cout << tileDirectories.size() << " input tile(s)" << std::endl;

  // Without an output system or a geographic origin, the position and azimuth given by the user
  // stay in force.
  double localPosition[3] = {s.localPos[0], s.localPos[1], s.localPos[2]};
  double azimuth = s.azimuth;
  if (s.localGiven && !s.srs.empty() && !convertToOutputSRS(s, localPosition, azimuth)) return 1;

  LODTreeExportContext context;
  context.outputDirectory = s.outputDir;
  context.formatExtension = s.format;
  context.writeModels = s.writeModels;
  context.includeSourcePaths = s.includeSourcePaths;
  context.centreLeaf = s.centreLeaf;
  context.writeOnlyTriangles = s.writeOnlyTriangles;
  context.tileXMLTree = s.tileXMLTree;
  // Turns the models about the vertical axis by the opposite of the azimuth, converted to radians:
  // an azimuth of -5.71 degrees gives a turn of +5.71.
  context.rotation = osg::Matrixd::rotate(-azimuth * kPi / 180, osg::Vec3d(0, 0, 1));

  LODTreeXmlWriter root;
  makeDirectories(fs::u8path(s.outputDir));
  std::error_code error;
  // Success is judged by the directory being there, so one that existed before the run is accepted
  // too.
  if (!fs::is_directory(fs::u8path(s.outputDir), error)) {
    std::cerr << "Failed to create ouput directory '" << s.outputDir << "'" << std::endl;
    return 1;
  }
  std::cout << "Directory '" << s.outputDir << "' has been created" << std::endl << std::endl;

  root.declaration();
  root.startTag("LODTreeExport", {{"version", "1.0"}});
  // The level is kept by hand: it goes up after a start tag and back down before the matching end
  // tag.
  ++root.level;
  if (!s.srs.empty()) root.textElement("SRS", s.srs);
  root.emptyElement("Local", {{"x", LODTreeXmlWriter::number(localPosition[0])},
                              {"y", LODTreeXmlWriter::number(localPosition[1])},
                              {"z", LODTreeXmlWriter::number(localPosition[2])}});
  root.textElement("ModelOriginMode", s.centreLeaf ? "NodeCenter" : "TreeLocal");

  for (const std::string& directory : tileDirectories) {
    const std::string tileName = lastComponent(directory);
    // A tile's file bears the name of its directory: "data/Tile_0" leads to
    // "data/Tile_0/Tile_0.osgb". This also holds for a root given as a file, which arrives here as
    // its directory.
    const std::string tileFile = directory + "/" + tileName + ".osgb";
    // A directory without a readable tile file is passed over, though the number of input tiles
    // printed above includes it. When tiles are not written the file is not needed, so the test is
    // skipped.
    if (!s.dontWriteTiles && !readable(tileFile)) continue;
    context.currentTileName = fs::u8path(tileFile).stem().u8string();
    if (s.tileXMLTree) {
      // The path is relative to the output directory: "Tile_0/Tile_0.xml", or "Tile_0.xml" when
      // tiles share one directory.
      const std::string relative =
          (s.dontCreateTileDirs ? std::string() : tileName + "/") + tileName + ".xml";
      root.emptyElement("Tile", {{"name", tileName}, {"path", relative}});
      // The root document already refers to the tile by now, so it lists every tile even when none
      // is written.
      if (s.dontWriteTiles) continue;
      LODTreeXmlWriter tile;
      tile.declaration();
      tile.startTag("LODTreeExport", {{"version", "1.0"}});
      ++tile.level;
      exportTile(tileFile, context, tile, s.dontCreateTileDirs);
      // The statistics have to follow exportTile, which fills in the context's counts for the
      // current tile.
      tile.startTag("Stats");
      ++tile.level;
      tile.textElement("NumTiles", "1");
      tile.textElement("NumNodes", LODTreeXmlWriter::number(context.tileNodes));
      tile.textElement("MaxLevel", LODTreeXmlWriter::number(context.tileMaxLevel));
      tile.textElement("MaxNumChildren", LODTreeXmlWriter::number(context.tileMaxChildren));
      --tile.level;
      tile.endTag("Stats");
      --tile.level;
      tile.endTag("LODTreeExport");
      const std::string path = s.outputDir + "/" + relative;
      if (tile.save(path))
        std::cout << "Tile XML tree saved to '" << path << "'" << std::endl << std::endl;
    } else {
      // Without separate files the tile's nodes go straight into the root document, inside its
      // open element.
      exportTile(tileFile, context, root, s.dontCreateTileDirs);
    }
  }
  root.level = 0;
  root.endTag("LODTreeExport");
  std::cout << std::endl;

  if (!s.dontWriteRoot) {
    const std::string path = s.outputDir + "/LODTreeExport.xml";
    if (root.save(path))
      std::cout << "XML tree saved to '" << path << "'" << std::endl << std::endl;
  }
  if (!s.dontWriteTiles) {
    // These totals cover the whole run, because all tiles share the one context.
    std::cout << "No. of tiles: " << context.tiles << std::endl;
    std::cout << "No. of files: " << context.files << std::endl;
    std::cout << "Max level: " << context.maxLevel << std::endl;
    std::cout << "Max No. of children: " << context.maxChildren << std::endl;
  }
  std::cout << std::endl;
  return 0;
}

int ExportTree(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  // The parser works on this argc and argv directly and shrinks them as options are read, which is
  // why later steps see only what is left.
  osg::ArgumentParser arguments(&argc, argv);
  osg::ref_ptr<osg::ApplicationUsage> usage = new osg::ApplicationUsage;
  arguments.setApplicationUsage(usage.get());
  usage->setApplicationName(arguments.getApplicationName());
  usage->setDescription(
      "Export osgb PagedLOD tree dataset into well kwnown LOD tree file formats.");
  usage->setCommandLineUsage(arguments.getApplicationName() +
                             " tileRoot1 [tileRoot2 ...] [options]");
  registerOptions(*usage);
  if (const auto help = arguments.readHelpType(); help != osg::ApplicationUsage::NO_HELP) {
    // The library's writer lays out the command line and the options; the description leads.
    std::cout << usage->getDescription() << std::endl;
    // Help is laid out for 80 columns and ends the program before any option is read.
    usage->write(std::cout, help, 80);
    return 0;
  }

  ExportTreeStage::Options o;
  readOptions(arguments, o);
  if (o.tileXMLTree) std::cout << "Tile XML tree option enabled" << std::endl;
  // This has to follow readOptions: any option still present at this point is unknown and becomes
  // an error, reported together with those found while reading.
  arguments.reportRemainingOptionsAsUnrecognized();
  if (arguments.errors()) {
    arguments.writeErrorMessages(std::cerr);
    return 1;
  }
  // Index 0 is the program's name. The options and their values are gone by now, so what remains
  // are the tile roots, in the order given.
  for (int i = 1; i < arguments.argc(); ++i)
    if (arguments[i][0] != '-') o.tileRoots.push_back(arguments[i]);
  return ExportTreeStage::run(o);
}

}  // namespace KVT
