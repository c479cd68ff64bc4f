#include "kernel/project/block.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <iostream>
#include <limits>

#include "kernel/project/file_utilities.h"
#include "kernel/project/item_watch.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"
#include "kernel/reconstruction/reconstruction.h"

namespace MasterKernel {

Block::Block(Project* project, const std::string& id)
    : project_(project),
      creationTime_(boost::posix_time::second_clock::universal_time()),
      lastModificationTime_(creationTime_) {
  id_ = id.empty() && project ? makeId(project->takeNextBlockId()) : id;
  setName(id_);
}

Block::~Block() {
  forgetWatchedItem(this);
  deleteReconstructions();
}

std::shared_ptr<ItemStatusMonitor> Block::createStatusMonitor() const {
  // Blocks do not hold an AT job yet: the monitor has nothing to follow until one is pushed.
  return std::make_shared<BlockStatusMonitor>(name(), std::nullopt);
}

std::string Block::makeId(unsigned int number) { return "Block_" + std::to_string(number); }

MasterItem* Block::parent() const { return project_; }

int Block::childCount() const { return static_cast<int>(reconstructions_.size()); }

MasterItem* Block::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return reconstructions_[static_cast<std::size_t>(index)].get();
}

std::filesystem::path Block::directory() const {
  if (!project_ || project_->directory().empty() || !isPathComponent(id_)) return {};
  return project_->projectFilesDirectory() / id_;
}

Reconstruction* Block::addReconstruction(std::unique_ptr<Reconstruction> reconstruction) {
  reconstructions_.push_back(std::move(reconstruction));
  return reconstructions_.back().get();
}

unsigned int Block::takeNextReconstructionId() {
  const unsigned int id = nextReconstructionId_;
  if (nextReconstructionId_ < std::numeric_limits<unsigned int>::max()) ++nextReconstructionId_;
  return id;
}

bool Block::deleteReconstruction(Reconstruction* reconstruction, int flags) {
  const auto found = std::find_if(reconstructions_.begin(), reconstructions_.end(),
                                  [&](const auto& r) { return r.get() == reconstruction; });
  if (found == reconstructions_.end()) return false;
  reconstruction->prepareRemoval(flags);
  if ((flags & 16) && nextReconstructionId_ > 1 &&
      reconstruction->id() == reconstructionFolderName(nextReconstructionId_ - 1))
    --nextReconstructionId_;
  reconstructions_.erase(found);
  return true;
}

void Block::deleteReconstructions() { reconstructions_.clear(); }

int Block::prepareRemoval(int flags) {
  if (flags & 8) {
    const std::filesystem::path folder = directory();
    if (folder.empty()) {
      std::cerr << "Error: The folder of block '" << id_ << "' cannot be removed: its id is not a "
                << "folder name" << std::endl;
      return 1;
    }
    if (!KVT::renameToTrash(folder)) return 1;
  }
  if (flags & 4) deleteReconstructions();
  return 0;
}

}  // namespace MasterKernel
