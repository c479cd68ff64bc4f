/*
 * Converts a project of either older layout into the current one, inside a Project that has not
 * been used yet. Both conversions set the project's name and folder, move the old project file
 * into a backup folder ("v2" or "v1") with a readme, bring the blocks over one by one and end by
 * saving. The plain XML conversion logs a block that fails and goes on, while the folder
 * conversion stops at the first failure. The path helpers recognise a version "1.0" folder and
 * prepare paths for the restore script.
 */
#include "kernel/project/project_conversion.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_ops.h"
#include "core/identity.h"
#include "core/path_utils.h"
#include "core/property_tree.h"
#include "data/calib.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/project.h"

namespace MasterKernel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kV1ProjectFile = "project.bin";

// A missing or unreadable path gives false here and in isFolder: the overloads with an error code
// do not throw.
bool isFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool isFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Absolute, without "." and ".." and without a trailing separator, so that the last component
// names the file or folder itself.
fs::path normalised(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::absolute(path, error);
  if (error) result = path;
  result = result.lexically_normal();
  // A path ending in a separator has an empty last component: "/data/Site/" becomes "/data/Site",
  // whose filename() is "Site". The project's name is later taken from that component.
  if (!result.has_filename() && result.has_parent_path()) result = result.parent_path();
  return result;
}

// The names of the folder's entries, in listing order, that pass the test; a listing error ends
// the list with the names found so far.
template <typename Test>
std::vector<std::string> entryNames(const fs::path& folder, Test&& test) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  // Both the opening of the folder and each advance report through the error code, so a folder
  // that does not exist yields an empty list and no exception.
  for (; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (test(name)) names.push_back(name);
  }
  return names;
}

// Writes the lines to a new text file; a file that cannot be written is left out, as a help
// file must not stop a conversion.
void writeLines(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::trunc);
  if (!out.is_open()) return;
  for (const std::string& line : lines) out << line << '\n';
}

void logResult(const std::string& line) {
  KernelCallbacks::log(KernelCallbacks::kResult, line.c_str());
}

}  // namespace

fs::path findV1ProjectFile(const fs::path& path) {
  if (path.empty()) return {};
  const fs::path given = normalised(path);
  if (given.filename() == kV1ProjectFile) return isFile(given) ? given : fs::path();
  if (isFolder(given) && isFile(given / kV1ProjectFile)) return given / kV1ProjectFile;
  return {};
}

bool isMigratableV1Project(const fs::path& path) {
  const fs::path projectFile = findV1ProjectFile(path);
  if (projectFile.empty()) return false;
  const fs::path folder = projectFile.parent_path();
  std::error_code error;
  return !fs::exists(folder.parent_path() / (folder.filename().string() + ".lvp"), error);
}

fs::path v1ATFilePath(const fs::path& projectFile, const std::string& name) {
  return projectFile.parent_path() / name / "AT.bin";
}

fs::path v1ViewsFilePath(const fs::path& projectFile, const fs::path& relativeFolder,
                         const std::string& name) {
  return projectFile.parent_path() / relativeFolder / name / "views.bin";
}

bool isBatchQuotable(const std::string& path) {
  return path.find_first_of("\"%&|<>^") == std::string::npos;
}

std::string batchPath(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

FileStatus Project::migrateFromV2(const fs::path& path) {
  KVT::ptree tree;
  if (!KVT::loadPropertyTree(tree, path, false)) return {4, ""};
  // The base class's setName is called directly because Project's own also moves the project file
  // and its lock, and here only the name is wanted. "Site.lvp" gives "Site".
  MasterItem::setName(path.stem().string());
  directory_ = path.parent_path();
  // Reading the tree comes before any change on disk, so a tree that is refused leaves the old
  // file where it was and creates no "v2" folder.
  const FileStatus loaded = loadFromTree(tree);
  if (!loaded.ok()) return loaded;

  // The old file goes aside first: until it is there, nothing of the project has changed.
  const fs::path backupFolder = directory_ / "v2";
  const fs::path backup = backupFolder / (path.filename().string() + ".bak");
  // The order of the two calls matters: the folder must exist before "Site.lvp" can move to
  // "v2/Site.lvp.bak".
  if (!KVT::makeDirectories(backupFolder) || !KVT::moveFileReplace(path, backup, KVT::kFileTimeout))
    return {10, "Cannot create backup"};

  std::vector<std::string> readme = {
      std::string("Right after migration, back converting to ") + KVT::productName() +
          " v2 project is possible.",
      "Run \"restoreV2.bat\" to start the procedure.",
      "Warning: This procedure can only be applied right after migration in case of migration "
      "failure.",
      "Applying this procedure outside this context may cause unexpected behaviour.",
  };
  // The script quotes its paths and nothing more: a path that the command interpreter would
  // read otherwise gets no script, and the readme says how to go back by hand.
  const std::vector<std::string> paths = {batchPath(backup), batchPath(path),
                                          batchPath(backupFolder / "Project files"),
                                          batchPath(projectFilesDirectory())};
  // The script and the readme use these paths by index: 0 the backup, 1 the old project file, 2
  // the backed-up block files, 3 the project's own. The search stops at the first path that cannot
  // be quoted, so the readme names just one; a "%" in the project's folder is in all four, and the
  // backup is the one named.
  const auto unquotable = std::find_if_not(paths.begin(), paths.end(), isBatchQuotable);
  if (unquotable == paths.end()) {
    // The piped "f" answers xcopy when it asks whether a target that does not exist is a file or a
    // folder. The script copies, so the backup stays in "v2" after a restore.
    writeLines(backupFolder / "restoreV2.bat",
               {"@echo Warning: you are going to cancel the project file migration to version 3.",
                "@echo This procedure can only be applied right after migration in case of "
                "migration failure.",
                "@echo Applying this procedure outside this context may cause unexpected "
                "behaviour.",
                "@echo.", "@pause", "@echo f | @xcopy \"" + paths[0] + "\" \"" + paths[1] + "\" /y",
                "@xcopy \"" + paths[2] + "\" \"" + paths[3] + "\" /y /e"});
  } else {
    readme.push_back("\"restoreV2.bat\" was not written: the path '" + *unquotable +
                     "' holds one of the characters \" % & | < > ^, which a batch file cannot "
                     "quote safely.");
    readme.push_back("To go back by hand, copy '" + paths[0] + "' to '" + paths[1] +
                     "' and the folder '" + paths[2] + "' over '" + paths[3] + "'.");
  }
  // Written after the choice above, which adds two lines to the four fixed ones when there is no
  // script.
  writeLines(backupFolder / "readme.txt", readme);

  KernelCallbacks::beginProgress(static_cast<std::int32_t>(blocks_.size()), "Migrating project...");
  std::int32_t done = 0;
  for (const auto& block : blocks_) {
    // The state has to be noted before setLoaded(false) erases it. Blocks that were unloaded are
    // converted too, then emptied of their photogroups again, so that the project opens with the
    // same blocks loaded as before.
    const bool wasUnloaded = !block->isLoaded();
    block->setLoaded(false);
    if (!block->migrateFromV2().ok()) logResult("Failed to load block '" + block->name() + "'.");
    block->setModified(true);
    if (!block->save().ok()) logResult("Failed to migrate block '" + block->name() + "'.");
    if (wasUnloaded) block->clearPhotogroups();
    // Failed blocks count as well, so three blocks give steps 1, 2 and 3 whatever happens to each.
    // Nothing here looks at a cancel: the old project file has already been moved, and stopping
    // halfway would leave blocks unconverted.
    KernelCallbacks::stepProgress(++done);
  }
  KernelCallbacks::endProgress();
  hasFile_ = true;
  // Reading the tree only stored the queue's path; the watcher is started here, as part of
  // opening.
  if (!jobQueuePath_.empty()) jobQueue().d().startWatcher();
  return save();
}

FileStatus Project::migrateFromV1(const fs::path& path) {
  const fs::path projectFile = findV1ProjectFile(path);
  if (projectFile.empty()) return {1, ""};
  const fs::path folder = projectFile.parent_path();
  // A version "1.0" project has its name from its folder: "/data/Site/project.bin" gives the name
  // "Site" and the directory "/data/Site".
  MasterItem::setName(folder.filename().string());
  directory_ = folder;
  // Saving while there are no blocks shows that the project file can be created before any old
  // file is moved.
  if (!save().ok()) return {10, "Failed to create project file"};

  KVT::Calib calib;
  if (!calib.load(projectFile, KVT::Calib::kAllSections, false))
    return {4, "Invalid project.bin file"};
  const fs::path backupFolder = folder / "v1";
  // "project.bin" moves only after it was read in full. From here on projectFile is just a name
  // from which the helpers take the folder.
  if (!KVT::makeDirectories(backupFolder) ||
      !KVT::moveFileReplace(projectFile, backupFolder / kV1ProjectFile, KVT::kFileTimeout))
    return {10, "Cannot create backup"};
  writeLines(backupFolder / "readme.txt",
             {std::string("Right after migration, back converting to ") + KVT::productName() +
                  " v1 project is possible manually:",
              "1 - Delete 'Project files/keypoints' directory if any",
              "2 - Move any v1/* file or directory to the directory above itself (possibly "
              "overriding files)",
              "3 - Rename any images/XXXX.tif_pyramid directory to images/XXXX_nd"});

  Photogroups photogroups;
  photogroups.fromCalib(calib, true);

  // A folder counts as a block when it holds an "AT.bin". The names are collected before the loop
  // starts, so what the conversion writes or moves cannot disturb the listing.
  const std::vector<std::string> blockNames = entryNames(
      folder, [&](const std::string& name) { return isFile(v1ATFilePath(projectFile, name)); });
  for (const std::string& name : blockNames) {
    auto block = std::make_unique<Block>(this, "");
    // Each block starts from its own copy of all the cameras and photos of "project.bin", and has
    // its id and name, before its AT file is migrated.
    block->photogroups() = photogroups;
    block->setId(name);
    block->setName(name);
    // A failure here drops the unfinished block, which the project does not own until addBlock.
    if (!block->privatePart().migrateV1AT()) return {10, "Failed to migrate block " + name};
    Block* added = addBlock(std::move(block));
    // Kept relative because v1ViewsFilePath puts the project's folder in front. Block "B" with
    // reconstruction "R" is found by "Project files/B/R/views.bin".
    const fs::path reconstructionsFolder = fs::path("Project files") / name;
    for (const std::string& reconstructionName :
         entryNames(folder / reconstructionsFolder, [&](const std::string& entry) {
           return isFile(v1ViewsFilePath(projectFile, reconstructionsFolder, entry));
         })) {
      const ChildKind* kind = childKind(ItemKind::Reconstruction);
      // Checked inside the loop, so a project without reconstructions converts even when no such
      // kind, or no version 1 reader for it, is available.
      if (!kind || !kind->readVersion1)
        return {10, "Failed to migrate the reconstructions of block " + name};
      // The block adopts the new reconstruction first, and the reader then fills it in place under
      // its folder's name.
      kind->readVersion1(*added->adoptReconstruction(kind->make(*added)), reconstructionName);
    }
  }
  // With no "AT.bin" anywhere, the photos of "project.bin" would belong to no block; a single
  // "Block_1" takes them.
  if (blocks_.empty()) {
    auto block = std::make_unique<Block>(this, "");
    block->setName("Block_1");
    block->photogroups() = photogroups;
    addBlock(std::move(block));
  }
  if (!save().ok()) return {10, "Failed to save project file"};

  // Matches folders whose name starts with "keypoints", so "keypoints_2" moves and "old_keypoints"
  // stays. They go last, once the project is saved, and a folder that cannot be moved does not
  // fail the conversion.
  for (const std::string& name : entryNames(folder, [&](const std::string& entry) {
         return entry.rfind("keypoints", 0) == 0 && isFolder(folder / entry);
       }))
    KVT::moveFileReplace(folder / name, backupFolder / name, KVT::kFileTimeout);
  return {};
}

}  // namespace MasterKernel
