#pragma once

// COLLADA model files. The scene-graph library's own COLLADA plug-in reads them, but on this
// platform its writer reports success without writing anything; models are therefore written
// through Assimp's COLLADA exporter.

#include <filesystem>

namespace osg {
class Node;
}

namespace KVT {

// Writes the triangles of the node's geometries (positions, per-vertex normals, the first set of
// texture coordinates), each under a node holding its transform, with one material per texture
// image and colour. Texture images are written beside the file as "<stem>_<n>" with their own
// extension (".png" when they have none the library can write). Prints failures on the error
// stream.
bool writeColladaFile(const osg::Node& node, const std::filesystem::path& path);

// Makes every ".dae" write of the scene-graph library go through writeColladaFile, ahead of the
// library's plug-in; reading ".dae" files stays with the plug-in. Once per process; later calls do
// nothing.
void registerColladaWriter();

}  // namespace KVT
