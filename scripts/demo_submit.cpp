// The demo's own steps. Submission: a project with a block of the sample photos and its AT block,
// whose AT is submitted into a job queue beside the project; prints the queue and the job file
// name. Status ("--status <project file>"): the project opened again as the desktop program would,
// the AT item brought up to date from its job (the result loaded into the block, not saved), and
// what it shows. Reconstruction ("--reconstruct <project file> <model folder>"): a reconstruction
// of the AT block and an OBJ production of every tile into the model folder, submitted into the
// same queue. Model ("--model <project file> <picture>"): the production's jobs, where the model
// is, its tiles, vertices and faces, and a picture of it through one photo's camera.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "jobs/kernel_callbacks.h"
#include "jobs/reconstruction_settings.h"
#include "jobs/shipped_presets.h"
#include "kernel/production/production.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/photo_addition.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "scripts/demo_render.h"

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

// Saves through the GUI's save request, as the desktop program does on submission.
void saveOnRequest(Project& project) {
  KernelCallbacks::instance().saveRequestFunction = [](void* user) {
    return static_cast<Project*>(user)->save().ok();
  };
  KernelCallbacks::instance().saveRequestUser = &project;
}

// The block whose AT completed, its result loaded; null after a line when there is none.
Block* completedATBlock(Project& project) {
  for (const auto& block : project.blocks()) {
    if (!block->at()) continue;
    block->at()->updateStatus();
    if (block->at()->jobState().status == JobStatus::Completed) return block.get();
  }
  std::cerr << "Error: the project holds no completed AT" << std::endl;
  return nullptr;
}

int defineReconstruction(const fs::path& projectFile, const fs::path& modelFolder) {
  Project project;
  if (!project.load(projectFile).ok()) {
    std::cerr << "Error: the project \"" << projectFile.string() << "\" could not be opened"
              << std::endl;
    return 1;
  }
  saveOnRequest(project);
  Block* block = completedATBlock(project);
  if (!block) return 1;
  Reconstruction& recons = *block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  // Medium precision with the shipped draft preset, matching and refinement at a quarter of the
  // photos' size and texturing at half: on the software renderer the whole chain takes minutes and
  // gives a model whose relief shows, where an eighth of the size gives only its outline.
  ReconstructionSettings settings;
  settings.geometryPrecisionMode = ReconstructionSettings::GeometryPrecisionMode::Medium;
  settings.setReconsParams(shippedReconstructionPreset(kDraftPreset));
  recons.setSettings(settings);
  recons.updateLayout();
  const int tiles = recons.tileCount();
  if (tiles <= 0) {
    std::cerr << "Error: the reconstruction of block \"" << block->name() << "\" has no tile"
              << std::endl;
    return 1;
  }
  Production& production = *recons.addProduction(std::make_unique<Production>(&recons));
  production.setDriverName("OBJ");
  production.setDestination(modelFolder.string());
  for (int i = 0; i < tiles; ++i)
    production.addJob(std::make_unique<TileProductionJob>(&production, recons.tile(i).name()));
  const fs::path queue = block->at()->jobQueuePath();
  if (production.submit(queue) != 0) {
    std::cerr << "Error: the production could not be submitted" << std::endl;
    return 1;
  }
  std::cout << "Reconstruction \"" << recons.name() << "\" of block \"" << block->name()
            << "\": " << tiles
            << " tile(s), geometry precision Medium, matching at a quarter of the"
            << " photos' size" << std::endl;
  std::cout << "Production \"" << production.name() << "\" (OBJ) into " << modelFolder.string()
            << ": " << production.jobs().size() << " job(s) submitted to " << queue.string()
            << std::endl;
  return project.save().ok() ? 0 : 1;
}

// Vertex and face lines of an OBJ file.
void countObj(const fs::path& file, long long& vertices, long long& faces) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("v ", 0) == 0) ++vertices;
    if (line.rfind("f ", 0) == 0) ++faces;
  }
}

int printModel(const fs::path& projectFile, const fs::path& picture) {
  Project project;
  if (!project.load(projectFile).ok()) {
    std::cerr << "Error: the project \"" << projectFile.string() << "\" could not be opened"
              << std::endl;
    return 1;
  }
  Production* production = nullptr;
  for (const auto& block : project.blocks())
    for (const auto& recons : block->reconstructions())
      for (const auto& p : recons->productions()) production = p;
  if (!production) {
    std::cerr << "Error: the project holds no production" << std::endl;
    return 1;
  }
  production->updateJobStatuses();
  int completed = 0;
  for (const auto& job : production->jobs()) {
    std::cout << "Tile " << job->name() << ": " << statusName(job->status());
    const std::string message = job->feedbackMessage();
    if (!message.empty()) std::cout << " (" << message << ")";
    std::cout << std::endl;
    if (job->status() != JobStatus::Completed)
      std::cout << "  log: " << job->logFilePath().string() << std::endl;
    completed += job->status() == JobStatus::Completed;
  }
  const int total = static_cast<int>(production->jobs().size());
  std::cout << "Tiles completed: " << completed << " of " << total << std::endl;
  const fs::path model = production->destination();
  std::cout << "Model: " << model.string() << std::endl;
  long long vertices = 0, faces = 0;
  int files = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(model, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->path().extension() == ".obj") {
      ++files;
      countObj(it->path(), vertices, faces);
    }
  std::cout << "OBJ files: " << files << ", vertices: " << vertices << ", faces: " << faces
            << std::endl;
  if (completed != total || files == 0) return 1;

  Reconstruction& recons = *production->parentReconstruction();
  lvx::demo::RenderRequest request;
  request.viewsFile = recons.directory() / "views.bin";
  request.tiePointsFile = recons.directory() / "tie_points.kvt";
  for (const auto& job : production->jobs())
    request.tileMeshes.push_back(recons.directory() / job->name() / "textured_geometry.kvt");
  request.png = picture;
  request.turnedPng = fs::path(picture).replace_extension().string() + "_turned.png";
  if (!lvx::demo::renderModel(request)) return 1;
  std::cout << "Picture of the model: " << picture.string() << std::endl;
  std::cout << "Picture from " << request.turnDegrees
            << " degrees beside it: " << request.turnedPng.string() << std::endl;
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
  if (argc == 4 && std::string(argv[1]) == "--reconstruct")
    return defineReconstruction(absolute(argv[2]), absolute(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "--model")
    return printModel(absolute(argv[2]), absolute(argv[3]));
  if (argc != 3) {
    std::cerr << "usage: demo_submit <photo folder> <new project folder>" << std::endl
              << "       demo_submit --status <project file>" << std::endl
              << "       demo_submit --reconstruct <project file> <model folder>" << std::endl
              << "       demo_submit --model <project file> <picture file>" << std::endl;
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
  saveOnRequest(project);
  project.setFilePath(folder / "Demo.lvp");

  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  block.setName("Sceaux castle");
  for (const SkippedPhotoFile& skipped : addPhotos(block, images).skipped)
    std::cerr << "Warning: photo not added: " << skipped.path.string() << " ("
              << photoSkipReasonText(skipped.reason) << ")" << std::endl;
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
  std::string why;
  if (at.submitNew(queue, &why) != 0) {
    std::cerr << "Error: the AT of block \"" << atBlock.name() << "\" could not be submitted:\n"
              << why << std::endl;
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
