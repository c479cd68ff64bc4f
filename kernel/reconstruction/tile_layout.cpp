/*
 * Moves a tile layout between memory and the tile folders of a reconstruction: it writes views and
 * pairs there, rebuilds tiles from the region files found there, and clears the folders away. A
 * tile and its folder share one name, which links the two sides in both directions. Loading and
 * clearing first gather the folders that isTileFolderName accepts and only then work on that list,
 * and loading leaves the boxes of each tile to readTileRegions.
 */
#include "kernel/reconstruction/tile_layout.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <system_error>

#include "core/file_ops.h"
#include "core/path_utils.h"
#include "core/stream_redirect.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/file_utilities.h"
#include "kernel/project/model_functions.h"

namespace MasterKernel {

namespace {

namespace fs = std::filesystem;

bool isPresent(const fs::path& path) {
  // The error code keeps a failed query from throwing. Links are followed, so a dangling one
  // counts as absent.
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

bool loadRegion(KVT::Region& region, const fs::path& path, bool xml) {
  return xml ? region.loadFromTreeFile(path, false, false) : region.loadBoxFile(path);
}

}  // namespace

void TileLayout::setReconstruction(Reconstruction* reconstruction) {
  reconstruction_ = reconstruction;
  for (InternalTile& tile : tiles) tile.setReconstruction(reconstruction);
}

TileBox TileLayout::boundingBox() const {
  // Starting from a real tile keeps the origin out of the union: one tile from 5 to 9 gives 5 to
  // 9, not 0 to 9.
  TileBox box = tiles.front().d().tight;
  for (const InternalTile& tile : tiles) {
    const TileBox& t = tile.d().tight;
    for (int i = 0; i < 3; ++i) {
      box[i] = std::min(box[i], t[i]);
      box[i + 3] = std::max(box[i + 3], t[i + 3]);
    }
  }
  return box;
}

double TileLayout::maxTileExtent(bool withHeight) const {
  double extent = 0;
  for (const InternalTile& tile : tiles) {
    const TileBox& t = tile.d().tight;
    extent = std::max({extent, t[3] - t[0], t[4] - t[1]});
    if (withHeight) extent = std::max(extent, t[5] - t[2]);
  }
  return extent;
}

bool TileLayout::writeTileFolders(const fs::path& reconstructionFolder) {
  for (const InternalTile& tile : tiles) {
    // The name becomes a folder below the reconstruction folder, so it must be a single path
    // component and is checked before anything is created for it.
    if (!isPathComponent(tile.name())) return false;
    const fs::path folder = reconstructionFolder / tile.name();
    if (!KVT::makeDirectories(folder) || !tile.d().saveViewsAndPairs(folder)) return false;
  }
  // Set only after the last tile; after an early return the flag keeps its old value although some
  // folders may already be written.
  foldersWritten = true;
  return true;
}

bool TileLayout::loadFromTileFolders(const fs::path& reconstructionFolder) {
  foldersWritten = true;
  std::error_code error;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(reconstructionFolder, error), end; !error && it != end;
       it.increment(error)) {
    // A separate code, because the loop stops on the other one: an entry whose type cannot be read
    // is passed over without ending the scan.
    std::error_code kind;
    if (it->is_directory(kind) && isTileFolderName(it->path().filename().string()))
      folders.push_back(it->path());
  }
  if (error) {
    std::cerr << error.message() << std::endl;
    return false;
  }
  std::set<std::string> names;
  // Tiles already in the layout reserve their names too, so a folder of the same name does not add
  // a second tile.
  for (const InternalTile& tile : tiles) names.insert(tile.name());
  for (const fs::path& folder : folders) {
    InternalTile tile(reconstruction_);
    // A folder without two readable 3D boxes is skipped without failing the load.
    if (!readTileRegions(tile.d(), folder)) continue;
    if (!names.insert(tile.name()).second) {
      KernelCallbacks::log(
          KernelCallbacks::kWarning,
          ("Tile '" + tile.name() + "' is listed twice; the second is dropped.").c_str());
      continue;
    }
    tiles.push_back(tile);
  }
  return !tiles.empty();
}

bool isTileFolderName(const std::string& name) {
  return name == "Model" || name.rfind("Tile", 0) == 0;
}

bool removeTileFolders(const fs::path& reconstructionFolder) {
  std::error_code error;
  // The folders are gathered before any is moved or removed, since it is unspecified whether a
  // running directory iterator sees such changes.
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(reconstructionFolder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code kind;
    // A link to a folder also passes is_directory, so links are excluded separately and stay where
    // they are.
    if (it->is_directory(kind) && !it->is_symlink(kind) &&
        isTileFolderName(it->path().filename().string()))
      folders.push_back(it->path());
  }
  if (error) {
    std::cerr << error.message() << std::endl;
    return false;
  }
  const fs::path backup = reconstructionFolder / "Tile folders backup";
  for (const fs::path& folder : folders) {
    if (isPresent(folder / "geometry.kvt") || isPresent(folder / "textured_geometry.kvt")) {
      // A model is the result of hours of processing: keep it aside rather than delete it.
      const fs::path target = KVT::firstFreeNumberedPath(backup / folder.filename());
      if (!KVT::makeDirectories(backup)) return false;
      fs::rename(folder, target, error);
      if (error) {
        std::cerr << error.message() << std::endl;
        return false;
      }
      KernelCallbacks::log(KernelCallbacks::kWarning,
                           ("Tile folder '" + folder.filename().string() +
                            "' holds a model; it was moved to '" + target.string() + "'.")
                               .c_str());
      continue;
    }
    fs::remove_all(folder, error);
    if (error) {
      std::cerr << error.message() << std::endl;
      return false;
    }
  }
  return true;
}

bool readTileRegions(InternalTile_private& tile, const fs::path& folder) {
  if (!isPresent(folder)) return false;
  // The name is set before the regions are read, so it changes even when the call returns false.
  tile.owner()->setName(folder.filename().string());
  KVT::StreamRedirect quiet(std::cout);
  // One XML file is enough to choose XML for both boxes, so the two formats are never mixed within
  // a tile.
  const bool xml =
      isPresent(folder / "tile_tight.xml") || isPresent(folder / "tile_overlapping.xml");
  const char* ext = xml ? ".xml" : ".txt";
  KVT::Region tight, overlapping;
  if (!loadRegion(tight, folder / (std::string("tile_tight") + ext), xml)) return false;
  if (!loadRegion(overlapping, folder / (std::string("tile_overlapping") + ext), xml)) return false;
  if (tight.kind != KVT::Region::Box3D || overlapping.kind != KVT::Region::Box3D) return false;
  const KVT::Box3& a = tight.cuboid;
  const KVT::Box3& b = overlapping.cuboid;
  tile.tight = {a.xmin(), a.ymin(), a.zmin(), a.xmax(), a.ymax(), a.zmax()};
  tile.overlapping = {b.xmin(), b.ymin(), b.zmin(), b.xmax(), b.ymax(), b.zmax()};
  return true;
}

}  // namespace MasterKernel
