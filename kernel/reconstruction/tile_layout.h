#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/reconstruction/internal_tile.h"

namespace MasterKernel {

class Reconstruction;

// The tiles of a reconstruction in layout order, with whether their folders on disk hold the
// views and pairs of this layout.
class TileLayout {
 public:
  explicit TileLayout(Reconstruction* reconstruction) : reconstruction_(reconstruction) {}

  Reconstruction* reconstruction() const { return reconstruction_; }
  // Points the layout and every tile at the reconstruction.
  void setReconstruction(Reconstruction* reconstruction);

  std::vector<InternalTile> tiles;
  bool foldersWritten = false;

  // Union of the tight boxes (minimum corner, maximum corner); the layout must hold a tile.
  TileBox boundingBox() const;
  // The largest tight-box extent along X and Y (and Z with the flag); 0 without tiles.
  double maxTileExtent(bool withHeight) const;
  // Creates each tile's folder and writes its views and pairs; stops at the first failure.
  bool writeTileFolders(const std::filesystem::path& reconstructionFolder);
  // Rebuilds the layout of an old project from the region files of its tile folders. Tile names
  // that cannot name a folder and names already taken are skipped with a log line.
  bool loadFromTileFolders(const std::filesystem::path& reconstructionFolder);

 private:
  Reconstruction* reconstruction_;
};

// A folder named "Model" or beginning with "Tile" (case-sensitive).
bool isTileFolderName(const std::string& name);

// Removes the tile folders of a reconstruction folder. A folder that holds a model
// ("geometry.kvt" or "textured_geometry.kvt") is never deleted: it is moved into
// "Tile folders backup" inside the reconstruction folder, with a log line. False, after the
// error's text on the error stream, at the first failure.
bool removeTileFolders(const std::filesystem::path& reconstructionFolder);

// The tile's boxes from "tile_tight.xml" and "tile_overlapping.xml", or else from the two ".txt"
// box files; the tile takes the folder's name. False, boxes unchanged, unless both are 3D boxes.
bool readTileRegions(InternalTile_private& tile, const std::filesystem::path& folder);

}  // namespace MasterKernel
