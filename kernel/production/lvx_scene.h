#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "core/rigid_transform.h"
#include "core/tool_launcher.h"
#include "kernel/production/driver_options.h"

// The files a mesh production writes for the whole production when it is submitted: the scene
// file through which the viewer opens all tiles, and the root of the level-of-detail tree written
// by the tree export tool with its metadata.

namespace MasterKernel {

// A copy to put between double quotes that the command-line split gives back unchanged: every
// double quote gets a backslash, and the backslashes before a quote or before the end are doubled
// (other backslashes are literal to the split, so they stay single).
std::string escapeQuotes(const std::string& text);

// The three numbers of an origin text "x,y,z"; numbers after the first one that cannot be read
// stay 0, as do those missing.
KVT::Vec3 readOriginText(const std::string& text);

// destination / "<production name>.lvx".
std::filesystem::path sceneFileName(const std::filesystem::path& destination,
                                    const std::string& productionName);

// The resolved LODSize (1 when absent). Nothing, after an "Error: " line, unless it is a positive
// finite number whose page limit 200 / LODSize² fits 32 bits.
std::optional<double> lodSizeOption(const KVT::ptree& resolvedOptions);

// The scene's argument text: each tile's root file "Data/<tile>/<tile>.lvx" in double quotes and
// a blank, " --max_paged_lod " and 200 / LODSize², then for a georeferenced reconstruction with an
// SRS either " --local \"<lat> <lon>\"" (a local frame at origin 0) or the " --srs " and
// " --srs_origin " arguments, and a final blank. Nothing when LODSize is refused.
std::optional<std::string> lvxScenePayload(const std::vector<std::string>& tileNames,
                                           const KVT::ptree& resolvedOptions, bool georeferenced);

// Creates the destination and writes the scene file (lvx_scene_file.h) through a temporary file,
// the UTF-8 payload stored in Latin-1. False, with the reason on the error stream, when the
// payload holds a character Latin-1 cannot store or is larger than a scene file holds (nothing is
// written then) or when creating or writing fails; an older scene file then stays whole.
bool writeLvxScene(const std::filesystem::path& destination, const std::string& productionName,
                   const std::string& payload);

// The arguments of the tree export for the production (the tool's name first, the tiles last,
// each tile one argument). Nothing when the reconstruction is georeferenced and its internal
// system is not a local frame.
std::optional<std::vector<std::string>> lodTreeExportArguments(
    const std::filesystem::path& destination, const std::vector<std::string>& tileNames,
    const KVT::ptree& resolvedOptions, const ReconstructionFrame& frame);

// Runs the tree export tool in this process in the working folder, logging into
// "CreateRootFiles.log" there (or the first free "CreateRootFiles_<n>.log"), after creating the
// destination. True when the tool returned 0. A frame that is not local is refused after
// "Error: The reconstruction's frame <srs> is not a local frame" on the error stream; the tool's
// own lines go to the log.
bool runLodTreeExport(const KVT::ToolEntry& exportTree, const std::filesystem::path& destination,
                      const std::filesystem::path& workingFolder,
                      const std::vector<std::string>& tileNames, const KVT::ptree& resolvedOptions,
                      const ReconstructionFrame& frame);

// "metadata.xml" of the tree export: for a georeferenced reconstruction with an SRS option, that
// SRS and the internal origin transformed into it (not rounded); otherwise neither. False, writing
// nothing, when either system is refused.
bool writeLodTreeExportMetadata(const std::filesystem::path& destination,
                                const KVT::ptree& resolvedOptions,
                                const ReconstructionFrame& frame);

}  // namespace MasterKernel
