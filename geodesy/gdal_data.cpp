/*
 * Sets GDAL and PROJ up on the install's data folder and answers questions about the folders and
 * grids they use. Registration and the search path query share one mutex, so a caller sees either
 * the state before registration or the finished one.
 */
#include "geodesy/gdal_data.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>
#include <ogrsf_frmts.h>
#include <proj.h>

#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/environment.h"

namespace KVT {
namespace {

std::mutex registrationMutex;
bool registered = false;
std::vector<std::string> searchPaths;

// Splits PROJ's colon-separated search path, dropping empty pieces.
std::vector<std::string> projDefaultSearchPaths() {
  std::vector<std::string> paths;
  std::stringstream in(proj_info().searchpath ? proj_info().searchpath : "");
  std::string piece;
  while (std::getline(in, piece, ':'))
    if (!piece.empty()) paths.push_back(piece);
  return paths;
}

}  // namespace

std::filesystem::path gdalDataFolder() { return installationDirectory() / "data" / "gdal"; }

std::string quotedPath(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

void registerGdalData() {
  std::lock_guard<std::mutex> lock(registrationMutex);
  if (registered) return;
  const std::filesystem::path folder = gdalDataFolder();
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    std::cerr << "Warning: cannot register OGR. Directory " << quotedPath(folder) << " not found"
              << std::endl;
    return;
  }
  CPLSetConfigOption("GDAL_DATA", folder.string().c_str());
  std::vector<std::string> paths{folder.string()};
  // OSRSetPROJSearchPaths replaces the list instead of extending it, so the defaults have to be
  // passed along; a default equal to our folder is left out.
  for (const std::string& p : projDefaultSearchPaths())
    if (p != paths.front()) paths.push_back(p);
  CPLStringList list;
  for (const std::string& p : paths) list.AddString(p.c_str());
  OSRSetPROJSearchPaths(list.List());
  OGRRegisterAll();
  searchPaths = paths;
  registered = true;
}

std::vector<std::string> projSearchPaths() {
  std::lock_guard<std::mutex> lock(registrationMutex);
  // Before registration, PROJ itself is asked on each call.
  return registered ? searchPaths : projDefaultSearchPaths();
}

bool verticalGridsPresent(const std::string& gridList) {
  const std::string base = installationDirectory().string() + "/data/gdal/";
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : gridList) {
    if (c == ',') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  // The last piece has no comma after it and is added here. "a,,b" gives a and b, and "a," gives
  // only a; an empty list gives one empty piece, so the loop below tests the folder itself.
  if (!piece.empty() || pieces.empty()) pieces.push_back(piece);
  for (const std::string& p : pieces) {
    std::error_code ec;
    if (!std::filesystem::exists(base + p, ec) || ec) return false;
  }
  return true;
}

}  // namespace KVT
