#pragma once

// The point-cloud form of a tile: points spread over the tile's mesh at a chosen spacing,
// coloured from its textures, written as a LAS file in the production's reference system.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "geodesy/region.h"

namespace lvx::reconstruction {

struct PointSamplingOptions {
  // The colour of points on faces without texture; without it such points are left out of a
  // textured tile, and an untextured tile gets points without colour.
  std::optional<std::array<std::uint8_t, 3>> untexturedColour;
  double pointSamplingDistance = 1.0;
  // The distance is in pixels of the views that see the surface most closely, else in units of
  // the mesh.
  bool samplingInPixels = true;
};

struct PointCloudExportSettings {
  std::string localOrigin;  // "<lat> <lon>" of the mesh's local frame, or empty
  std::string targetSRS;    // with a local origin, the points' system
  KVT::Region tightRegion;  // only points inside it are written
};

// Reads the mesh file (with its texture maps when `textured`), and the views file when the
// distance is in pixels, and writes the points into the output file through "<output>.part".
// 0 on success; 1 after an "Error: " line on the error stream, the output then left as it was.
int exportPointCloud(const std::filesystem::path& meshFile, bool textured,
                     const std::filesystem::path& viewsFile,
                     const std::filesystem::path& outputFile, const PointSamplingOptions& sampling,
                     const PointCloudExportSettings& settings);

}  // namespace lvx::reconstruction
