/*
 * Looks up and copies files, giving a target its new content only after that content is completely
 * written. Both copy functions write through copyToPart() into a KVT::PartFile, then call
 * commit(true) to put it in place or commit(false) to drop it. Copy failures leave through
 * throwCopyFailure(), whose exception type tells the caller whether a system error code is known.
 */
#include "reconstruction/job/tile_files.h"

#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/child_process.h"
#include "core/file_ops.h"
#include "core/part_file.h"
#include "data/mesh.h"

namespace lvx::reconstruction {

namespace fs = std::filesystem;

bool fileExists(const fs::path& path) {
  // fs::status follows symbolic links, so a link whose target is gone counts as absent.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && status.type() != fs::file_type::not_found;
}

bool sameDirectory(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

std::vector<std::string> textureList(const fs::path& folder, const std::string& meshFileName) {
  std::vector<std::string> names;
  for (int index = 0;; ++index) {
    std::string name = KVT::textureFileName(meshFileName, index).string();
    // A gap hides what comes after it: with indices 0, 1 and 3 present, two names are returned.
    // They are bare names, without the folder.
    if (!fileExists(folder / name)) return names;
    names.push_back(std::move(name));
  }
}

namespace {

[[noreturn]] void throwCopyFailure(const fs::path& source, const fs::path& target,
                                   const std::error_code& error) {
  std::ostringstream text;
  text << "Error: Failed to copy ";
  KVT::writeQuoted(text, source.string()) << " to ";
  KVT::writeQuoted(text, target.string());
  if (error) throw std::system_error(error, text.str());
  throw std::runtime_error(text.str());
}

// The kernel's copy between files reports a full file system (tmpfs at least) as an I/O error:
// once the partial copy is gone, the free space of the target's folder tells which it was.
std::error_code copyError(const fs::path& source, const fs::path& folder, std::error_code error) {
  // Only an I/O error is ambiguous; other codes already name their cause and pass through.
  if (error != std::errc::io_error) return error;
  std::error_code unknown;
  const std::uintmax_t size = fs::file_size(source, unknown);
  const fs::space_info space = unknown ? fs::space_info{} : fs::space(folder, unknown);
  // If the size or the space could not be read, the original error stands; the zeroed space_info
  // must not pass for a full disk.
  if (!unknown && space.available < size)
    return std::make_error_code(std::errc::no_space_on_device);
  return error;
}

// The source written whole under the part's temporary name; a failed copy leaves none.
void copyToPart(const fs::path& source, KVT::PartFile& part) {
  std::error_code error;
  fs::copy_file(source, part.temporaryPath(), fs::copy_options::overwrite_existing, error);
  if (!error) return;
  // Dropped before copyError() measures the free space, which the partial copy would reduce. With
  // a 100 MB source, 60 MB written and 50 MB free, measuring first would report a full disk;
  // afterwards 110 MB are free and the I/O error stands.
  part.commit(false, KVT::Timeout::zero());
  throwCopyFailure(source, part.targetPath(),
                   copyError(source, part.targetPath().parent_path(), error));
}

}  // namespace

void copyFileWhole(const fs::path& source, const fs::path& target) {
  KVT::PartFile part(target);
  copyToPart(source, part);
  if (!part.commit(true, KVT::kFileTimeout)) throwCopyFailure(source, target, {});
}

void copyFilesWhole(const std::vector<std::pair<fs::path, fs::path>>& copies) {
  std::vector<KVT::PartFile> parts;
  // Room for all parts up front, so the vector never moves a part whose temporary file is already
  // being written.
  parts.reserve(copies.size());
  try {
    for (const auto& [source, target] : copies) copyToPart(source, parts.emplace_back(target));
  } catch (...) {
    // Includes the part that just failed, which copyToPart() has already dropped, so commit(false)
    // has to tolerate a second call.
    for (KVT::PartFile& part : parts) part.commit(false, KVT::Timeout::zero());
    throw;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].commit(true, KVT::kFileTimeout)) continue;
    // Parts not yet committed are dropped before throwing: if the second of three fails, the third
    // is given up here. Index i matches copies because the parts were added in the same order.
    for (std::size_t j = i + 1; j < parts.size(); ++j) parts[j].commit(false, KVT::Timeout::zero());
    throwCopyFailure(copies[i].first, copies[i].second, {});
  }
}

}  // namespace lvx::reconstruction
