#pragma once

#include <filesystem>

namespace KVT {

// Removes a file or folder by first renaming it to the first free trash name ("<path>.trash",
// then "<path>.trash.0", ".trash.1", ...) and then removing that name with all its content.
// Symbolic links inside are removed, never followed. False for an empty path, when the rename
// fails (nothing is removed then) or when the removal reports an error. Never throws.
bool renameToTrash(const std::filesystem::path& path);

// The path itself when nothing exists there, else the first "<stem> (n)<extension>" in the same
// folder, n from 2, at which nothing exists; a stem that already ends in " (n)" (or a blank and a
// number) is numbered afresh. A failed existence test counts as a free place. Never throws.
std::filesystem::path firstFreeNumberedPath(const std::filesystem::path& path);

// Makes `backup` the content of `file` as it is now: a hard link to it (a copy where links cannot
// be made) built beside the backup and moved onto it, so an older backup is replaced only by a
// whole one. Files are saved by writing a new file and moving it onto the old name, so the link
// keeps the old content. False when the file does not exist or the backup cannot be made.
bool makeBackup(const std::filesystem::path& file, const std::filesystem::path& backup);

}  // namespace KVT
