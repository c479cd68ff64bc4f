#pragma once

// Values of a production's driver options that the mesh export reads as words.

#include <string>

namespace lvx::reconstruction {

// "LODType": "None" 0, "Quadtree" 1, "Octree" 2, "Adaptive" 3, "Unary" 4, "BingMaps" 5. Exact
// comparison; false, with `type` untouched, for any other text.
bool parseLODType(const std::string& text, int& type);

// "MeshCompression": "none" 0, "lossless" 1, "lossy" 2. Exact comparison; false, with `mode`
// untouched, for any other text.
bool parseTextureCompression(const std::string& text, int& mode);

}  // namespace lvx::reconstruction
