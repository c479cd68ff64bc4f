// The demo's submission step: a project with a block of the sample photos and its AT block, whose
// AT is submitted into a job queue beside the project. Prints the queue and the job file name.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "jobs/kernel_callbacks.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"

namespace fs = std::filesystem;
using namespace MasterKernel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: demo_submit <photo folder> <new project folder>" << std::endl;
    return 1;
  }
  const fs::path photos = argv[1];
  const fs::path folder = argv[2];
  std::vector<fs::path> images;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(photos, ec)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (extension == ".jpg" || extension == ".jpeg") images.push_back(entry.path());
  }
  std::sort(images.begin(), images.end());
  if (images.empty()) {
    std::cerr << "Error: no photos in \"" << photos.string() << "\"" << std::endl;
    return 1;
  }

  Project project;
  // The AT submission saves the project through the GUI's save request; here it saves directly.
  KernelCallbacks::instance().saveRequestFunction = [](void* user) {
    return static_cast<Project*>(user)->save().ok();
  };
  KernelCallbacks::instance().saveRequestUser = &project;
  project.setFilePath(folder / "Demo.lvp");

  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  block.setName("Sceaux castle");
  for (const fs::path& image : images)
    if (!block.photogroups().addPhoto(image))
      std::cerr << "Warning: photo not added: " << image.string() << std::endl;
  std::cout << "Project " << project.filePath().string() << ": block \"" << block.name()
            << "\" with " << block.photogroups().numPhotos() << " photos in "
            << block.photogroups().list().size() << " photogroup(s)" << std::endl;

  Block& atBlock = *project.addBlock(std::make_unique<Block>(&project, ""));
  if (!atBlock.clone(Block::CloneMode::ATResult, &block)) {
    std::cerr << "Error: the AT block could not be made" << std::endl;
    return 1;
  }
  AT& at = *atBlock.at();
  const fs::path queue = folder / "queue";
  if (at.submitNew(queue) != 0) {
    std::cerr << "Error: the AT of block \"" << atBlock.name() << "\" could not be submitted"
              << std::endl;
    return 1;
  }
  std::cout << "AT of block \"" << atBlock.name() << "\" submitted ("
            << AT::positioningModeToString(at.positioningMode) << ")" << std::endl;
  std::cout << "Queue: " << at.jobQueuePath().string() << std::endl;
  std::cout << "Job file: " << at.jobFileName() << std::endl;
  std::cout << "Feedback file: " << at.d().feedbackFilePath().string() << std::endl;
  std::cout << "Log file: " << at.logFilePath().string() << std::endl;
  return project.save().ok() ? 0 : 1;
}
