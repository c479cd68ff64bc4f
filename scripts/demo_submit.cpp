// The demo's own steps. Submission: a project with a block of the sample photos and its AT block,
// whose AT is submitted into a job queue beside the project; prints the queue and the job file
// name. Status ("--status <project file>"): the project opened again as the desktop program would,
// the AT item brought up to date from its job (the result loaded into the block, not saved), and
// what it shows.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "jobs/kernel_callbacks.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"

namespace fs = std::filesystem;
using namespace MasterKernel;

namespace {

const char* statusName(JobStatus status) {
  switch (status) {
    case JobStatus::Pending:
      return "Pending";
    case JobStatus::Running:
      return "Running";
    case JobStatus::Cancelled:
      return "Cancelled";
    case JobStatus::Completed:
      return "Completed";
    case JobStatus::Failed:
      return "Failed";
    case JobStatus::NotSubmitted:
      return "Not submitted";
    case JobStatus::Unknown:
      break;
  }
  return "Unknown";
}

int printStatus(const fs::path& projectFile) {
  Project project;
  if (!project.load(projectFile).ok()) {
    std::cerr << "Error: the project \"" << projectFile.string() << "\" could not be opened"
              << std::endl;
    return 1;
  }
  int found = 0;
  for (const auto& block : project.blocks()) {
    if (!block->at()) continue;
    ++found;
    AT& at = *block->at();
    at.updateStatus();
    const JobStatus status = at.jobState().status;
    std::cout << "AT of block \"" << block->name() << "\": " << statusName(status);
    const std::string message = at.jobMessage();
    if (!message.empty()) std::cout << " (" << message << ")";
    std::cout << std::endl;
    if (const auto photos = at.photoCount())
      std::cout << "Photos oriented: " << *photos << " of " << block->photogroups().numPhotos()
                << std::endl;
    if (status == JobStatus::Completed) {
      std::cout << "Positioning level: " << positioningLevelText(block->positioningLevel())
                << std::endl;
      std::cout << "AT result: " << block->atFilePath().string() << std::endl;
      std::cout << "AT report: " << (block->directory() / "ATReport.html").string() << std::endl;
    }
    std::cout << "Job log: " << at.logFilePath().string() << std::endl;
    if (status != JobStatus::Completed) return 1;
  }
  if (found == 0) {
    std::cerr << "Error: the project holds no AT" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Paths of the command line are taken from the working directory once, here: the project
  // stores them, and its readers take a relative one from the block's folder.
  const auto absolute = [](const char* text) {
    std::error_code ec;
    const fs::path path = fs::absolute(text, ec);
    return ec ? fs::path(text) : path.lexically_normal();
  };
  if (argc == 3 && std::string(argv[1]) == "--status") return printStatus(absolute(argv[2]));
  if (argc != 3) {
    std::cerr << "usage: demo_submit <photo folder> <new project folder>" << std::endl
              << "       demo_submit --status <project file>" << std::endl;
    return 1;
  }
  const fs::path photos = absolute(argv[1]);
  const fs::path folder = absolute(argv[2]);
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
  std::cout << "Project file: " << project.filePath().string() << std::endl;
  return project.save().ok() ? 0 : 1;
}
