#pragma once

#include <string>
#include <vector>

namespace KVT {

// The ExportTree tool: turns paged tile sets stored as scene-graph files into a LOD tree (the
// root document "LODTreeExport.xml", optionally one document per tile, and one model file per
// node), optionally placed for an output spatial reference system. Its options are those of
// "ExportTree --help"; messages go to the standard output and error streams. Returns 0, or 1 for
// bad options or input; failures inside a tile are reported and leave the result 0.
int ExportTree(int argc, char** argv);

// The tile folders that the tile roots stand for, in their order: a file gives its folder, a
// folder whose name is a tile name ("Tile", "Tile_...", "Model") itself, any other folder its
// subfolders with tile names (by name).
std::vector<std::string> collectTileDirectories(const std::vector<std::string>& roots);

}  // namespace KVT
