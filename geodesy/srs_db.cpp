/*
 * Builds the list of EPSG systems offered to the user and answers questions about them. The
 * constructor reads the tables, takes out the projected and geographic codes GDAL cannot build,
 * and keeps that answer in a cache file under a fingerprint; vertical() does the same for the
 * vertical systems on its first call. Names come from the filtered maps, while csvField() goes
 * back to the tables and so also finds codes that were taken out. The free functions at the end
 * turn a definition into text for display.
 */
#include "geodesy/srs_db.h"

#include <cpl_csv.h>
#include <cpl_error.h>
#include <ogr_spatialref.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "geodesy/epsg_csv.h"
#include "geodesy/gdal_data.h"
#include "geodesy/number_scan.h"
#include "geodesy/srs.h"
#include "geodesy/srs_db_cache.h"
#include "geodesy/vertical_grids.h"

namespace KVT {
namespace {

// Index of a family that no entry of methodFamilies leads to: projectionFamily() chooses it by
// code range, ahead of the method.
constexpr int kUtmFamily = 13;

// The error stream's own buffer while silenced.
std::streambuf* savedErrorBuffer = nullptr;

std::string csvPath(const std::string& fileName) { return CSVFilename(fileName.c_str()); }

bool readEpsgCode(const std::string& definition, int& code) {
  if (definition.compare(0, 5, "EPSG:") != 0) return false;
  std::size_t pos = 5;
  return scanInt(definition, pos, code);
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Drops the sign, as the caller writes a hemisphere letter instead: -33.5 gives "33.500000". The
// classic locale keeps the decimal point whatever the global locale is.
std::string fixed6(double v) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(6) << std::abs(v);
  return out.str();
}

}  // namespace

// The constructor runs inside this static's initialization, so nothing it reaches may call
// instance() again.
SRS_DB& SRS_DB::instance() {
  static SRS_DB db;
  return db;
}

SRS_DB::SRS_DB() {
  // Each index used in methodFamilies needs a name here, since projectionFamily() reads names with
  // at(), which throws on a missing key.
  familyNames = {{0, "Lambert Conformal Conic"},
                 {1, "Mercator"},
                 {2, "Cassini"},
                 {3, "Transverse Mercator"},
                 {4, "Oblique Stereographic"},
                 {5, "Polar Stereographic"},
                 {6, "Oblique Mercator"},
                 {7, "Polyconic"},
                 {8, "Krovak Oblique Conic Conformal"},
                 {9, "Lambert Azimuthal Equal-Area"},
                 {10, "Albers Conic Equal Area"},
                 {11, "Equirectangular"},
                 {12, "Cylindrical Equal Area"},
                 {kUtmFamily, "Universal Transverse Mercator (UTM) WGS84"},
                 {14, "Others"}};
  methodFamilies = {{1024, 1}, {1027, 9},  {1028, 11}, {1029, 11}, {1041, 8},  {9801, 0},
                    {9802, 0}, {9803, 0},  {9804, 1},  {9805, 1},  {9806, 2},  {9807, 3},
                    {9808, 3}, {9809, 4},  {9810, 5},  {9811, 14}, {9812, 6},  {9813, 6},
                    {9815, 6}, {9816, 14}, {9817, 0},  {9818, 7},  {9819, 8},  {9820, 9},
                    {9821, 9}, {9822, 10}, {9823, 11}, {9829, 5},  {9834, 12}, {9841, 1}};
  // The GDAL data folder must be in place before the tables are looked up.
  registerGdalData();
  const std::pair<const char*, std::map<int, std::string>*> tables[] = {
      {"pcs", &projected}, {"gcs", &geographic}, {"vertcs", &vertical_}};
  // Loading stops at the first table that fails; the fingerprint then stays empty, so no cache
  // file is read or written, here or in vertical().
  bool ok = true;
  std::vector<std::filesystem::path> files;
  for (const auto& [table, codes] : tables) {
    ok = loadTable(table, *codes, codes == &geographic);
    files.push_back(csvPath(std::string(table) + ".override.csv"));
    files.push_back(csvPath(std::string(table) + ".csv"));
    if (!ok) break;
  }
  if (!ok)
    std::cerr << "Unable to load Gdal csv files. Please check software installation." << std::endl;
  // The codes GDAL cannot build go. The answer is kept for the tables, the GDAL and PROJ of this
  // machine: checked again when one changes.
  if (ok) fingerprint_ = srsCatalogueFingerprint(files, projSearchPaths());
  const std::filesystem::path cacheFile = srsCatalogueCacheFile();
  std::optional<DroppedCodes> dropped;
  if (ok && !cacheFile.empty()) dropped = readDroppedCodes(cacheFile, fingerprint_);
  const bool checked = dropped.has_value();
  if (!checked) dropped.emplace();
  // Without a cached answer, codes in PROJ's database pass unasked and only the rest go through
  // GDAL. If the query yields nothing, the set is empty and every code is asked.
  const std::set<int> known = checked ? std::set<int>() : projDatabaseCodes();
  for (const auto& [table, codes] : tables) {
    if (codes == &vertical_) continue;
    if (!checked) (*dropped)[table] = unbuildableCodes(*codes, &known);
    for (int code : (*dropped)[table]) codes->erase(code);
  }
  if (ok && !checked && !cacheFile.empty()) writeDroppedCodes(cacheFile, fingerprint_, *dropped);
  // Runs after the erasing, so only systems that stay in the catalogue get a method code; an empty
  // column gives no entry.
  for (const auto& entry : projected) {
    std::string method;
    if (csvField("pcs", "COORD_OP_METHOD_CODE", entry.first, method))
      methodCodes_.emplace(entry.first, std::atoi(method.c_str()));
  }
}

SRS_DB::~SRS_DB() = default;

// The first call erases from the very map it returns, which is why vertical_ and the flag are
// mutable; later calls return it as it stands.
const std::map<int, std::string>& SRS_DB::vertical() const {
  if (verticalChecked_) return vertical_;
  verticalChecked_ = true;
  const std::filesystem::path cacheFile = srsVerticalCacheFile();
  const bool cached = !fingerprint_.empty() && !cacheFile.empty();
  std::optional<DroppedCodes> dropped;
  if (cached) dropped = readDroppedCodes(cacheFile, fingerprint_);
  // No set of known codes is passed: a vertical system can be in PROJ's database while its grids
  // are absent, so each one is tried.
  if (!dropped) {
    dropped.emplace();
    (*dropped)["vertcs"] = unbuildableCodes(vertical_, nullptr);
    if (cached) writeDroppedCodes(cacheFile, fingerprint_, *dropped);
  }
  for (int code : (*dropped)["vertcs"]) vertical_.erase(code);
  return vertical_;
}

bool SRS_DB::loadTable(const std::string& table, std::map<int, std::string>& codes,
                       bool withDatum) {
  return readEpsgCsvTable(csvPath(table + ".override.csv"), csvPath(table + ".csv"), codes,
                          withDatum);
}

std::set<int> SRS_DB::projDatabaseCodes() {
  PJ_CONTEXT* context = proj_context_create();
  // The database GDAL reads: the same folders, in the same order.
  const std::vector<std::string> folders = projSearchPaths();
  std::vector<const char*> paths;
  for (const std::string& folder : folders) paths.push_back(folder.c_str());
  proj_context_set_search_paths(context, static_cast<int>(paths.size()), paths.data());
  PROJ_CRS_LIST_PARAMETERS* parameters = proj_get_crs_list_parameters_create();
  // Deprecated systems are wanted too, because a code missing from this set costs a build through
  // GDAL.
  parameters->allow_deprecated = 1;
  int count = 0;
  PROJ_CRS_INFO** list = proj_get_crs_info_list_from_database(context, "EPSG", parameters, &count);
  std::set<int> codes;
  for (int k = 0; list && k < count; ++k) {
    int code = 0;
    std::size_t pos = 0;
    // PROJ gives codes as text. The scan must end at the terminator: "4326" is taken with pos at
    // 4, while a code with other characters after its digits is left out.
    if (list[k]->code && scanInt(list[k]->code, pos, code) && list[k]->code[pos] == '\0')
      codes.insert(code);
  }
  proj_crs_info_list_destroy(list);
  proj_get_crs_list_parameters_destroy(parameters);
  proj_context_destroy(context);
  return codes;
}

std::set<int> SRS_DB::unbuildableCodes(const std::map<int, std::string>& codes,
                                       const std::set<int>* known) {
  std::set<int> unbuildable;
  silenceErrorOutput();
  for (const auto& entry : codes) {
    // GDAL builds every system of PROJ's database from it: building one takes milliseconds,
    // thousands of them many seconds.
    if (known && known->count(entry.first)) continue;
    // This also runs the vertical grid check at the end of SRS::setDefinition(), so a vertical
    // system without usable grids counts as unbuildable.
    if (!SRS::isValidDefinition("EPSG:" + std::to_string(entry.first)))
      unbuildable.insert(entry.first);
  }
  restoreErrorOutput();
  return unbuildable;
}

bool SRS_DB::csvField(const std::string& table, const std::string& column, int code,
                      std::string& value) {
  registerGdalData();  // the tables are looked up in the GDAL data folder
  const std::string key = std::to_string(code);
  // An empty field in the override table falls through to the main table. On failure value is left
  // untouched.
  for (const char* suffix : {".override.csv", ".csv"}) {
    const std::string path = csvPath(table + suffix);
    const char* v =
        CSVGetField(path.c_str(), "COORD_REF_SYS_CODE", key.c_str(), CC_Integer, column.c_str());
    if (v && *v) {
      value = v;
      return true;
    }
  }
  return false;
}

bool SRS_DB::isProjected(int code) const { return projected.count(code) != 0; }

bool SRS_DB::isDeprecated(int code) const {
  std::string value;
  if (!csvField(isProjected(code) ? "pcs" : "gcs", "DEPRECATED", code, value)) return false;
  return std::atoi(value.c_str()) == 1;
}

std::string SRS_DB::datumName(int code) const {
  std::string geogcs, datum;
  // Two steps: the projected system's row names its geographic system by code, and that code's row
  // holds the datum. Both come from the tables, so the geographic system need not be in the
  // catalogue.
  if (!csvField("pcs", "SOURCE_GEOGCRS_CODE", code, geogcs)) return "";
  if (!csvField("gcs", "DATUM_NAME", std::atoi(geogcs.c_str()), datum)) return "";
  return datum;
}

bool SRS_DB::projectionFamily(int code, std::string& familyName) const {
  int methodCode = 0;
  if (const auto cached = methodCodes_.find(code); cached != methodCodes_.end()) {
    methodCode = cached->second;
  } else {
    std::string method;
    // A projected code without a stored method had an empty column when the constructor read it,
    // so it is not read again. Other codes, such as those erased as unbuildable, still get a
    // lookup.
    if (isProjected(code) || !csvField("pcs", "COORD_OP_METHOD_CODE", code, method)) return false;
    methodCode = std::atoi(method.c_str());
  }
  // The UTM ranges come before the method: 32633 is named as UTM even if its method leads to
  // family 3.
  if ((code >= 32601 && code <= 32660) || (code >= 32701 && code <= 32760)) {
    familyName = familyNames.at(kUtmFamily);
    return true;
  }
  const auto it = methodFamilies.find(methodCode);
  // A method without a family leaves familyName as the caller passed it, and the result is still
  // true.
  if (it != methodFamilies.end()) familyName = familyNames.at(it->second);
  return true;
}

bool SRS_DB::verticalGridsAvailable(int code) const {
  // Whether the grids are installed is PROJ's answer for the system, not a file list.
  OGRSpatialReference srs;
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  if (srs.importFromEPSG(code) != OGRERR_NONE || !srs.IsVertical()) return false;
  return verticalGridsUsable(srs);
}

std::string SRS_DB::displayName(const std::string& definition) const {
  int code = 0;
  if (!readEpsgCode(definition, code)) return "";
  const auto named = [code](const std::string& name) {
    return name + " (EPSG:" + std::to_string(code) + ")";
  };
  for (const auto* codes : {&projected, &geographic})
    if (const auto it = codes->find(code); it != codes->end()) return named(it->second);
  // Only a code that could be vertical waits for the vertical systems' check.
  if (vertical_.count(code) == 0) return "";
  // Looked up again because the check inside vertical() may just have erased the code.
  const auto it = vertical().find(code);
  return it != vertical().end() ? named(it->second) : "";
}

void SRS_DB::silenceErrorOutput() {
  static std::ofstream nullOutput("/dev/null");
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // Only one buffer can be saved: a second call before the restore would save the null stream's
  // and lose the real one.
  savedErrorBuffer = std::cerr.rdbuf(nullOutput.rdbuf());
}

// Has to run on the thread that called silenceErrorOutput(), since GDAL keeps its pushed handlers
// per thread.
void SRS_DB::restoreErrorOutput() {
  if (savedErrorBuffer) std::cerr.rdbuf(savedErrorBuffer);
  savedErrorBuffer = nullptr;
  CPLPopErrorHandler();
}

std::string srsNameFromDefinition(const std::string& definition) {
  OGRSpatialReference srs;
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  if (srs.SetFromUserInput(definition.c_str(),
                           OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) !=
      OGRERR_NONE)
    return "";
  // A system that is neither, such as a geocentric one, has no PROJCS node; the null that comes
  // back gives an empty result.
  const char* name = srs.GetAttrValue(srs.IsGeographic() ? "GEOGCS" : "PROJCS");
  // GDAL 3 names systems without a name "unknown" where older versions said "unnamed".
  if (!name || std::string(name) == "unnamed" || std::string(name) == "unknown") return "";
  return name;
}

// Sources are tried in order: fixed texts, the catalogue, the ENU and Bing Maps notations, GDAL's
// own name, and last the definition itself. An EPSG code the catalogue lacks goes on to GDAL's
// name.
std::string builtinSRSDescription(const std::string& d) {
  if (d == "EPSG:4978" || d == "ECEF") return "ECEF - Earth-Centered, Earth-Fixed (EPSG:4978)";
  if (d == "EPSG:4326" || d == "WGS84") return "WGS 84 (EPSG:4326)";
  if (d == "EPSG:4322" || d == "WGS72") return "WGS 72 (EPSG:4322)";
  if (d == "EPSG:4267" || d == "NAD27") return "NAD 27 (EPSG:4267)";
  if (d == "EPSG:4269" || d == "NAD83") return "NAD 83 (EPSG:4269)";
  // Only "EPSG:<code>" texts have a catalogue name: other definitions do not wait for the
  // catalogue to be built (every code checked by GDAL, several seconds).
  int code = 0;
  if (readEpsgCode(d, code)) {
    const std::string catalogued = SRS_DB::instance().displayName(d);
    if (!catalogued.empty()) return catalogued;
  }
  // For example, "ENU:-33.5,151.25" gives "Local East-North-Up (ENU); origin: 33.500000S
  // 151.250000E". Zero counts as N and E; an unreadable latitude leaves the bare title.
  if (startsWith(d, "ENU:")) {
    std::string text = "Local East-North-Up (ENU)";
    std::size_t pos = 4;
    double latitude = 0;
    if (scanDouble(d, pos, latitude)) {
      text += "; origin: " + fixed6(latitude) + (latitude < 0 ? "S" : "N") + " ";
      double longitude = 0;
      if (pos < d.size() && d[pos] == ',' && scanDouble(d, ++pos, longitude))
        text += fixed6(longitude) + (longitude < 0 ? "W" : "E");
    }
    return text;
  }
  if (startsWith(d, "BINGMAPS:")) {
    std::string text = "Bing Maps, level of detail ";
    std::size_t pos = 9;
    int level = 0;
    if (scanInt(d, pos, level)) text += std::to_string(level);
    return text;
  }
  const std::string name = srsNameFromDefinition(d);
  return name.empty() ? d : name;
}

}  // namespace KVT
