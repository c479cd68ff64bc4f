/*
 * Builds, compares and probes file-system paths. Some functions work on the text of a path alone,
 * while others ask the disk, and their answer holds only for that moment: uniqueFilePath finds a
 * free name but does not reserve it. uniqueFilePath and latestUniqueFilePath share one naming rule
 * (stem, underscore, number, extension) and must change together.
 */
#include "core/path_utils.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.h"

namespace KVT {

namespace fs = std::filesystem;

std::string lowerCaseExtension(const fs::path& path) {
  // std::filesystem takes ".hidden" as all stem, so it has no extension; "trailing." has the
  // extension ".", which is empty once the dot is erased.
  std::string extension = path.extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  return asciiLowerCase(std::move(extension));
}

fs::path normalizedAbsolutePath(const fs::path& path, const fs::path& base) {
  fs::path absolute = path;
  if (!path.is_absolute()) {
    const fs::path absoluteBase = base.is_absolute() ? base : fs::current_path() / base;
    absolute = absoluteBase / path;
  }
  fs::path result;
  for (const fs::path& element : absolute) {
    // A trailing separator gives an empty last element; skipping it lets "a/b/" end without a
    // slash.
    if (element.empty() || element == ".") continue;
    // Drops the last element kept so far. The root is its own parent, so surplus ".." elements
    // stay at the root.
    if (element == "..") {
      if (!result.empty() && result.filename() == "..")
        result /= element;
      else
        result = result.parent_path();
      continue;
    }
    result /= element;
  }
  return result;
}

fs::path hashedSubPath(const std::string& key, const std::string& extension) {
  if (key.empty()) return {};
  const std::string first = key.substr(0, 2);
  // This substr is what throws for a one-character key. With two characters the rest is empty, and
  // "AB" with "x" gives "AB/.x".
  std::string second = key.substr(2);
  if (!extension.empty()) second += "." + extension;
  return fs::path(first) / second;
}

bool makeDirectories(const fs::path& directory) {
  std::error_code ec;
  const fs::file_status status = fs::status(directory, ec);
  if (fs::is_directory(status)) return true;
  if (status.type() == fs::file_type::not_found) ec.clear();  // to be made, not an error
  const fs::path parent = directory.parent_path();
  // Each call makes sure of its parent before it creates its own level. The root and an empty
  // parent end the recursion. Only the level that fails prints; its callers just pass the false
  // on.
  if (!ec && !parent.empty() && parent != directory && !makeDirectories(parent)) return false;
  if (!ec) fs::create_directory(directory, ec);
  // Success is judged by what is there afterwards, so a directory that another process made first
  // counts, and anything else under the name becomes an error.
  if (!ec && !fs::is_directory(directory, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (!ec) return true;
  // The file system's own text, as its exception would give it.
  std::cerr << fs::filesystem_error("cannot create directory", directory, ec).what() << std::endl;
  return false;
}

fs::path uniqueFilePath(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return path;
  fs::path stem = path;
  // Only the last extension is split off: "a.tar.gz" is tried as "a.tar_0.gz".
  stem.replace_extension();
  const std::string extension = path.extension().string();
  for (unsigned long long n = 0;; ++n) {
    fs::path candidate = stem;
    candidate += "_" + std::to_string(n) + extension;
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

fs::path latestUniqueFilePath(const fs::path& path) {
  if (path.empty()) return path;
  const std::string name = path.filename().string();
  const std::string stem = path.stem().string() + "_";
  const std::string extension = path.extension().string();
  // The number after the stem: -1 for the path itself, none for another name.
  const auto rank = [&](const std::string& candidate) -> std::optional<long long> {
    if (candidate == name) return -1;
    // The size test demands at least one character between stem and extension and keeps the two
    // from overlapping in a short name.
    if (candidate.size() <= stem.size() + extension.size() || candidate.rfind(stem, 0) != 0 ||
        candidate.compare(candidate.size() - extension.size(), extension.size(), extension) != 0)
      return std::nullopt;
    const std::string digits =
        candidate.substr(stem.size(), candidate.size() - stem.size() - extension.size());
    // Eighteen digits fit a long long, so stoll cannot overflow.
    if (digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoll(digits);
  };
  fs::path latest = path;
  std::optional<std::pair<fs::file_time_type, long long>> best;
  std::error_code ec;
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto number = rank(it->path().filename().string());
    if (!number) continue;
    std::error_code timeError;
    const auto time = fs::last_write_time(it->path(), timeError);
    if (timeError) continue;
    // The time decides first and the number only between equal times; the path itself ranks as -1
    // and so loses a tie to a numbered name.
    if (!best || std::make_pair(time, *number) > *best) {
      best = std::make_pair(time, *number);
      // Built on the caller's own parent path, so a bare "run.log" gives "run_1.log" and not
      // "./run_1.log".
      latest = path.parent_path() / it->path().filename();
    }
  }
  return latest;
}

const fs::path& programDirectory() {
  static const fs::path directory = [] {
    std::vector<char> buffer(4096);
    for (;;) {
      const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) return fs::current_path();
      // readlink cuts a long text without notice, so a result that fills the buffer may be
      // incomplete and is read again into one twice as large.
      if (static_cast<size_t>(n) < buffer.size())
        return fs::path(std::string(buffer.data(), static_cast<size_t>(n))).parent_path();
      buffer.resize(buffer.size() * 2);
    }
  }();
  return directory;
}

}  // namespace KVT

namespace KVT {

bool isInsideFolder(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty()) return false;
  std::error_code error;
  const fs::path inner = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) return false;
  const fs::path outer = fs::weakly_canonical(fs::absolute(folder, error), error);
  if (error) return false;
  // Compared element by element and not as text, so "/data/ab" does not count as inside "/data/a".
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  for (; i != inner.end(); ++i)
    if (!i->empty()) return true;
  return false;
}

bool isPlainPathComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 keeps the NUL in the set; a plain C string would end before it.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace KVT
