/*
 * Turns the definition of a tile job into a filled and checked TileJobSettings, or refuses the
 * job. Control makes one pass through readTileJobSettings: names and driver first, then parameters
 * and coordinate systems, then the derived folders and the printed summary, and last the checks on
 * the tile folder, touch-up and regions. A refusal prints one error line, notifies the job and
 * returns 1 at once, so the settings are then filled only as far as reading got. The small helpers
 * format texts for both the log and the settings.
 */
#include "reconstruction/job/tile_job_settings.h"
#include "reconstruction/job/tile_job_settings_internal.h"

#include <cctype>
#include <charconv>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/child_process.h"
#include "core/path_utils.h"
#include "geodesy/srs.h"
#include "jobs/engine_process.h"
#include "jobs/preset_tree.h"
#include "kernel/production/production_driver.h"

namespace lvx::reconstruction {

namespace fs = std::filesystem;

namespace {

// One write per line: the watchdog prints from its own thread.
void printError(const std::string& line) { std::cerr << ("Error: " + line + "\n") << std::flush; }

// "Error: " + the text, the job's stage failure, exit code 1.
int failStage(KVT::EngineProcess& job, const std::string& line) {
  printError(line);
  job.sendStageFailure();
  return 1;
}

// "Error: " + the line, the job's failure with its own message, exit code 1.
int failWith(KVT::EngineProcess& job, const std::string& line, const std::string& message) {
  // The two texts differ: the printed line may quote the offending definition, while the message
  // sent to the job is a fixed sentence.
  printError(line);
  job.sendError(message);
  return 1;
}

// Quotes inside the text are kept as they are, so LOCAL_CS["site"] is printed with its inner
// quotes unchanged.
std::string inQuotes(const std::string& text) {
  std::ostringstream out;
  KVT::writeQuoted(out, text);
  return out.str();
}

// Numbers with 10 significant digits separated by one blank, as the summary shows origins.
std::string joinNumbers(const double* values, int count) {
  std::ostringstream out;
  // Keeps the decimal point and leaves out digit grouping whatever the global locale is; the blank
  // can then separate the values without doubt.
  out.imbue(std::locale::classic());
  // Trailing zeros disappear as well: 45.50000000001 becomes 45.5, and 5000000 stays 5000000.
  out.precision(10);
  for (int i = 0; i < count; ++i) out << (i ? " " : "") << values[i];
  return out.str();
}

const char* yesNo(bool value) { return value ? "true" : "false"; }

// The tile's names that become folders: each must stay one entry of its folder.
std::optional<std::string> badFolderName(const TileJobSettings& s) {
  // The pairs refer to the strings inside s without copying them. Their order decides which name
  // is reported when several are bad.
  const std::pair<const std::string&, const char*> names[] = {
      {s.blockId, "block id"},
      {s.reconstructionId, "reconstruction id"},
      {s.tileName, "tile name"}};
  for (const auto& [name, what] : names)
    if (!KVT::isPlainPathComponent(name)) return inQuotes(name) + " is not a valid " + what;
  return std::nullopt;
}

// A region read when present; false when it is there but unreadable.
bool readRegion(const KVT::ptree& reconstruction, const std::string& key, KVT::Region& region) {
  // An absent region counts as success and leaves the caller's region untouched.
  if (!reconstruction.get_child_optional(key)) return true;
  return KVT::readChild<KVT::Region>(reconstruction, key, region, nullptr);
}

}  // namespace

int scanOriginValues(const std::string& text, double (&values)[3]) {
  // Cleared before scanning, so that leaving the loop early keeps the unread values at 0.
  values[0] = values[1] = values[2] = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  int count = 0;
  while (count < 3) {
    if (count > 0) {
      // The comma must follow the number directly: "-1.5,2 ,3" stops at the blank after 2 and
      // gives two values. Blanks are skipped only after this point, in front of a number.
      if (p == end || *p != ',') break;
      ++p;
    }
    while (p != end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // std::from_chars takes a minus sign but no plus sign, so "+3e2" would fail without this step.
    if (p != end && *p == '+') ++p;
    double value = 0;
    const auto result = std::from_chars(p, end, value);
    // Text that is no number and a number out of range for a double both end the scan; the values
    // before it still count.
    if (result.ec != std::errc()) break;
    values[count++] = value;
    p = result.ptr;
  }
  return count;
}

// The order of steps matters: names are checked before they are joined to paths, the driver is
// found before it is asked for the output folder, and the internal system is set before the target
// system is tried against it.
int readTileJobSettings(const KVT::ptree& definition, KVT::EngineProcess& job, TileJobSettings& s) {
  // get_child throws when a subtree is missing. All four lookups come before the first write to s
  // and before any message to the job.
  const KVT::ptree& block = definition.get_child("Project.Block");
  const KVT::ptree& reconstruction = block.get_child("Reconstruction");
  const KVT::ptree& production = reconstruction.get_child("Production");
  const KVT::ptree& entry = production.get_child("Job");

  // A missing id reads as an empty string, which badFolderName refuses below.
  s.blockId = block.get<std::string>("Id", "");
  s.reconstructionId = reconstruction.get<std::string>("Id", "");
  s.projectPath = fs::u8path(entry.get<std::string>("ProjectPath", ""));
  s.itemPath = fs::u8path(entry.get<std::string>("ItemPath", ""));
  s.cachePath = fs::u8path(entry.get<std::string>("CachePath", ""));
  // Only the last component counts: "Block_1/Reconstruction_1/Production_1/Tile_1" gives "Tile_1".
  // A path ending in a separator gives an empty name.
  s.tileName = s.itemPath.filename().u8string();
  const std::string precisionText =
      reconstruction.get<std::string>("Settings.GeometryPrecisionMode", "Highest");
  if (!MasterKernel::parseGeometryPrecisionMode(precisionText, s.precision))
    return failStage(job, inQuotes(precisionText) + " is not a valid precision");
  // Before any of them is joined to a folder.
  if (const auto refusal = badFolderName(s)) return failStage(job, *refusal);

  // Exact comparison: any other text, "allholes" included, means not closed and is not refused.
  s.closed =
      reconstruction.get<std::string>("Settings.HoleFillingMode", "SmallHoles") == "AllHoles";
  // The default also replaces a value that cannot be converted: "maybe" reads as true here, and
  // would read as false for touch-up.
  s.textureEnabled = production.get<bool>("DriverOptions.TextureEnabled", true);
  s.touchupEnabled = production.get<bool>("DriverOptions.TouchupEnabled", false);
  s.lodType = production.get<std::string>("DriverOptions.LODType", "None");
  s.doublePrecision = production.get<bool>("DriverOptions.DoublePrecision", false);
  s.driverName = production.get<std::string>("DriverName", "");
  // An unknown name gives a null pointer, and names are case-sensitive ("obj" is not "OBJ"). It
  // must be refused before the driver is used for the output folder.
  s.driver = MasterKernel::ProductionDriverManager::instance().driver(s.driverName);
  if (!s.driver) return failStage(job, inQuotes(s.driverName) + " is not a valid output format");

  if (const auto destination = production.get_optional<std::string>("Destination"))
    s.destination = fs::u8path(*destination);
  s.outputDirectory = s.driver->outputSubDirectory(s.destination, s.tileName);

  // Without this subtree the parameters keep their defaults and the success line is not printed.
  if (const auto params = reconstruction.get_child_optional("Settings.ReconsParams")) {
    if (!s.params.load(*params)) {
      printError("Failed to load low-level reconstruction parameters.");
      job.sendStageFailure();
      return 1;
    }
    std::cout << "Params successfully loaded.\n" << std::flush;
  }

  s.internalSRS = reconstruction.get<std::string>("InternalSRS", "");
  s.reconstructionSRS = reconstruction.get<std::string>("SRS", "");
  // Declared outside the block because the target system check further down needs it too.
  KVT::SRS internal;
  if (!s.internalSRS.empty()) {
    double latitude = 0, longitude = 0;
    if (!KVT::parseENUDefinition(s.internalSRS, latitude, longitude))
      return failWith(job, "Failed to read internal SRS", "Failed to read internal SRS");
    const double origin[2] = {latitude, longitude};
    s.localOrigin = joinNumbers(origin, 2);
    internal.setDefinition(s.internalSRS);
    KVT::SRS own;
    if (!own.setDefinition(s.reconstructionSRS))
      return failWith(job,
                      "could not initialize reconstruction SRS " + inQuotes(s.reconstructionSRS),
                      "Could not initialize reconstruction SRS");
    auto toInternal = std::make_shared<KVT::SRSTransformation>();
    auto fromInternal = std::make_shared<KVT::SRSTransformation>();
    // Two systems that are each valid may still have no route between them, so both directions are
    // tried before either is stored.
    if (!toInternal->set(own, internal) || !fromInternal->set(internal, own))
      return failWith(job, "could not initialize reconstruction SRS transformation",
                      "Could not initialize reconstruction SRS transformation");
    s.toInternal = std::move(toInternal);
    s.fromInternal = std::move(fromInternal);
    // Set last: when it is true, both transformation pointers are filled.
    s.internalFrame = true;
  }

  s.targetSRS = production.get<std::string>("DriverOptions.SRS", "");
  // Without an internal frame there is nothing to transform from, so a bad target text passes here
  // and merely appears in the summary.
  if (s.internalFrame && !s.targetSRS.empty()) {
    // Only a check: the export builds its own transformation from the texts.
    KVT::SRS target;
    if (!target.setDefinition(s.targetSRS))
      return failWith(job, "could not initialize target SRS " + inQuotes(s.targetSRS),
                      "Could not initialize target SRS");
    KVT::SRSTransformation toTarget;
    if (!toTarget.set(internal, target))
      return failWith(job,
                      "could not initialize transformation to target SRS " + inQuotes(s.targetSRS),
                      "Could not initialize transformation to target SRS");
  }

  if (const auto originText = production.get_optional<std::string>("DriverOptions.SRSOrigin")) {
    if (!originText->empty()) {
      double origin[3];
      // Two values are enough: "1,2" is stored as "1 2 0", while "1,x" yields one value and is
      // refused.
      if (scanOriginValues(*originText, origin) < 2)
        return failStage(job, inQuotes(*originText) + " is not a valid SRS origin");
      s.srsOrigin = joinNumbers(origin, 3);
    }
  }

  // The folders hang off the folder that holds the project file. Each id adds exactly one level,
  // which the check by badFolderName guarantees.
  s.reconstructionFolder = s.projectPath.parent_path() / "Project files" / fs::u8path(s.blockId) /
                           fs::u8path(s.reconstructionId);
  s.tileFolder = s.reconstructionFolder / fs::u8path(s.tileName);
  s.imageFolder = s.projectPath.parent_path() / "Project files" / fs::u8path(s.blockId) / "images";

  // Gathered first and written in one piece. It comes before the remaining checks, so the log
  // shows the input of a job that they refuse.
  std::ostringstream summary;
  summary << "Reconstruction input:\n"
          << "-input dir: " << s.tileFolder.u8string() << "\n"
          << "-format: " << s.driverName << "\n"
          << "-base path: " << s.imageFolder.u8string() << "\n"
          << "-cache path: " << s.cachePath.u8string() << "\n"
          << "-precision: " << MasterKernel::geometryPrecisionModeName(s.precision) << "\n"
          << "-closed: " << yesNo(s.closed) << "\n"
          << "-texture: " << yesNo(s.textureEnabled) << "\n"
          << "-touchup: " << yesNo(s.touchupEnabled) << "\n"
          << "-lod type: " << s.lodType << "\n"
          << "-double output: " << yesNo(s.doublePrecision) << "\n"
          << "-local: " << s.localOrigin << "\n"
          << "-srs: " << s.targetSRS << "\n"
          << "-srs origin: " << s.srsOrigin << "\n";
  KVT::ptree params;
  s.params.save(params);
  KVT::printPropertyTree(params, summary);
  std::cout << summary.str() << std::flush;

  // With an error code the query does not throw; a folder that cannot be examined is refused like
  // a missing one.
  std::error_code error;
  if (!fs::is_directory(s.tileFolder, error))
    return failStage(job, inQuotes(s.tileFolder.u8string()) + " is not a valid directory");
  if (s.touchupEnabled) {
    if (!s.driver->hasCapability("Cap_touchup"))
      return failStage(job, "output format is not valid for touch-up.");
    if (s.lodType != "None") return failStage(job, "touch-up does not support LOD");
  }

  // A failure in the tight region skips the other one; both give the same message.
  if (!readRegion(reconstruction, "Layout.Tile.TightRegion", s.tightRegion) ||
      !readRegion(reconstruction, "Layout.Tile.OverlappingRegion", s.overlappingRegion))
    return failStage(job, "Failed to read the regions of the tile");
  // Both regions and the settings end up sharing the same two transformation objects.
  if (s.internalFrame) {
    // The region files name both systems.
    s.tightRegion.shareTransformations(s.toInternal, s.fromInternal);
    s.overlappingRegion.shareTransformations(s.toInternal, s.fromInternal);
  }
  return 0;
}

}  // namespace lvx::reconstruction
