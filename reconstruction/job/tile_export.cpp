/*
 * Exports one finished tile as a mesh or a point cloud and hands over the files. run() picks the
 * export by the driver's production kind, and the export returns a Result: either the job has
 * already been answered, or an exit code remains that deliver() turns into copies and a final
 * message. Region files and views.bin are opened by bare name, so the current directory must
 * already be the working folder. The exports also set toolName_, which deliver() prints when the
 * exit code is not 0.
 */
#include "reconstruction/job/tile_export.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iostream>
#include <locale>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/child_process.h"
#include "core/path_utils.h"
#include "core/tool_launcher.h"
#include "jobs/engine_process.h"
#include "kernel/production/production_driver.h"
#include "reconstruction/job/point_cloud_export.h"
#include "reconstruction/job/precision_presets.h"
#include "reconstruction/job/tile_files.h"

namespace lvx::reconstruction {

namespace {

namespace fs = std::filesystem;

const char kTightRegionFile[] = "tile_tight.bin";
const char kOverlappingRegionFile[] = "tile_overlapping.bin";

class TileExport {
 public:
  // Keeps references only, so job and input must outlive the object; input.settings is
  // dereferenced here and must not be null.
  TileExport(KVT::EngineProcess& job, const TileExportInput& input)
      : job_(job), input_(input), settings_(*input.settings) {}

  int run();

 private:
  // The stage's failure with its cause, when a tool or a file operation gave one.
  int failStage() {
    // The cause is read at this moment, so a caller that knows one has to note it before calling
    // failStage().
    job_.sendStageFailure(KVT::toolFailureReason());
    return 1;
  }
  // Prints the error but does not report the stage; the caller still has to end with failStage().
  bool loadRegion(const char* file, KVT::Region& region) const {
    if (region.loadFromFile(file)) return true;
    KVT::writeQuoted(std::cerr << "Error: failed to read ROI from ", file) << std::endl;
    return false;
  }
  // The export's result (0 or a tool's code), or the job's exit code when it has ended already.
  struct Result {
    int code = 0;
    // True once a completion or stage failure has been sent. run() then returns the code directly,
    // because going on to deliver() would send a second message.
    bool jobEnded = false;
  };
  static Result ended(int exitCode) { return {exitCode, true}; }
  Result exportMesh();
  Result exportPointCloud();
  int deliver(int result);

  KVT::EngineProcess& job_;
  const TileExportInput& input_;
  const TileJobSettings& settings_;
  std::string toolName_;
};

int TileExport::run() {
  // An "Internal" production gets its completion message at once: no region or mesh is read and
  // nothing is copied.
  if (settings_.driverName == "Internal") {
    job_.sendCompletion();
    return 0;
  }
  job_.setStageName("3D mesh export");
  job_.sendProgress(90, "Exporting 3D mesh...");
  // The export runs here, not as a tool: a cause noted before it is not the export's.
  KVT::setToolFailureReason("");

  if (settings_.touchupEnabled) {
    KVT::Region tight;
    if (!loadRegion(kTightRegionFile, tight)) return failStage();
    if (!tight.saveBoxAsObj(settings_.tileName + "_bbox.obj")) return failStage();
  }

  Result result;
  // Kind 1 is a mesh and kind 0 a point cloud; another value fails the stage before any export
  // starts.
  switch (settings_.driver->productionKind()) {
    case 1:
      result = exportMesh();
      break;
    case 0:
      result = exportPointCloud();
      break;
    default:
      std::cerr << "Error: Unknown format type." << std::endl;
      return failStage();
  }
  if (result.jobEnded) return result.code;
  return deliver(result.code);
}

// Takes one of two routes after the shared setup. "LODTreeExport" writes an OSGB and lets the
// ExportTree tool convert it, returning the tool's exit code; other drivers have the exporter
// write the final format, which gives 0. Failures and empty tiles come back as ended results.
TileExport::Result TileExport::exportMesh() {
  std::cout << "Exporting mesh..." << std::endl;
  const bool textured = settings_.textureEnabled;
  std::unique_ptr<TileMeshExporter> exporter = input_.tools->meshExporter();
  if (!exporter->read(textured ? texturedGeometryFileName() : geometryFileName(), textured)) {
    std::cerr << "Error: failed to read exportMesh polyhedron " << std::endl;
    return ended(failStage());
  }
  MeshExportRequest request;
  // A tile whose surface lies outside its region has nothing to deliver: the export, cropped to
  // the region, would be an empty file.
  if (!loadRegion(settings_.touchupEnabled ? kOverlappingRegionFile : kTightRegionFile,
                  request.cropRegion)) {
    return ended(failStage());
  }
  if (exporter->emptyIn(request.cropRegion)) {
    std::cout << "Empty mesh: nothing to export" << std::endl;
    // An empty tile counts as success, and the ended result skips deliver(), so no output files
    // are looked for.
    job_.sendCompletion();
    return ended(0);
  }

  if (const auto options = input_.production->get_child_optional("DriverOptions"))
    request.driverOptions = *options;
  // These values must follow the assignment above, which replaces the whole option tree. With
  // touch-up on they override whatever the production chose for the same two keys.
  if (settings_.touchupEnabled) {
    request.driverOptions.put("KeepUntexturedFaces", true);
    request.driverOptions.put("UntexturedFacesColor", "128 128 128");
  }
  request.tolerance = exportTolerance(settings_.precision, settings_.params);

  // Views are loaded only for levels of detail: a missing LODType reads as "None" and skips them,
  // while "Adaptive" loads them. The mipmap stays 0 unless the exportMesh parameters give one.
  if (request.driverOptions.get<std::string>("LODType", "None") != "None") {
    int mipmap = 0;
    if (settings_.params.exportMesh) {
      if (const auto given = settings_.params.exportMesh->getInt("mipmap")) {
        mipmap = *given;
        std::cout << "ExportMesh mipmap overridden." << std::endl;
      }
    }
    if (!exporter->loadViews("views.bin", mipmap, settings_.imageFolder, input_.visibilityCloud)) {
      return ended(failStage());
    }
  }
  if (settings_.driverName == "LODTreeExport") {
    toolName_ = "ExportTree";
    const fs::path folder = fs::u8path(settings_.tileName);
    if (!KVT::makeDirectories(folder)) {
      KVT::writeQuoted(std::cerr << "Error: failed to create directory ", folder.string())
          << std::endl;
      return ended(failStage());
    }
    // A tile named "T" is written to T/T.osgb; the tool is then given just "T" and the output
    // directory ".".
    request.outputFile = folder / (settings_.tileName + ".osgb");
    request.outputFormat = "OSGB";
    if (!exporter->exportMesh(request, settings_)) {
      return ended(failStage());
    }
    std::vector<std::string> arguments = {"ExportTree"};
    if (settings_.internalFrame && !settings_.targetSRS.empty()) {
      arguments.insert(arguments.end(), {"--srs", settings_.targetSRS, "--local"});
      // The origin text is split at white space because each number must be its own argument: "500
      // 200" becomes --local 500 200 0, the last 0 being fixed.
      std::istringstream origin(settings_.localOrigin);
      for (std::string number; origin >> number;) arguments.push_back(number);
      arguments.push_back("0");
    }
    arguments.insert(arguments.end(), {"--centerLeaf", "--writeOnlyTriangles", "-f", "dae",
                                       "--tileXMLTree", "--dontWriteRoot", "--dontCreateTileDirs",
                                       "--outputDir", ".", settings_.tileName});
    // A nonzero exit code is not reported here; deliver() prints it with toolName_ and fails the
    // stage.
    return {job_.runTool(arguments, input_.tools->exportTree)};
  }

  toolName_ = "exportMesh";
  request.outputFile = fs::u8path(settings_.tileName + "." + settings_.driver->formatKey());
  request.outputFormat = settings_.driverName;
  request.targetSRS = settings_.targetSRS;
  request.srsOrigin = settings_.srsOrigin;
  request.localOrigin = settings_.localOrigin;
  if (!exporter->exportMesh(request, settings_)) {
    std::cerr << "Error: failed to run exportMesh" << std::endl;
    return ended(failStage());
  }
  return {0};
}

TileExport::Result TileExport::exportPointCloud() {
  std::cout << "Exporting point cloud..." << std::endl;
  toolName_ = "ExportPointCloud";
  PointSamplingOptions sampling;
  const KVT::ptree& production = *input_.production;
  // Without KeepUntexturedFaces the colour in the sampling options is left at its default, even if
  // UntexturedFacesColor is given.
  if (production.get_optional<bool>("DriverOptions.KeepUntexturedFaces").value_or(false)) {
    std::istringstream text(
        production.get<std::string>("DriverOptions.UntexturedFacesColor", "128 128 128"));
    // Starts at zero because reading stops at the first component that does not parse: "300 -5"
    // gives 255, 0, 0.
    std::array<std::uint8_t, 3> colour{};
    int value = 0;
    // A component beyond a byte is taken as the nearest byte, never wrapped.
    for (std::size_t i = 0; i < 3 && text >> value; ++i)
      colour[i] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    sampling.untexturedColour = colour;
  }
  sampling.pointSamplingDistance = production.get("DriverOptions.PointSamplingDistance", 1.0);
  // A missing unit means pixels; text other than exactly "pixel" turns pixel sampling off.
  sampling.samplingInPixels =
      production.get<std::string>("DriverOptions.PointSamplingUnit", "pixel") == "pixel";

  PointCloudExportSettings cloud;
  cloud.localOrigin = settings_.localOrigin;
  cloud.targetSRS = settings_.targetSRS;
  // The tight region applies here whether or not touch-up is enabled, unlike the crop in
  // exportMesh().
  if (!loadRegion(kTightRegionFile, cloud.tightRegion)) return ended(failStage());
  const bool textured = settings_.textureEnabled;
  const fs::path mesh =
      settings_.tileFolder / (textured ? texturedGeometryFileName() : geometryFileName());
  // The qualified name is needed: inside the class, plain exportPointCloud finds the member
  // function, which hides the free one.
  return {lvx::reconstruction::exportPointCloud(
      mesh, textured, "views.bin", settings_.tileName + "." + settings_.driver->formatKey(),
      sampling, cloud)};
}

// With direct output the files already lie where they belong, so only the result is reported.
// Otherwise the driver lists the tile's files and they are copied to the output directory. A
// nonzero result is returned through workerExitCode(), not as failStage()'s 1.
int TileExport::deliver(int result) {
  if (input_.directOutput) {
    if (result != 0) {
      std::cerr << "Error: Abnormal termination of exportMesh " << KVT::exitCodeText(result)
                << std::endl;
      failStage();
      return KVT::workerExitCode(result);
    }
    job_.sendCompletion();
    return 0;
  }

  std::vector<fs::path> files;
  if (!settings_.driver->driver()->tileOutputFiles(".", settings_.tileName, files))
    return failStage();
  // Registered before the result is checked, so files listed after a failed export are marked
  // temporary too.
  for (const fs::path& file : files) job_.addTemporaryFile(file);
  if (result != 0) {
    std::cerr << "Error: Abnormal termination of " << toolName_ << KVT::exitCodeText(result)
              << std::endl;
    failStage();
    return KVT::workerExitCode(result);
  }
  std::cout << "Copying tmp files to output directory..." << std::endl;
  try {
    // All of them or none: a tile's earlier output is never left half replaced.
    std::vector<std::pair<fs::path, fs::path>> copies;
    for (const fs::path& file : files) {
      // Drops the leading "." but keeps subfolders: ./T/T.osgb lands in T/T.osgb under the output
      // directory.
      const fs::path relative = file.lexically_relative(".");
      KVT::writeQuoted(std::cout << "Copying ", relative.string()) << std::endl;
      const fs::path target = settings_.outputDirectory / relative;
      if (!KVT::makeDirectories(target.parent_path())) return failStage();
      copies.emplace_back(file, target);
    }
    // Runs after the loop has created the target folders, so a folder that cannot be made ends the
    // stage before any file is copied.
    copyFilesWhole(copies);
  } catch (const std::system_error& error) {
    std::cerr << error.what() << std::endl;
    // This handler must precede the std::exception one, which would also catch a std::system_error
    // and lose its code. The reason is noted first because failStage() sends it.
    KVT::noteToolFailureReason(error.code().message());
    return failStage();
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return failStage();
  }
  job_.sendCompletion();
  return 0;
}

}  // namespace

int runTileExport(KVT::EngineProcess& job, const TileExportInput& input) {
  return TileExport(job, input).run();
}

}  // namespace lvx::reconstruction
