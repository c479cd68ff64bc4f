/*
 * Deletes, numbers and backs up files on disk, turning the error codes of the file system into
 * plain results. Deleting and numbering probe names with one shared test that looks at a link
 * itself, so a dangling link counts as taken. A backup is built under a spare name first, and only
 * the final rename replaces the old one.
 */
#include "kernel/project/file_utilities.h"

#include <cctype>
#include <string>
#include <system_error>

namespace KVT {

namespace fs = std::filesystem;

namespace {

// Something is there, be it a dangling link; a failing query counts as nothing.
bool occupied(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The stem without a trailing numbering: " (n)", "(n)" or a blank and a number.
std::string unnumberedStem(const std::string& stem) {
  // For "mesh (7)" this is the parenthesis at 5, and the blank before it goes too, leaving "mesh";
  // for "scan 12" it is the blank at 4, leaving "scan".
  const auto at = stem.find_last_of(" (");
  if (at == std::string::npos || at == 0) return stem;
  std::size_t digits = at + 1;
  if (digits < stem.size() && (stem[digits] == '-' || stem[digits] == '+')) ++digits;
  if (digits >= stem.size() || !std::isdigit(static_cast<unsigned char>(stem[digits]))) return stem;
  std::size_t end = at;
  if (stem[at] == '(' && stem[end - 1] == ' ') --end;
  // A stem of " (3)" has nothing in front of its number and is kept whole.
  return end == 0 ? stem : stem.substr(0, end);
}

}  // namespace

bool renameToTrash(const fs::path& path) {
  if (path.empty()) return false;
  fs::path candidate = path.string() + ".trash";
  for (unsigned n = 0; occupied(candidate); ++n)
    candidate = path.string() + ".trash." + std::to_string(n);
  std::error_code error;
  // Once this succeeds the old name is free, even if the removal below stops halfway.
  fs::rename(path, candidate, error);
  if (error) return false;
  fs::remove_all(candidate, error);
  return !error;
}

fs::path firstFreeNumberedPath(const fs::path& path) {
  if (!occupied(path)) return path;
  const fs::path folder = path.parent_path();
  const std::string stem = unnumberedStem(path.stem().string());
  const std::string extension = path.extension().string();
  for (unsigned long long n = 2;; ++n) {
    const fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!occupied(candidate)) return candidate;
  }
}

bool makeBackup(const std::filesystem::path& file, const std::filesystem::path& backup) {
  std::error_code error;
  if (!fs::is_regular_file(fs::status(file, error))) return false;
  const fs::path part = backup.string() + ".part";
  // A leftover under this name would make the link fail, as linking does not overwrite.
  fs::remove(part, error);
  fs::create_hard_link(file, part, error);
  if (error) {
    error.clear();
    if (!fs::copy_file(file, part, fs::copy_options::overwrite_existing, error) || error) {
      fs::remove(part, error);
      return false;
    }
  }
  fs::rename(part, backup, error);
  if (error) {
    fs::remove(part, error);
    return false;
  }
  return true;
}

}  // namespace KVT
