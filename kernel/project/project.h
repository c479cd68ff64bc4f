#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "core/semaphore_file.h"
#include "kernel/project/file_status.h"
#include "kernel/project/master_item.h"
#include "kernel/project/spatial_reference_systems.h"

namespace MasterKernel {

class Block;
class JobQueue;

// What a file is as a project file: format 0 a version "1.0" folder, 1 plain XML, 2 a container,
// 3 none of these; and the version it claims.
struct ProjectFileInfo {
  int format = 3;
  std::string version;
  // A container's tree as it was read, and the file's size and modification time before: the
  // opening takes it rather than reading the file again, while the file is unchanged.
  std::shared_ptr<const KVT::ptree> tree;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
};

// The root of the project tree (kind 0): owns the blocks and the table of spatial reference
// systems, knows where its file lives, holds the file's lock while the project has a file, and
// names the job queue that receives its jobs. Files: "<directory>/<name>.lvp", with the folders
// "Project files", "Productions" and "Retouches" beside it.
class Project : public MasterItem {
 public:
  Project();
  ~Project() override;

  ItemKind kind() const override { return ItemKind::Project; }
  MasterItem* parent() const override { return nullptr; }
  int childCount() const override { return static_cast<int>(blocks_.size()); }
  MasterItem* child(int index) const override;
  Project* project() override { return this; }

  // The name names the project file, so it must be one file name: anything else is refused with
  // a message on the error stream and the name stays. A project with a file moves the file and
  // its lock to the new name (refused, name kept, when the new file exists or cannot be locked),
  // deletes the old ".bak" and asks for a save.
  void setName(const std::string& name) override;

  std::filesystem::path filePath() const;
  const std::filesystem::path& directory() const { return directory_; }
  // Empty when the directory is empty.
  std::filesystem::path projectFilesDirectory() const;
  std::filesystem::path productionsDirectory() const;
  std::filesystem::path retouchesDirectory() const;

  // For a new project: the name from the file name, the directory from its folder, and the proxy
  // path (the path itself when it is empty or a network path, else the administrative-share form
  // when there is one).
  void setFilePath(const std::filesystem::path& path);
  const std::filesystem::path& projectFileProxyUNCPath() const { return proxyPath_; }
  // The proxy path; when it names the project file itself, its folder becomes the directory.
  void setProjectFileProxyUNCPath(const std::filesystem::path& path);
  bool projectFileProxyUNCPathEnabled = false;
  bool warnNonUNCPathEnabled = false;

  // Blocks in project order.
  const std::vector<std::unique_ptr<Block>>& blocks() const { return blocks_; }
  Block* addBlock(std::unique_ptr<Block> block);
  // Removes and destroys a block of this project after its own removal steps (flag 8: its
  // folder goes through a trash name; flag 4: its reconstructions are deleted). With flag 16 the
  // number of the block created last is given again. False when it is not this project's.
  bool removeBlock(Block* block, int flags);
  // The first block with exactly this id, or null.
  Block* findBlockById(const std::string& id) const;
  // Returns NextBlockId, then increments it (it never wraps).
  unsigned int takeNextBlockId();
  unsigned int nextBlockId() const { return nextBlockId_; }
  void setNextBlockId(unsigned int id) { nextBlockId_ = id; }
  bool canUnloadBlock(const Block*) const { return true; }

  SpatialReferenceSystems& spatialReferenceSystems() { return srs_; }
  const SpatialReferenceSystems& spatialReferenceSystems() const { return srs_; }

  // The project file (see project_file.cpp). load opens a file into a project not used yet: it
  // takes the file's lock (3 s), reads the tree and then the blocks marked Loaded; a block that
  // fails to load stays unloaded and is logged. save writes the loaded, modified blocks, then,
  // when every one was written, the file (kept once as ".bak", as opened, and replaced only by a
  // whole new file), and takes the lock; a failure names the file and the system's reason.
  static ProjectFileInfo readProjectFile(const std::filesystem::path& path);
  FileStatus load(const std::filesystem::path& path);
  // The same with the file already recognised by readProjectFile.
  FileStatus load(const std::filesystem::path& path, const ProjectFileInfo& info);
  FileStatus loadFromTree(const KVT::ptree& tree);
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  FileStatus save();
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;
  // Conversions of older versions into a project not used yet (see project_conversion.cpp): a
  // plain XML version "1.1" file, whose lock the project holds, and a version "1.0" folder (or
  // its "project.bin"). The old files are kept in "v2" or "v1" with a readme on going back.
  FileStatus migrateFromV2(const std::filesystem::path& path);
  FileStatus migrateFromV1(const std::filesystem::path& path);

  // The folder of the job queue that receives the project's jobs: the local queue from
  // construction (when there is one), else the one set or read. The reader stores it as read; the
  // opening starts its watcher.
  const std::filesystem::path& jobQueuePath() const { return jobQueuePath_; }
  // Another path stops the watcher of the current queue and starts the new one's; the current
  // path again restarts nothing.
  void setJobQueuePath(const std::filesystem::path& path);
  // The queue of the job queue path, from the process-wide manager (made on first use).
  JobQueue& jobQueue();

  // Splitting a block and extracting a part of it into a new block are offered by the block menus
  // but not performed: both report failure, and the desktop program says so.
  struct SplitOptions {
    int maxPhotos = 5000;  // per sub-block
    double minHeight = 0;  // of the scene, metres on the WGS84 ellipsoid
    double maxHeight = 100;
    double baseSize = 1000;  // sub-block sides are multiples of it, in the system's units
    double reserved = 0.1;   // not shown to the user; passed on unchanged
    std::optional<std::string> srsDefinition;
    std::optional<std::array<double, 2>> origin;  // X, Y in that system
  };
  // One sub-block made by a split: its extent in the split's system and the block, which the
  // project holds.
  struct SubBlock {
    std::string srsDefinition;
    std::optional<std::array<double, 2>> origin;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    Block* block = nullptr;
  };
  bool splitBlock(Block* block, const SplitOptions& options, std::vector<SubBlock>& subBlocks);
  bool extractBlock(Block* block, const std::string& srsDefinition,
                    const std::vector<std::array<double, 2>>& region);

  // For the project file's reading and saving: whether the project has a file, and its lock
  // ("<file>.lock", taken for writing with a 3 s time-out).
  bool hasFile() const { return hasFile_; }
  void setHasFile(bool hasFile) { hasFile_ = hasFile; }
  bool lockFile();
  bool isFileLocked() const { return lock_ && lock_->isLocked(); }
  bool backupMade = false;

 private:
  std::filesystem::path directory_;
  std::filesystem::path proxyPath_;
  std::filesystem::path jobQueuePath_;
  std::vector<std::unique_ptr<Block>> blocks_;
  unsigned int nextBlockId_ = 1;
  std::unique_ptr<KVT::SemaphoreFile> lock_;
  bool hasFile_ = false;
  SpatialReferenceSystems srs_;
};

}  // namespace MasterKernel
