#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace KVT {

// The install's "data/gdal" folder.
std::filesystem::path gdalDataFolder();

// Points GDAL and PROJ at the install's "data/gdal" folder and registers the OGR drivers. PROJ
// keeps its own data folders after that one, since its database is not shipped there. When the
// folder is missing it warns on the error stream and tries again on the next call.
void registerGdalData();

// The folders PROJ searches for its database and grids once registered (ours first).
std::vector<std::string> projSearchPaths();

// True when every comma-separated grid file exists in the install's "data/gdal" folder
// (adjacent commas count as one; an empty list names the folder itself).
bool verticalGridsPresent(const std::string& gridList);

// Quotes a path for a message: double quotes around it, '"' and '&' inside preceded by '&'.
std::string quotedPath(const std::filesystem::path& path);

}  // namespace KVT
