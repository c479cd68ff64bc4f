#pragma once

// The demo's picture of a reconstruction: every tile's textured mesh rendered through one of its
// photos' views with the reconstruction's own GPU code (a headless context on the software
// renderer), written as a PNG.

#include <filesystem>
#include <string>
#include <vector>

namespace lvx::demo {

struct RenderRequest {
  std::filesystem::path viewsFile;                // the reconstruction's views, in its frame
  std::vector<std::filesystem::path> tileMeshes;  // textured tile meshes in the same frame
  int levelShift = 1;                             // the picture at half the photo's size by default
  std::filesystem::path png;
};

// Renders through the view of the middle photo; facets without texture in grey, the background
// black. Prints the photo used and the covered share of the picture. False, after a line on the
// error stream, when a file cannot be read or written or the GPU context cannot be made.
bool renderModel(const RenderRequest& request);

}  // namespace lvx::demo
