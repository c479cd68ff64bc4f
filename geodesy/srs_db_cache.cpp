/*
 * Stores in a small text file which codes GDAL refused, together with a one-line fingerprint of
 * what that answer depended on. The stream functions hold the format: a header line, the
 * fingerprint, then one line per code with its table; the path functions open the file around
 * them. Reading gives nothing unless header and fingerprint match exactly, and the catalogue then
 * checks the codes anew and writes the file again.
 */
#include "geodesy/srs_db_cache.h"

#include <gdal.h>
#include <proj.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/container_file.h"
#include "core/environment.h"

namespace KVT {
namespace {

namespace fs = std::filesystem;

// Has to change with the line format, so that files in the old one are refused.
constexpr const char* kHeader = "LVX SRS catalogue 1";

// " <path> <size> <modification time>", or " <path> missing".
std::string fileStamp(const fs::path& path, bool withSize) {
  std::error_code error;
  const auto time = fs::last_write_time(path, error);
  if (error) return " " + path.string() + " missing";
  std::string stamp = " " + path.string();
  if (withSize) {
    const auto size = fs::file_size(path, error);
    stamp += " " + (error ? std::string("?") : std::to_string(size));
  }
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  return stamp + " " + std::to_string(ticks);
}

}  // namespace

std::string srsCatalogueFingerprint(const std::vector<fs::path>& tables,
                                    const std::vector<std::string>& folders) {
  std::string line =
      std::string("GDAL ") + GDALVersionInfo("RELEASE_NAME") + " PROJ " + proj_info().release;
  std::error_code error;
  for (const std::string& folder : folders)
    if (fs::is_regular_file(fs::path(folder) / "proj.db", error)) {
      line += " database" + fileStamp(fs::path(folder) / "proj.db", true);
      break;
    }
  // A grid added to or removed from a folder changes the folder's time.
  line += " grids";
  for (const std::string& folder : folders) line += fileStamp(folder, false);
  line += " tables";
  for (const fs::path& table : tables) line += fileStamp(table, true);
  // One line, whatever the paths hold.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

fs::path srsCatalogueCacheFile() {
  const fs::path folder = appCacheDirectory();
  // An empty folder must give an empty path: joined, it would name a file in the working
  // directory.
  return folder.empty() ? fs::path() : folder / "srs_catalogue.txt";
}

fs::path srsVerticalCacheFile() {
  const fs::path folder = appCacheDirectory();
  return folder.empty() ? fs::path() : folder / "srs_catalogue_vertical.txt";
}

std::optional<DroppedCodes> readDroppedCodes(std::istream& in, const std::string& fingerprint) {
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return std::nullopt;
  // Compared as one line, so a fingerprint holding a line break could never match.
  if (!std::getline(in, line) || line != fingerprint) return std::nullopt;
  DroppedCodes dropped;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    std::string table;
    int code = 0;
    std::string rest;
    // A line holds exactly two fields: "pcs 2000" passes, while "pcs" or "pcs 2000 x" refuses the
    // whole file, since a partial list would leave unbuildable codes in the catalogue.
    if (!(fields >> table >> code) || (fields >> rest)) return std::nullopt;
    if (table != "pcs" && table != "gcs" && table != "vertcs") return std::nullopt;
    dropped[table].insert(code);
  }
  // The end of the file also stops the loop; only bad() tells of a read error, after which the
  // list may be cut short.
  if (in.bad()) return std::nullopt;
  return dropped;
}

std::optional<DroppedCodes> readDroppedCodes(const fs::path& file, const std::string& fingerprint) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return readDroppedCodes(in, fingerprint);
}

void writeDroppedCodes(std::ostream& out, const std::string& fingerprint,
                       const DroppedCodes& dropped) {
  out << kHeader << '\n' << fingerprint << '\n';
  // A table with no codes writes no line and is absent when read back, which the catalogue sees as
  // an empty set.
  for (const auto& [table, codes] : dropped)
    for (int code : codes) out << table << ' ' << code << '\n';
}

bool writeDroppedCodes(const fs::path& file, const std::string& fingerprint,
                       const DroppedCodes& dropped) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  return writePlainFile(file, [&](std::ostream& out) {
           writeDroppedCodes(out, fingerprint, dropped);
           return static_cast<bool>(out);
         }) == FileWrite::Done;
}

}  // namespace KVT
