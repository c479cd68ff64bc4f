#pragma once

// Every file and folder a project refers to, each distinct path once, ordered by path; their
// check on disk; and the writing of the new locations into the project, its reconstructions'
// views files and its photo caches. The project must not change otherwise while this lives.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "master/tools/referenced_resource.h"

namespace MasterKernel {
class Project;
}  // namespace MasterKernel

namespace lvx::master {

struct ApplyResult {
  int code = 0;         // 100 when a message was collected
  std::string message;  // one line per problem, each ended by a line break
};

class ReferenceManager {
 public:
  ReferenceManager() = default;
  ReferenceManager(const ReferenceManager&) = delete;
  ReferenceManager& operator=(const ReferenceManager&) = delete;
  virtual ~ReferenceManager();

  // The resources of the project's blocks (photos, masks, productions not "Internal"), all
  // "Unknown"; nothing is read from disk.
  void setProject(MasterKernel::Project* project);
  MasterKernel::Project* project() const { return project_; }
  const std::vector<std::unique_ptr<ReferencedResource>>& resources() const { return resources_; }

  // Accessible or Missing by one listing of each folder; prints the profiler's lines on the
  // standard output. A folder that cannot be listed makes its resources Missing.
  void updateStatus();

  bool hasChanges() const;
  // Blocks that hold a changed resource; blocks of the photos of changed images and masks.
  std::set<MasterKernel::Block*> affectedBlocks() const;
  std::set<MasterKernel::Block*> blocksWithChangedPhotos() const;
  // Tiles of the affected blocks' reconstructions whose jobs are pending or running.
  int jobsAtStake() const;
  // Groups of two or more resources whose changes lead to one path (also onto a resource
  // that keeps it): applying them would merge references that were distinct.
  std::vector<std::vector<const ReferencedResource*>> sharedNewPaths() const;

  // Cancels the affected jobs, writes the new locations into the project and the views files,
  // asks for the project's save, then moves the photo cache files to the keys of the new paths
  // (counts printed on the standard output). Every resource is unchanged and "Unknown" after.
  void applyChanges(ApplyResult& result);

 private:
  void moveCacheFiles(std::string& messages);

  std::vector<std::unique_ptr<ReferencedResource>> resources_;
  MasterKernel::Project* project_ = nullptr;
};

}  // namespace lvx::master
