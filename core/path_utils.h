#pragma once

#include <filesystem>
#include <string>

namespace KVT {

// The path's extension without the dot, lower-cased byte by byte (ASCII letters only); empty when
// there is none. "mesh.PLY" gives "ply". Never fails.
std::string lowerCaseExtension(const std::filesystem::path& path);

// `path` made absolute against `base` (itself made absolute against the current directory), with
// "." and ".." resolved lexically: the file system is not consulted.
std::filesystem::path normalizedAbsolutePath(const std::filesystem::path& path,
                                             const std::filesystem::path& base);

// Whether `path` lies strictly below `folder` once both are made absolute and their existing
// parts resolved (symbolic links followed): the guard of every recursive removal. False for an
// empty argument and for the folder itself.
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether a name read from a job or a file names one entry inside a folder: one path component,
// not empty, not "." or "..", no separator ('/' or '\\') and no NUL. Anything else, joined to a
// folder, would name a place outside it.
bool isPlainPathComponent(const std::string& name);

// Two-level relative path under which a cached file is kept: the key's first two characters, then
// the rest of the key with "." and `extension` when that is not empty. An empty key gives an empty
// path; a one-character key throws std::out_of_range.
std::filesystem::path hashedSubPath(const std::string& key, const std::string& extension);

// Creates the directory and its missing parents. True when it exists afterwards; a file-system
// error is printed on the error stream and gives false.
bool makeDirectories(const std::filesystem::path& directory);

// `path` when nothing exists there, else the first free "<path without extension>_<n><extension>"
// for n = 0, 1, 2, ...
std::filesystem::path uniqueFilePath(const std::filesystem::path& path);
// Of `path` and the names that uniqueFilePath gives beside it, the file written last (of equally
// recent ones, the later name); `path` itself when none exists. Runs that each write a file of
// their own under uniqueFilePath find the latest run's file here.
std::filesystem::path latestUniqueFilePath(const std::filesystem::path& path);

// Directory of the running program, without a trailing separator; computed once per process.
const std::filesystem::path& programDirectory();

}  // namespace KVT
