#pragma once

// A project whose blocks refer to photos, masks and production folders in a scratch folder, for
// the reference manager's tests: what the project model holds, with files made on demand.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "jobs/kernel_callbacks.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

// Writes the file with its missing folders.
inline std::filesystem::path makeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  return writeFile(path, bytes);
}

struct ReferenceProject {
  ReferenceProject() {
    std::filesystem::create_directories(dir / "project");
    project.setFilePath(dir / "project" / "P.lvp");
  }

  MasterKernel::Block& addBlock(const std::string& id) {
    MasterKernel::Block* block =
        project.addBlock(std::make_unique<MasterKernel::Block>(&project, id));
    block->setLoaded(true);
    block->photogroups().appendPhotogroup();
    return *block;
  }
  MasterKernel::Photo* addPhoto(MasterKernel::Block& block, const std::filesystem::path& image,
                                const std::filesystem::path& mask = {}) {
    auto photo = std::make_unique<MasterKernel::Photo>();
    photo->imagePath = image;
    photo->maskPath = mask;
    photo->imageDimensions = MasterKernel::ImageSize{64, 48};
    MasterKernel::Photogroup& group = *block.photogroups().list().front();
    photo->id = static_cast<int>(group.photos().size());
    return group.adoptPhoto(std::move(photo));
  }
  MasterKernel::Production* addProduction(MasterKernel::Block& block, const std::string& name,
                                          const std::string& driver,
                                          const std::filesystem::path& destination) {
    if (block.reconstructions().empty())
      block.addReconstruction(std::make_unique<MasterKernel::Reconstruction>(&block, ""));
    MasterKernel::Reconstruction& reconstruction = *block.reconstructions().front();
    MasterKernel::Production* production =
        reconstruction.addProduction(std::make_unique<MasterKernel::Production>(&reconstruction));
    production->setName(name);
    production->setDriverName(driver);
    production->setDestination(destination.string());
    return production;
  }

  // Closes the project (its lock goes); `project` must not be used afterwards.
  void closeProject() { holder.reset(); }

  TempDir dir;
  std::unique_ptr<MasterKernel::Project> holder = std::make_unique<MasterKernel::Project>();
  MasterKernel::Project& project = *holder;
};

// Answers the model's save requests by saving the project (or refusing) and counts progress
// steps, cancelling at the step given, while it lives.
class ScopedKernelAnswers {
 public:
  explicit ScopedKernelAnswers(MasterKernel::Project* project) : project_(project) {
    auto& callbacks = MasterKernel::KernelCallbacks::instance();
    saved_ = callbacks;
    callbacks.saveRequestFunction = [](void* user) {
      auto* self = static_cast<ScopedKernelAnswers*>(user);
      ++self->saveRequests;
      return self->saveWorks && self->project_ && self->project_->save().ok();
    };
    callbacks.saveRequestUser = this;
    callbacks.progressBeginFunction = [](std::int32_t, const char* title, void* user) {
      static_cast<ScopedKernelAnswers*>(user)->titles.push_back(title);
    };
    callbacks.progressStepFunction = [](std::int32_t, void* user) {
      auto* self = static_cast<ScopedKernelAnswers*>(user);
      return self->titles.back().rfind(self->cancelIn, 0) != 0 || self->cancelIn.empty();
    };
    callbacks.progressEndFunction = [](void*) {};
    callbacks.progressUser = this;
  }
  ~ScopedKernelAnswers() { MasterKernel::KernelCallbacks::instance() = saved_; }
  ScopedKernelAnswers(const ScopedKernelAnswers&) = delete;
  ScopedKernelAnswers& operator=(const ScopedKernelAnswers&) = delete;

  bool saveWorks = true;
  int saveRequests = 0;
  std::string cancelIn;  // the steps of the progress whose title begins so answer "cancelled"
  std::vector<std::string> titles;

 private:
  MasterKernel::Project* project_;
  MasterKernel::KernelCallbacks saved_{};
};

}  // namespace lvx::testing
