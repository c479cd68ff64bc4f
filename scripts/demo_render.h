#pragma once

// The demo's pictures of a reconstruction: every tile's textured mesh rendered through one of its
// photos' views, and from beside it, with the reconstruction's own GPU code (a headless context on
// the software renderer), written as PNG files.

#include <filesystem>
#include <string>
#include <vector>

namespace lvx::demo {

struct RenderRequest {
  std::filesystem::path viewsFile;                // the reconstruction's views, in its frame
  std::filesystem::path tiePointsFile;            // its tie points, which place what it looks at
  std::vector<std::filesystem::path> tileMeshes;  // textured tile meshes in the same frame
  int levelShift = 1;                             // the picture at half the photo's size by default
  std::filesystem::path png;
  // The second picture: the middle photo's camera turned by this angle about the vertical through
  // the point it looks at, where the relief shows.
  std::filesystem::path turnedPng;
  double turnDegrees = 30;
};

// Renders through the view of the middle photo, then from that view turned; facets without
// texture in grey, the background black. Prints the photo used and the covered share of each
// picture. False, after a line on the error stream, when a file cannot be read or written or the
// GPU context cannot be made.
bool renderModel(const RenderRequest& request);

}  // namespace lvx::demo
