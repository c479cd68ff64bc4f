#pragma once

// The codes of the EPSG tables that GDAL cannot build, kept in the user's cache folder: checking
// every code through GDAL takes many seconds, and the answer changes only with GDAL, PROJ, PROJ's
// database and grids, or the tables themselves, which the fingerprint names. Nothing here prints.

#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace KVT {

// Table name ("pcs", "gcs", "vertcs") -> the codes left out of the catalogue.
using DroppedCodes = std::map<std::string, std::set<int>>;

// One line naming what the check depends on: GDAL's and PROJ's releases, PROJ's database (the
// first "proj.db" of PROJ's search folders `projFolders`), those folders, where the grids are, and
// `tables`, each by path, size and modification time. A file or folder that is missing is named as
// such.
std::string srsCatalogueFingerprint(const std::vector<std::filesystem::path>& tables,
                                    const std::vector<std::string>& projFolders);

// "srs_catalogue.txt" in the application's cache folder, for the projected and geographic
// systems; empty when there is none.
std::filesystem::path srsCatalogueCacheFile();
// "srs_catalogue_vertical.txt" beside it, for the vertical systems, which are checked apart.
std::filesystem::path srsVerticalCacheFile();

// The codes stored for `fingerprint`; none when the text is damaged or was made for another.
std::optional<DroppedCodes> readDroppedCodes(std::istream& in, const std::string& fingerprint);
std::optional<DroppedCodes> readDroppedCodes(const std::filesystem::path& file,
                                             const std::string& fingerprint);
void writeDroppedCodes(std::ostream& out, const std::string& fingerprint,
                       const DroppedCodes& dropped);
// Replaces the file whole, making its folder; false when it cannot be written (an older file
// stays whole).
bool writeDroppedCodes(const std::filesystem::path& file, const std::string& fingerprint,
                       const DroppedCodes& dropped);

}  // namespace KVT
