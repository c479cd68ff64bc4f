// Build-time generator of the EPSG tables "pcs", "gcs" and "vertcs" (CSV, the columns the
// catalogue reads) from PROJ's database, with empty override tables beside them. Usage: epsg_tables
// OUTPUT_FOLDER [proj.db]
#include <proj.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

std::string csvField(const std::string& value) {
  if (value.find_first_of(",\"\n\r") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string text(sqlite3_stmt* st, int column) {
  const unsigned char* v = sqlite3_column_text(st, column);
  return v ? reinterpret_cast<const char*>(v) : "";
}

// Runs the query and writes the header and one CSV row per result row to `path`, through a
// temporary file so that a failed run leaves no half table.
bool writeTable(sqlite3* db, const std::filesystem::path& path, const std::string& header,
                const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::cerr << "Error: " << sqlite3_errmsg(db) << std::endl;
    return false;
  }
  const std::filesystem::path tmp = path.string() + ".part";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out << header << "\n";
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) out << (i ? "," : "") << csvField(text(st, i));
    out << "\n";
  }
  sqlite3_finalize(st);
  out.close();
  if (rc != SQLITE_DONE || !out) {
    std::cerr << "Error: failed to write " << path << std::endl;
    std::filesystem::remove(tmp);
    return false;
  }
  std::filesystem::rename(tmp, path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "Usage: " << argv[0] << " OUTPUT_FOLDER [proj.db]" << std::endl;
    return 2;
  }
  std::string dbPath;
  if (argc == 3) {
    dbPath = argv[2];
  } else {
    PJ_CONTEXT* ctx = proj_context_create();
    const char* p = proj_context_get_database_path(ctx);
    dbPath = p ? p : "";
    proj_context_destroy(ctx);
  }
  if (dbPath.empty()) {
    std::cerr << "Error: PROJ database not found" << std::endl;
    return 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::cerr << "Error: cannot open " << dbPath << std::endl;
    sqlite3_close(db);
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);

  const bool ok =
      writeTable(db, folder / "pcs.csv",
                 "COORD_REF_SYS_CODE,COORD_REF_SYS_NAME,SOURCE_GEOGCRS_CODE,COORD_OP_CODE,"
                 "COORD_OP_METHOD_CODE,DEPRECATED",
                 "SELECT p.code, p.name,"
                 " CASE WHEN p.geodetic_crs_auth_name = 'EPSG' THEN p.geodetic_crs_code END,"
                 " CASE WHEN p.conversion_auth_name = 'EPSG' THEN p.conversion_code END,"
                 " CASE WHEN c.method_auth_name = 'EPSG' THEN c.method_code END,"
                 " p.deprecated"
                 " FROM projected_crs p LEFT JOIN conversion c"
                 " ON c.auth_name = p.conversion_auth_name AND c.code = p.conversion_code"
                 " WHERE p.auth_name = 'EPSG' ORDER BY CAST(p.code AS INTEGER)") &&
      writeTable(db, folder / "gcs.csv",
                 "COORD_REF_SYS_CODE,COORD_REF_SYS_NAME,DATUM_CODE,DATUM_NAME,DEPRECATED",
                 "SELECT g.code, g.name, g.datum_code, d.name, g.deprecated"
                 " FROM geodetic_crs g LEFT JOIN geodetic_datum d"
                 " ON d.auth_name = g.datum_auth_name AND d.code = g.datum_code"
                 " WHERE g.auth_name = 'EPSG' AND g.type = 'geographic 2D'"
                 " ORDER BY CAST(g.code AS INTEGER)") &&
      // PARM_1_1: the grid files of the geoid models that reach the vertical system.
      writeTable(db, folder / "vertcs.csv",
                 "COORD_REF_SYS_CODE,COORD_REF_SYS_NAME,DATUM_CODE,DATUM_NAME,DEPRECATED,"
                 "PARM_1_1",
                 "SELECT v.code, v.name, v.datum_code, d.name, v.deprecated,"
                 " (SELECT group_concat(g, ',') FROM (SELECT DISTINCT"
                 "   COALESCE(NULLIF(a.old_proj_grid_name, ''), a.proj_grid_name, t.grid_name) AS g"
                 "   FROM grid_transformation t LEFT JOIN grid_alternatives a"
                 "   ON a.original_grid_name = t.grid_name"
                 "   WHERE t.deprecated = 0 AND ((t.target_crs_auth_name = 'EPSG'"
                 "   AND t.target_crs_code = v.code) OR (t.source_crs_auth_name = 'EPSG'"
                 "   AND t.source_crs_code = v.code))))"
                 " FROM vertical_crs v LEFT JOIN vertical_datum d"
                 " ON d.auth_name = v.datum_auth_name AND d.code = v.datum_code"
                 " WHERE v.auth_name = 'EPSG' ORDER BY CAST(v.code AS INTEGER)");
  sqlite3_close(db);
  // The override tables come first for the readers; an empty one (header only) is made when
  // none is there, and one that is there is kept as it is.
  for (const char* table : {"pcs", "gcs", "vertcs"}) {
    const std::filesystem::path override = folder / (std::string(table) + ".override.csv");
    if (std::filesystem::exists(override)) continue;
    std::ifstream main(folder / (std::string(table) + ".csv"));
    std::string header;
    std::getline(main, header);
    std::ofstream(override) << header << "\n";
  }
  return ok ? 0 : 1;
}
