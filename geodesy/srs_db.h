#pragma once

#include <map>
#include <set>
#include <string>

namespace KVT {

// The process-wide catalogue of the EPSG systems the user can choose from: the projected,
// geographic and vertical systems of the "pcs", "gcs" and "vertcs" tables in the install's
// "data/gdal" folder that GDAL can build. Built on first use, then never changed; used from one
// thread at a time. The projected and geographic systems are those of PROJ's database, read in
// one query; whether a vertical system builds depends on its grids, which GDAL is asked system by
// system (seconds), only when the vertical systems are first listed. Which codes GDAL cannot
// build is kept in the user's cache folder (srs_db_cache.h), checked again after a change of
// GDAL, PROJ, its grids or the tables.
class SRS_DB {
 public:
  static SRS_DB& instance();
  virtual ~SRS_DB();
  SRS_DB(const SRS_DB&) = delete;
  SRS_DB& operator=(const SRS_DB&) = delete;

  // EPSG code -> display name, in increasing code order.
  std::map<int, std::string> projected;
  std::map<int, std::string> geographic;
  // Checked on the first call.
  const std::map<int, std::string>& vertical() const;
  // Projection family index -> name, and EPSG method code -> family index.
  std::map<int, std::string> familyNames;
  std::map<int, int> methodFamilies;

  // The column's value in the row of the code, from the table's ".override.csv" first, then
  // its ".csv"; true when it is not empty.
  static bool csvField(const std::string& table, const std::string& column, int code,
                       std::string& value);
  bool isProjected(int code) const;
  bool isDeprecated(int code) const;
  // Datum name of the geographic system a projected one is based on; empty otherwise.
  std::string datumName(int code) const;
  // Sets the family name when the code's method has one; false when the method is unknown.
  bool projectionFamily(int code, std::string& familyName) const;
  // Whether PROJ has the grids the vertical system needs.
  bool verticalGridsAvailable(int code) const;
  // "<name> (EPSG:<code>)" for a cataloged "EPSG:<code>" definition, else empty.
  std::string displayName(const std::string& definition) const;

  // Silences GDAL's error handler and the error stream until restoreErrorOutput(), without
  // building the catalogue. Process-wide: nothing else may print or use GDAL meanwhile. Calls are
  // paired, not nested.
  static void silenceErrorOutput();
  static void restoreErrorOutput();

 private:
  SRS_DB();
  bool loadTable(const std::string& table, std::map<int, std::string>& codes, bool withDatum);
  // The EPSG codes of the systems in the PROJ database that GDAL reads, in one query.
  static std::set<int> projDatabaseCodes();
  // The codes of the map that GDAL cannot build, its error output silenced meanwhile; codes of
  // `known` are taken as built without asking GDAL.
  static std::set<int> unbuildableCodes(const std::map<int, std::string>& codes,
                                        const std::set<int>* known);

  // COORD_OP_METHOD_CODE of each projected system, read with the tables: the model of every
  // system asks for each family, and the tables never change once loaded.
  std::map<int, int> methodCodes_;
  // The table's systems until vertical() leaves out those that do not build.
  mutable std::map<int, std::string> vertical_;
  mutable bool verticalChecked_ = false;
  // What the cached answers are valid for; empty when the tables could not be read.
  std::string fingerprint_;
};

// The name OGR gives the system of a definition (its GEOGCS or PROJCS); empty when there is none,
// when it is "unnamed" (or "unknown") or when the definition is refused.
std::string srsNameFromDefinition(const std::string& definition);
// The description shown for a definition.
std::string builtinSRSDescription(const std::string& definition);

}  // namespace KVT
