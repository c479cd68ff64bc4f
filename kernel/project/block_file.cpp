/*
 * Reads a block from its own file, writes it back and converts the older XML form, with a .bak
 * copy as fallback. load() and migrateFromV2() both hand a parsed tree to readFile(), which fills
 * a temporary block through readTree() and takes over its content only on success. save() goes the
 * other way through writeTree() and then writes the preset files. Two flags steer this: reading
 * does nothing on a loaded block, and saving does nothing unless the block is both loaded and
 * modified.
 */
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cerrno>

#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

#include "core/file_ops.h"
#include "core/path_utils.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/file_utilities.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"

namespace MasterKernel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRoot = "MasterBlock";
constexpr const char* kFileVersion = "1.2";

// "<latitude>,<longitude>": two numbers and a comma between them, as the file writes them.
std::optional<std::pair<double, double>> parseOrigin(const std::string& text) {
  // The classic locale keeps '.' as the decimal point whatever the user's locale is. "48.5,2.25"
  // gives (48.5, 2.25); "48.5;2.25" gives nothing. A space after the comma is skipped, one before
  // it is not, and text after the second number is ignored.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double latitude = 0, longitude = 0;
  char comma = 0;
  if (!(in >> latitude) || !in.get(comma) || comma != ',' || !(in >> longitude)) return {};
  return std::make_pair(latitude, longitude);
}

std::string originText(const std::pair<double, double>& origin) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  // Ten significant digits are enough for degrees with five decimals: -179.12346 needs eight.
  out << std::setprecision(10) << origin.first << ',' << origin.second;
  return out.str();
}

}  // namespace

// Tries the block file first, then the .bak copy beside it. A file that parses but does not
// convert also falls through to the backup. A block that is already loaded returns success without
// touching the disk, so edits in memory are not overwritten.
FileStatus Block::load() {
  if (loaded_) return {};
  const fs::path path = filePath();
  if (path.empty()) return {4, ""};
  KVT::ptree tree;
  if (KVT::loadPropertyTree(tree, path, true) && readFile(tree).ok()) return {};
  // The tree may still hold content of the first file, for instance when that one parsed but did
  // not convert.
  tree.clear();
  const fs::path backup = path.string() + ".bak";
  if (!KVT::loadPropertyTree(tree, backup, true)) return {4, ""};
  const FileStatus status = readFile(tree);
  // The backup already holds the content as opened; the damaged file must not replace it.
  if (status.ok()) backupDone_ = true;
  if (status.ok())
    KernelCallbacks::log(KernelCallbacks::kResult,
                         ("Warning: block '" + name() + "' was recovered from BAK file.").c_str());
  return status;
}

// Conversion failures are handled before the first member of this block changes, so a new step
// that can fail belongs above that check. A new stored field needs a line in readTree(), in
// writeTree() and in the transfer below, or it is lost with the temporary block.
FileStatus Block::readFile(const KVT::ptree& tree) {
  // Read into a fresh block and take its content only when the whole file converted, so a
  // failed read leaves nothing behind and a later read adds nothing twice.
  Block fresh(nullptr, id_);
  fresh.project_ = project_;
  KVT::ReadingContext context;
  const KVT::ptree* root = KVT::firstChild(tree, kRoot);
  if (root)
    fresh.readTree(*root, context);
  else
    KVT::reportMissing(tree, kRoot, &context);
  if (context.failed()) return {4, ""};

  // A name this block already has wins over the one in the file, which counts only while this one
  // is empty.
  if (!name().empty()) fresh.setName(name());
  setName(fresh.name());
  setDescription(fresh.description());
  blockType_ = fresh.blockType_;
  photoDownsamplingRate_ = fresh.photoDownsamplingRate_;
  creationTime_ = fresh.creationTime_;
  lastModificationTime_ = fresh.lastModificationTime_;
  photogroups_.swap(fresh.photogroups_);
  controlPoints_.points.swap(fresh.controlPoints_.points);
  at_ = std::move(fresh.at_);
  // The item was created with a pointer to the temporary block, which ends with this function; the
  // reconstructions below are given their new parent for the same reason.
  if (at_) at_->setBlock(this);
  private_->minRes = fresh.private_->minRes;
  private_->medRes = fresh.private_->medRes;
  private_->maxRes = fresh.private_->maxRes;
  // Unlike the three resolutions, an origin already held here survives a file that has none.
  if (fresh.private_->enuOrigin) private_->enuOrigin = fresh.private_->enuOrigin;
  positioningLevel_ = fresh.positioningLevel_;
  reconstructions_.swap(fresh.reconstructions_);
  for (const auto& reconstruction : reconstructions_) reconstruction->setParentItem(*this);
  nextReconstructionId_ = fresh.nextReconstructionId_;
  // The AT item refreshes its job state once the content is this block's: a job that finished
  // while the project was closed loads its result now.
  if (at_) at_->updateStatus();

  KernelCallbacks::log(KernelCallbacks::kResult,
                       ("Block '" + id_ + "' successfully loaded.").c_str());
  // Cleared after the setters above, so that reading alone does not leave the block waiting for a
  // save.
  modified_ = false;
  loaded_ = true;
  return {};
}

bool Block::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  // The version assumed when the node gives none.
  context.version = "1.1";
  KVT::readChild(node, "Version", context.version, &context);
  // The block's folder was found by its id, so the file names no other one.
  std::string id;
  // The id from the file is used only by a block without one, and only if it can serve as a single
  // path component, because file paths are built from it.
  if (KVT::readChild(node, "Id", id, &context) && id_.empty() && isPathComponent(id)) id_ = id;
  std::string text;
  if (KVT::readUserText(node, "Name", text, &context)) setName(text);
  if (KVT::readUserText(node, "Description", text, &context)) setDescription(text);
  KVT::readChild(node, "BlockType", blockType_, &context);
  KVT::readChild(node, "PhotoDownsamplingRate", photoDownsamplingRate_, &context);
  KVT::readChild(node, "CreatedDateTime", creationTime_, &context);
  KVT::readChild(node, "LastModifiedDateTime", lastModificationTime_, &context);
  if (const KVT::ptree* child = KVT::firstChild(node, "Photogroups"))
    photogroups_.readTree(*child, context);
  else
    KVT::reportMissing(node, "Photogroups", &context);
  if (const KVT::ptree* child = KVT::firstChild(node, "ControlPoints"))
    controlPoints_.readTree(*child, context);
  else
    KVT::reportMissing(node, "ControlPoints", &context);
  if (const KVT::ptree* child = KVT::firstChild(node, "AT")) {
    at_.emplace(this, "");
    at_->readTree(*child, context);
    const fs::path preset = atPresetFilePath();
    // With the error code, a failing existence test counts as "no preset" instead of throwing. A
    // preset that exists but cannot be read costs only the presets: the load goes on with a
    // warning.
    std::error_code error;
    if (!preset.empty() && fs::exists(preset, error)) {
      lvx::jobs::ATParams params;
      if (params.loadFromFile(preset, true, "ATParams"))
        at_->settings.atParams = std::move(params);
      else
        KernelCallbacks::log(KernelCallbacks::kWarning,
                             "Failed to load AT.cfg from project files. Presets will be lost.");
    }
  }
  KVT::readChild(node, "MinRes", private_->minRes, &context);
  KVT::readChild(node, "MedRes", private_->medRes, &context);
  KVT::readChild(node, "MaxRes", private_->maxRes, &context);
  std::optional<std::string> origin;
  KVT::readChild(node, "DefaultENUOrigin", origin, &context);
  if (origin) {
    // Text that does not parse leaves the origin unset, and defaultENUOrigin() then computes it
    // when asked.
    if (const auto parsed = parseOrigin(*origin)) private_->enuOrigin = parsed;
  }
  if (KVT::readChild(node, "PositioningLevel", text, &context)) {
    for (const PositioningLevel level : {PositioningLevel::Relative, PositioningLevel::Absolute,
                                         PositioningLevel::Georeferenced}) {
      // Text that matches no level leaves the level as it was.
      if (text == positioningLevelText(level)) positioningLevel_ = level;
    }
  }
  for (const auto& [key, child] : node) {
    if (key != "Reconstruction") continue;
    // Dropping the entry would lose the reconstruction at the next save.
    const ChildKind* kind = childKind(ItemKind::Reconstruction);
    if (!kind) {
      // readFile() ignores the return value and asks the context instead, so the failure has to be
      // recorded there.
      context.error = "Reconstructions cannot be read by this program.";
      context.failingNode = &child;
      return false;
    }
    kind->read(*adoptReconstruction(kind->make(*this)), child, context);
  }
  KVT::readChild(node, "NextReconstructionId", nextReconstructionId_, &context);
  // Must follow both the stored counter and the reconstructions, since it compares the two.
  fixNextReconstructionId();
  return true;
}

// Raises the counter above the number at the end of each reconstruction id, so that a new id does
// not repeat an old one. With a counter of 3 and an id ending in 7 it becomes 8; a counter that is
// already higher stays. UINT32_MAX is passed over because adding 1 would wrap to 0.
void Block::fixNextReconstructionId() {
  for (const auto& reconstruction : reconstructions_) {
    const unsigned int number = KVT::trailingNumber(reconstruction->id());
    if (number >= nextReconstructionId_ && number < UINT32_MAX) nextReconstructionId_ = number + 1;
  }
}

// Writes the names that readTree() looks up, so both must change together. Optional values are
// left out when unset, which lets the next load find them unset again instead of reading a made-up
// value.
void Block::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  KVT::writeChild(node, "Version", std::string(kFileVersion), &context);
  KVT::writeChild(node, "Id", id_, &context);
  KVT::writeChild(node, "Name", name(), &context);
  KVT::writeChild(node, "Description", description(), &context);
  if (!blockType_.empty()) KVT::writeChild(node, "BlockType", blockType_, &context);
  if (photoDownsamplingRate_)
    KVT::writeChild(node, "PhotoDownsamplingRate", *photoDownsamplingRate_, &context);
  KVT::writeChild(node, "CreatedDateTime", creationTime_, &context);
  KVT::writeChild(node, "LastModifiedDateTime", lastModificationTime_, &context);
  KVT::writeChild(node, "NextReconstructionId", nextReconstructionId_, &context);
  photogroups_.writeTree(node.add_child("Photogroups", KVT::ptree()), context);
  controlPoints_.writeTree(node.add_child("ControlPoints", KVT::ptree()), context);
  if (at_) at_->writeTree(node.add_child("AT", KVT::ptree()), context);
  if (private_->minRes) KVT::writeChild(node, "MinRes", *private_->minRes, &context);
  if (private_->medRes) KVT::writeChild(node, "MedRes", *private_->medRes, &context);
  if (private_->maxRes) KVT::writeChild(node, "MaxRes", *private_->maxRes, &context);
  if (private_->enuOrigin)
    KVT::writeChild(node, "DefaultENUOrigin", originText(*private_->enuOrigin), &context);
  KVT::writeChild(node, "PositioningLevel", std::string(positioningLevelText(positioningLevel_)),
                  &context);
  for (const auto& reconstruction : reconstructions_)
    reconstruction->write(node.add_child("Reconstruction", KVT::ptree()), context);
}

// A block that is not loaded is skipped with success: its members do not hold the content of its
// file, and writing them would replace that content.
FileStatus Block::save() {
  if (!modified_ || !loaded_) return {};
  const fs::path path = filePath();
  if (path.empty()) return {9, "Failed to create block directory"};
  // The file as opened stays as the backup; later saves replace only the block file, and always
  // through a whole new file, so a failed or interrupted save leaves a readable one.
  if (!backupDone_) {
    KVT::makeBackup(path, path.string() + ".bak");
    backupDone_ = true;
  }
  const fs::path folder = directory();
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    // The test above may leave an error for a folder that does not exist yet; only the result of
    // the creation should count. One level is created, so the parent folder must be there already.
    error.clear();
    fs::create_directory(folder, error);
    if (error) return writeFailure(9, "Failed to create block directory", folder, error.value());
  }
  KVT::ptree tree;
  KVT::WritingContext context;
  writeTree(tree.add_child(kRoot, KVT::ptree()), context);
  // Cleared so that the code passed to writeFailure() does not stem from an earlier call.
  errno = 0;
  if (!KVT::savePropertyTree(tree, path, true))
    return writeFailure(10, "Failed to write block file", path, errno);
  saveATPreset();
  // Reached only after the block file was written; a failed save keeps the flag, so the next call
  // tries again.
  modified_ = false;
  KernelCallbacks::log(KernelCallbacks::kResult, ("Block '" + id_ + "' saved.").c_str());
  return {};
}

// Reads `<id>.xml` from the block's folder and moves it under the project's "v2/Project files", in
// a subfolder named like the block's folder. The move comes after parsing, so a file that does not
// parse stays where it was, and before the conversion, which works from the tree in memory.
FileStatus Block::migrateFromV2() {
  if (loaded_) return {};
  const fs::path folder = directory();
  if (folder.empty()) return {4, ""};
  const fs::path old = folder / (id_ + ".xml");
  KVT::ptree tree;
  if (!KVT::loadPropertyTree(tree, old, false)) return {4, ""};
  const fs::path backup =
      project_->directory() / "v2" / "Project files" / folder.filename() / old.filename();
  if (!KVT::makeDirectories(backup.parent_path()))
    return {9, "Could not create block backup directory"};
  if (!KVT::moveFileReplace(old, backup, KVT::kFileTimeout))
    return {9, "Could not create block backup file"};
  return readFile(tree);
}

// Writes the files kept beside the block file. Problems with the AT preset end in a warning and do
// not reach the caller, so save() still succeeds. readTree() reads the same preset path back.
void Block::saveATPreset() {
  const fs::path folder = directory();
  if (folder.empty()) return;
  KVT::makeDirectories(folder);
  private_->saveATFile();
  if (at_ && at_->settings.atParams &&
      !at_->settings.atParams->saveToFile(atPresetFilePath(), true, "ATParams", ""))
    KernelCallbacks::log(KernelCallbacks::kWarning,
                         "Failed to write AT preset. Preset will be ignored.");
  for (const auto& reconstruction : reconstructions_) reconstruction->saveFiles();
}

// Releases the content and marks the block as not loaded, so load() will read the file again. Save
// first if edits matter: from here on save() returns without writing. The old photogroups are
// released when the local `empty` goes out of scope.
bool Block::clearPhotogroups() {
  Photogroups empty(this);
  photogroups_.swap(empty);
  deleteReconstructions();
  controlPoints_.points.clear();
  loaded_ = false;
  return true;
}

}  // namespace MasterKernel
