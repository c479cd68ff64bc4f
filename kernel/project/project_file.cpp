/*
 * Recognises, loads and saves a project's file. readProjectFile classifies a path into a format,
 * and load uses that format to migrate an older project or to read the current one under a lock.
 * Loading fills the project from a property tree through loadFromTree and readTree, and only then
 * loads the blocks, which need the project's name, directory and file flag. save goes the other
 * way: directories, blocks, then the tree built by writeTree. Each step reports through a
 * FileStatus, whose code is nonzero in the failures built here.
 */
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/identity.h"
#include "core/kvt_stream.h"
#include "core/path_utils.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/file_utilities.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/profiler.h"
#include "kernel/project/project.h"
#include "kernel/project/project_conversion.h"

namespace MasterKernel {

namespace fs = std::filesystem;

namespace {

// The version lookups spell this name out again as "MasterProject.Version", so a change here must
// be made there too.
constexpr const char* kRoot = "MasterProject";
// Written by save, and assumed for a container that states no version. readTree takes versions
// below 1.2 to have the older block layout, so this value and writeTree must agree.
constexpr const char* kFileVersion = "1.2";
constexpr auto kLockTimeout = std::chrono::seconds(3);

// A file that cannot be opened, has no readable container info or states no FileType counts as not
// XML, so the caller goes on to the older formats.
bool isXmlContainer(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return false;
  const std::optional<KVT::KVTInfo> info = KVT::readKVTInfo(file);
  return info && info->FileType && *info->FileType == "xml";
}

// Whether the path names the per-user local job queue: this user's here, or the one of any user,
// machine or temporary folder that wrote it ("<base>/<maker>-<uid>/<product>/LocalJobQueue").
bool isLocalJobQueue(const fs::path& path) {
  if (path.empty()) return false;
  if (const auto local = KVT::localJobQueueDirectory({})) {
    std::error_code error;
    // equivalent also catches the same folder reached by another spelling or a link. If it fails,
    // for example because a folder does not exist, it returns false and the test by name below
    // decides.
    if (path == *local || fs::equivalent(path, *local, error)) return true;
  }
  const fs::path product = path.parent_path();
  const std::string user = product.parent_path().filename().string();
  const std::string maker = std::string(KVT::makerName()) + "-";
  // The user folder must be the maker prefix followed by digits alone. With a prefix "M-",
  // "M-1000" passes, "M-" fails on its size and "M-10a" fails on the letter.
  return path.filename() == "LocalJobQueue" && product.filename() == KVT::productName() &&
         user.size() > maker.size() && user.compare(0, maker.size(), maker) == 0 &&
         user.find_first_not_of("0123456789", maker.size()) == std::string::npos;
}

}  // namespace

// Tries the current container first, then a V1 project, then the older plain tree, which is the
// one case that depends on the extension. A path that fits none returns the info with its format
// still at its default.
ProjectFileInfo Project::readProjectFile(const fs::path& path) {
  ProjectFileInfo info;
  KVT::ptree tree;
  if (isXmlContainer(path)) {
    std::error_code sizeError, timeError;
    // Size and time are taken before the parse. A write during or after the read then shows up as
    // a difference in load, which reads the file again instead of using a stale tree.
    info.size = fs::file_size(path, sizeError);
    info.modified = fs::last_write_time(path, timeError);
    auto read = std::make_shared<KVT::ptree>();
    // The tree is handed on only if the parse and both attribute reads succeeded. The format is 2
    // in either case, so load makes its own attempt and reports code 4 if that fails as well.
    if (KVT::loadPropertyTree(*read, path, true) && !sizeError && !timeError) info.tree = read;
    info.version = read->get<std::string>("MasterProject.Version", kFileVersion);
    info.format = 2;
    return info;
  }
  if (isMigratableV1Project(path)) {
    info.version = "1.0";
    info.format = 0;
    return info;
  }
  if (path.extension().string() != "." + projectFileExtension()) return info;
  if (!KVT::loadPropertyTree(tree, path, false)) return info;
  // A plain tree without a version counts as 1.1, not as the current version.
  info.version = tree.get<std::string>("MasterProject.Version", "1.1");
  info.format = 1;
  return info;
}

FileStatus Project::load(const fs::path& path) { return load(path, readProjectFile(path)); }

// Expects info to come from readProjectFile for the same path. V1 projects are migrated before the
// existence check and without taking the lock here; V2 projects are migrated under the lock.
FileStatus Project::load(const fs::path& path, const ProjectFileInfo& info) {
  if (info.format == 3) return {3, ""};
  if (info.format == 0) return migrateFromV1(path);
  Profiler profiler("Loading project file", true, true);
  std::error_code error;
  if (!fs::exists(path, error)) return {1, ""};
  // The project gives up the lock it holds before asking for the new one, so loading the same path
  // again does not compete with itself.
  lock_.reset();
  auto lock = std::make_unique<KVT::SemaphoreFile>(path);
  if (!lock->lock(false, kLockTimeout)) return {5, "Access denied. Project file already open."};
  if (info.format == 1) {
    // The member holds the lock while the migration runs, and a failed migration drops it again.
    lock_ = std::move(lock);
    const FileStatus status = migrateFromV2(path);
    if (!status.ok()) lock_.reset();
    return status;
  }
  // The file is read once: the tree its recognition read serves while the file is as it was then.
  std::error_code sizeError, timeError;
  // Each call fills its error code before the test to its right reads it, so the order inside this
  // condition matters. An attribute that cannot be read counts as a change.
  const bool unchanged = info.tree && fs::file_size(path, sizeError) == info.size && !sizeError &&
                         fs::last_write_time(path, timeError) == info.modified && !timeError;
  KVT::ptree read;
  if (!unchanged && !KVT::loadPropertyTree(read, path, true)) return {4, ""};
  const KVT::ptree& tree = unchanged ? *info.tree : read;
  // The base class setter only takes the name. Project::setName would treat this as a rename,
  // which can move files on disk.
  MasterItem::setName(path.stem().string());
  // Must be set, like the name, before loadFromTree: its proxy check compares against filePath(),
  // which is built from both.
  directory_ = path.parent_path();
  const FileStatus status = loadFromTree(tree);
  if (!status.ok()) return status;
  // Until here the lock is a local, so an early return for a bad file destroys it and leaves the
  // member empty.
  lock_ = std::move(lock);
  // The project has its file before its blocks are read: a block whose AT ended while the
  // project was closed takes its result instead of failing for want of a file.
  hasFile_ = true;
  for (const auto& block : blocks_) {
    if (block->isLoaded()) {
      // The flag read from the file says which blocks to open. It is cleared before load() runs,
      // so the stored value alone does not mark a block as loaded. A block that fails is logged
      // and the project still loads.
      block->setLoaded(false);
      if (!block->load().ok())
        KernelCallbacks::log(KernelCallbacks::kResult,
                             ("Failed to load block '" + block->name() + "'.").c_str());
    }
  }
  if (!jobQueuePath_.empty()) jobQueue().d().startWatcher();
  KernelCallbacks::log(KernelCallbacks::kResult,
                       ("Project '" + path.string() + "' successfully loaded.").c_str());
  return {};
}

// Gives code 6 for a 1.0 tree, and code 4 for a missing root or a value that did not convert. A
// proxy path that does not match is only a warning.
FileStatus Project::loadFromTree(const KVT::ptree& tree) {
  KVT::ReadingContext context;
  context.version = tree.get<std::string>("MasterProject.Version", "");
  if (context.version == "1.0") return {6, ""};
  const KVT::ptree* root = KVT::firstChild(tree, kRoot);
  if (!root) return {4, ""};
  readTree(*root, context);
  if (context.failed()) return {4, context.error};
  if (projectFileProxyUNCPathEnabled) {
    std::error_code error;
    // The stored proxy is used only if it reaches the very file being opened. If either path
    // cannot be examined, equivalent reports an error and the directory stays as load set it.
    if (fs::equivalent(proxyPath_, filePath(), error) && !error)
      directory_ = proxyPath_.parent_path();
    else
      KernelCallbacks::log(KernelCallbacks::kWarning,
                           ("Invalid proxy UNC path '" + proxyPath_.string() + "'.").c_str());
  }
  return {};
}

// Returns true in every case; problems are collected in the context, which the caller has to
// check.
bool Project::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  std::string description;
  if (KVT::readUserText(node, "Description", description, &context)) setDescription(description);
  // Older files nest the fields once more: version 1.1 reads "Block.Id" inside each Block entry,
  // version 1.2 reads "Id".
  const std::string prefix = KVT::toDouble(context.version) < 1.2 ? "Block." : "";
  for (const auto& [key, entry] : node) {
    if (key != "Block") continue;
    std::string id, name;
    bool loaded = false;
    KVT::readChild(entry, prefix + "Id", id, &context);
    KVT::readUserText(entry, prefix + "Name", name, &context);
    KVT::readChild(entry, prefix + "Loaded", loaded, &context);
    // The id names the block's folder inside "Project files": anything else is left out.
    if (!isPathComponent(id)) {
      KernelCallbacks::log(KernelCallbacks::kWarning,
                           ("Block '" + name + "' is left out: its id '" + id +
                            "' cannot name a folder of the project.")
                               .c_str());
      continue;
    }
    Block* block = addBlock(std::make_unique<Block>(this, id));
    block->setLoaded(loaded);
    block->setName(name);
  }
  KVT::readChild(node, "NextBlockId", nextBlockId_, &context);
  // Raises a stored counter that is too low, so a new block cannot get an id already in use. With
  // NextBlockId 2 and blocks Block_1 and Block_5, the first changes nothing and the second raises
  // it to 6. UINT32_MAX is excluded because adding one would wrap to 0.
  for (const auto& block : blocks_) {
    const unsigned int number = KVT::trailingNumber(block->id());
    if (number >= nextBlockId_ && number < UINT32_MAX) nextBlockId_ = number + 1;
  }
  if (const KVT::ptree* table = KVT::firstChild(node, "SpatialReferenceSystems"))
    srs_.readTree(*table, context);
  else
    KVT::reportMissing(node, "SpatialReferenceSystems", &context);
  KVT::readChild(node, "Options.ProjectFileProxyUNCPathEnabled", projectFileProxyUNCPathEnabled,
                 &context);
  KVT::readChild(node, "Options.ProjectFileProxyUNCPath", proxyPath_, &context);
  KVT::readChild(node, "Options.WarnNonUNCPathEnabled", warnNonUNCPathEnabled, &context);
  // No path, or the local queue of whoever wrote the file: the project uses this user's.
  fs::path queue;
  if (KVT::readChild(node, "Options.JobQueuePath", queue, &context) && !queue.empty() &&
      !isLocalJobQueue(queue))
    jobQueuePath_ = queue;
  return true;
}

// Returns code 9 when a directory cannot be made and 10 when the project file cannot be written,
// or else the status of the first block that failed.
FileStatus Project::save() {
  Profiler profiler("Writing project file", true, true);
  const fs::path path = filePath();
  // The file as opened stays as the backup; the file itself is only ever replaced whole.
  if (!backupMade) {
    KVT::makeBackup(path, path.string() + ".bak");
    backupMade = true;
  }
  std::error_code error;
  if (!directory_.empty() && !fs::is_directory(directory_, error)) {
    error.clear();
    // Creates one level only, so the parent of the project directory must already exist.
    fs::create_directory(directory_, error);
    if (error)
      return writeFailure(9, "Failed to create project directory", directory_, error.value());
  }
  // makeDirectories returns just a bool, so the cause is taken from errno. Clearing it first keeps
  // an older error from being reported as the cause.
  errno = 0;
  if (!KVT::makeDirectories(projectFilesDirectory()))
    return writeFailure(9, "Failed to create project files directory", projectFilesDirectory(),
                        errno);
  // The blocks first, each whole or not at all: the project file is replaced only once every
  // block it names is written, so that a failed save leaves the project's files as they were
  // (the blocks that could be written aside) and says which file failed and why.
  profiler.step("writing other project files...");
  FileStatus blockStatus;
  for (const auto& block : blocks_) {
    const FileStatus status = block->save();
    // Keeps the first failure and carries on, so one bad block does not stop the others from being
    // saved.
    if (!status.ok() && blockStatus.ok()) blockStatus = status;
  }
  if (!blockStatus.ok()) return blockStatus;
  profiler.step("creating property tree...");
  KVT::ptree tree;
  KVT::ptree& root = tree.add_child(kRoot, KVT::ptree());
  KVT::writeChild(root, "Version", std::string(kFileVersion));
  KVT::WritingContext context;
  writeTree(root, context);
  profiler.step("writing project file...");
  errno = 0;
  if (!KVT::savePropertyTree(tree, path, true))
    return writeFailure(10, "Failed to write project file", path, errno);
  if (!isFileLocked() && !lockFile()) return {};
  profiler.step("project successfully written...");
  hasFile_ = true;
  return {};
}

// The counterpart of readTree: names and nesting must match what it reads for version 1.2, with
// Id, Name and Loaded directly under each Block.
void Project::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  KVT::writeChild(node, "Description", description(), &context);
  KVT::writeChild(node, "NextBlockId", nextBlockId_, &context);
  for (const auto& block : blocks_) {
    KVT::ptree& entry = node.add_child("Block", KVT::ptree());
    KVT::writeChild(entry, "Id", block->id(), &context);
    KVT::writeChild(entry, "Name", block->name(), &context);
    KVT::writeChild(entry, "Loaded", block->isLoaded(), &context);
  }
  srs_.writeTree(node.add_child("SpatialReferenceSystems", KVT::ptree()), context);
  KVT::writeChild(node, "Options.ProjectFileProxyUNCPathEnabled", projectFileProxyUNCPathEnabled,
                  &context);
  KVT::writeChild(node, "Options.ProjectFileProxyUNCPath", proxyPath_, &context);
  KVT::writeChild(node, "Options.WarnNonUNCPathEnabled", warnNonUNCPathEnabled, &context);
  // The local queue is stored as none: its folder belongs to this user, machine and TEMP.
  KVT::writeChild(node, "Options.JobQueuePath",
                  isLocalJobQueue(jobQueuePath_) ? fs::path() : jobQueuePath_, &context);
}

}  // namespace MasterKernel
