#pragma once

// File operations of a tile job between its tile folder, which keeps the results a later run
// resumes from, and its working folder.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lvx::reconstruction {

// Whether something is at the path; a status that cannot be read counts as absent.
bool fileExists(const std::filesystem::path& path);

// Whether the two paths name the same directory (by file identity); paths that cannot be compared
// are different.
bool sameDirectory(const std::filesystem::path& a, const std::filesystem::path& b);

// The textures of a mesh file in the folder (named by KVT::textureFileName): from index 0 up to
// the first one that is missing.
std::vector<std::string> textureList(const std::filesystem::path& folder,
                                     const std::string& meshFileName);

// Copies the file, replacing the target only once the copy is whole: it is written as
// "<target>.part" and then renamed, so a process ended in the middle never leaves a truncated file
// under the target's name. Throws std::system_error (its code the system's reason: "No space
// left on device" for a full disk), or std::runtime_error when the system gave no reason.
void copyFileWhole(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies each source onto its target as one replacement: every copy is written whole beside its
// target before the first target is replaced, so a copy that fails (a full disk) leaves every
// target as it was, with no ".part" file left. Throws as copyFileWhole does.
void copyFilesWhole(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& copies);

}  // namespace lvx::reconstruction
