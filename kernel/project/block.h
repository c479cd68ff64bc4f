#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/project/control_points.h"
#include "kernel/project/master_item.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/positioning.h"

namespace MasterKernel {

class Project;
class Reconstruction;

// A block of the project tree (kind 1): photos taken together, grouped by camera, the control
// points measured in them and the reconstructions built on them. Its project owns it; it owns its
// reconstructions. Its folder is "<project>/Project files/<Id>".
class Block : public MasterItem {
 public:
  // With an empty id and a project, the id is "Block_" and the project's next block number. The
  // name starts as the id. Created now, at the Relative level.
  Block(Project* project, const std::string& id);
  ~Block() override;

  static std::string makeId(unsigned int number);

  ItemKind kind() const override { return ItemKind::Block; }
  MasterItem* parent() const override;
  int childCount() const override;
  MasterItem* child(int index) const override;
  Project* project() override { return project_; }
  Block* block() override { return this; }
  Project* parentProject() const { return project_; }
  // Follows the block's AT job.
  std::shared_ptr<ItemStatusMonitor> createStatusMonitor() const override;

  const std::string& id() const { return id_; }
  void setId(const std::string& id) { id_ = id; }
  const std::string& blockType() const { return blockType_; }
  void setBlockType(const std::string& type) { blockType_ = type; }
  const std::optional<double>& photoDownsamplingRate() const { return photoDownsamplingRate_; }
  void setPhotoDownsamplingRate(std::optional<double> rate) { photoDownsamplingRate_ = rate; }
  PositioningLevel positioningLevel() const { return positioningLevel_; }
  void setPositioningLevel(PositioningLevel level) { positioningLevel_ = level; }
  bool isGeoreferenced() const { return positioningLevel_ == PositioningLevel::Georeferenced; }
  const boost::posix_time::ptime& creationTime() const { return creationTime_; }
  const boost::posix_time::ptime& lastModificationTime() const { return lastModificationTime_; }

  Photogroups& photogroups() { return photogroups_; }
  const Photogroups& photogroups() const { return photogroups_; }
  ControlPoints& controlPoints() { return controlPoints_; }
  const ControlPoints& controlPoints() const { return controlPoints_; }

  // The block's folder; empty when the project has no directory or the id cannot name a folder.
  std::filesystem::path directory() const;

  // Reconstructions in block-file order.
  const std::vector<std::unique_ptr<Reconstruction>>& reconstructions() const {
    return reconstructions_;
  }
  Reconstruction* addReconstruction(std::unique_ptr<Reconstruction> reconstruction);
  // Returns NextReconstructionId, then increments it (it never wraps).
  unsigned int takeNextReconstructionId();
  unsigned int nextReconstructionId() const { return nextReconstructionId_; }
  void setNextReconstructionId(unsigned int id) { nextReconstructionId_ = id; }
  // Removes and destroys a reconstruction of this block after its own removal steps (flag 8: its
  // folder goes through a trash name; flag 4: its productions are deleted). With flag 16 the
  // number of the reconstruction created last is given again. False when it is not this block's.
  bool deleteReconstruction(Reconstruction* reconstruction, int flags);
  void deleteReconstructions();

  // The block's part of its removal from the project: flag 8 moves its folder to a trash name and
  // removes it (1 when that fails, nothing else done), flag 4 deletes its reconstructions. 0
  // otherwise. Prints on the error stream when the id cannot name a folder.
  int prepareRemoval(int flags);

 private:
  Project* project_;
  std::string id_;
  std::string blockType_;
  std::optional<double> photoDownsamplingRate_;
  Photogroups photogroups_{this};
  ControlPoints controlPoints_;
  boost::posix_time::ptime creationTime_;
  boost::posix_time::ptime lastModificationTime_;
  PositioningLevel positioningLevel_ = PositioningLevel::Relative;
  std::vector<std::unique_ptr<Reconstruction>> reconstructions_;
  unsigned int nextReconstructionId_ = 1;
};

}  // namespace MasterKernel
