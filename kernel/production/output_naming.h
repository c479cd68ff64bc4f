#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/property_tree.h"

// Where a production's outputs go and how they are named: the data folder and main file of a
// job, the files that belong to a job, the file of each level-of-detail node of a tile, and the
// model's "metadata.xml".

namespace MasterKernel {

// Level-of-detail tree types as the tile export numbers them (the names are the LODType values).
enum LodTreeType : int {
  kLodTreeNone = 0,
  kLodTreeQuadtree = 1,
  kLodTreeOctree = 2,
  kLodTreeAdaptive = 3,
  kLodTreeUnary = 4,
  kLodTreeBingMaps = 5,
};

// What the tile export knows of the tile it writes.
struct TileExportContext {
  int lodTreeType = kLodTreeNone;
  std::filesystem::path tileOutputPath;  // the job's main file
};

// One level-of-detail node of a tile: its level, its identifier (empty for the tile's root node)
// and the tile's export context (not owned).
struct TileNodeReference {
  int level = 0;
  std::string node;
  const TileExportContext* context = nullptr;
};

// The driver key with the letters A to Z lower-cased: the extension of a tile's main file.
std::string formatKey(const std::string& driverKey);

// output directory / "Data" / job name; empty when the job name is not one path component.
std::filesystem::path outputSubDirectory(const std::filesystem::path& outputDirectory,
                                         const std::string& jobName);
// The job's main file: its data folder / "<job name>.<format key>"; empty without data folder.
std::filesystem::path tileOutputPath(const std::filesystem::path& outputDirectory,
                                     const std::string& jobName, const std::string& formatKey);

// Appends the regular files directly in the directory that `belongs` accepts. False after a line
// on the error stream when the directory cannot be listed.
bool listOutputFiles(const std::filesystem::path& directory,
                     const std::function<bool(const std::filesystem::path&)>& belongs,
                     std::vector<std::filesystem::path>& files);
// Appends the regular files directly in the directory whose lower-cased extension the driver
// accepts and whose stem begins with the prefix (case-sensitive). False after a line on the
// error stream when the directory cannot be listed.
bool tileOutputFiles(const std::filesystem::path& directory, const std::string& prefix,
                     const std::function<bool(const std::string&)>& isOutputExtension,
                     std::vector<std::filesystem::path>& files);
// Removes those files; a removal that fails is skipped silently. False when the directory cannot
// be listed (a line on the error stream).
bool deleteOutputs(const std::filesystem::path& directory, const std::string& prefix,
                   const std::function<bool(const std::string&)>& isOutputExtension);

// The file of a node: the tile's main file itself for the type None; otherwise, in its folder,
// the stem followed by the node (BingMaps), "_L<level, two digits at least>" (Unary, or the root
// node) or "_L<level>_<node>", then the extension (a "." put before one that lacks it). A dotted
// stem stays whole.
std::filesystem::path tileFileName(const TileNodeReference& node, const std::string& extension);

// Writes output directory / "metadata.xml" (plain XML, through a temporary file) with the SRS and
// the origin, each left out when empty, after creating the directory. False, with the reason on
// the error stream, when the directory or the file cannot be written; an older file then stays.
bool writeModelMetadataFile(const std::filesystem::path& outputDirectory, const std::string& srs,
                            const std::string& origin);

// The metadata a mesh production writes from its resolved options: their "SRS" with their
// "SRSOrigin" when the SRS is not empty, else the internal frame without origin.
bool writeProductionMetadata(const std::filesystem::path& outputDirectory,
                             const KVT::ptree& resolvedOptions, const std::string& internalSrs);

}  // namespace MasterKernel
