#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/tool_frame.h"

namespace KVT {

// Turns paged tile sets stored as scene-graph files into a LOD tree: the root document
// "LODTreeExport.xml", optionally one document per tile, and one model file per node, optionally
// placed for an output spatial reference system. Prints its progress on the standard output, its
// failures on the error stream.
struct ExportTreeStage {
  struct Options {
    std::string format = "dae";                      // the node models' extension
    std::string srs;                                 // the output system; empty: none
    std::string srsOrigin;                           // accepted, the output does not depend on it
    double latitude = 0, longitude = 0, height = 0;  // the input's local frame
    bool localGiven = false;
    float localPos[3] = {0, 0, 0};  // written when no conversion to the output system is made
    double azimuth = 0;             // degrees, likewise
    bool includeSourcePaths = false;
    bool writeModels = true;
    bool centreLeaf = false;
    bool writeOnlyTriangles = false;
    std::string metadata;  // a model metadata file that gives the input's system
    bool tileXMLTree = false;
    bool dontWriteRoot = false;
    bool dontWriteTiles = false;
    bool dontCreateTileDirs = false;
    std::string outputDir = "exportedTree";
    std::vector<std::string> tileRoots;  // tile files or folders, or folders of tile folders
    // No tile root: a refusal without a line.
    std::optional<OptionRefusal> check() const;
  };
  // Writes the tree. 0, also when a tile fails (its failure is reported); 1 on a refused option,
  // metadata that cannot be read or used, no tile folder, an output system or frame GDAL cannot
  // convert to, or an output folder that cannot be made.
  static int run(const Options& options);
};

// The ExportTree tool: the scene-graph library's argument parser fills the stage's options ("-h"
// prints the usage, an option it does not know ends the run with 1 after its message), then the
// stage runs.
int ExportTree(int argc, char** argv);

// The tile folders that the tile roots stand for, in their order: a file gives its folder, a
// folder whose name is a tile name ("Tile", "Tile_...", "Model") itself, any other folder its
// subfolders with tile names (by name).
std::vector<std::string> collectTileDirectories(const std::vector<std::string>& roots);

}  // namespace KVT
