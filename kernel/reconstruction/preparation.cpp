// The preparation data of a reconstruction: views, tie points and pairs, computed by the
// in-process tools or read back from the reconstruction folder.

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/application.h"
#include "core/identity.h"
#include "core/number_text.h"
#include "core/path_utils.h"
#include "core/tool_launcher.h"
#include "data/calib.h"
#include "data/object_handles.h"
#include "data/plain_forms.h"
#include "data/tool_objects.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/make_views.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/select_pairs.h"
#include "kernel/reconstruction/tiling_engine.h"

namespace MasterKernel {

namespace {

namespace fs = std::filesystem;

const char* const kViewsFile = "views.bin";
const char* const kPairsFile = "pairs.txt";

fs::path tiePointsFile() { return std::string("tie_points.") + KVT::kvtExtension(); }

// Runs a stage through the launcher: numbered log names, the run record ended after the tool,
// enciphered logs. The arguments only tell the log what runs (and the banner what it was given):
// the stage works on the typed options and objects itself.
template <class Stage>
int runTool(const std::vector<std::string>& arguments, const fs::path& folder, const char* logName,
            Stage stage) {
  const KVT::ToolEntry entry = [&](int argc, char** argv) {
    if (KVT::beginRun(argc, argv)) return 0;
    return stage();
  };
  return KVT::runToolInProcess(entry, arguments, folder, folder / logName, true, true, true);
}

// Latitude and longitude with 10 significant digits, one blank between them.
std::string originText(double latitude, double longitude) {
  return KVT::numberText(latitude, 10) + " " + KVT::numberText(longitude, 10);
}

void replacePaths(KVT::Views& views, const PathMap& paths) {
  for (KVT::View& view : views) {
    for (fs::path* path : {&view.source.sourcePhotoPath, &view.source.sourceMaskPath}) {
      const auto found = paths.find(*path);
      if (found != paths.end()) *path = found->second;
    }
  }
}

// Gives the tiles whose view records are not `keep` a changed copy of their records, one copy
// per collection, so that records other holders share are never changed under them.
template <class Change>
void copyTileRecords(std::vector<InternalTile>& tiles, const KVT::Views* keep, Change change) {
  std::map<const KVT::Views*, std::shared_ptr<const KVT::Views>> copies;
  for (InternalTile& tile : tiles) {
    const std::shared_ptr<const KVT::Views>& records = tile.d().views.records();
    if (!records || records.get() == keep) continue;
    std::shared_ptr<const KVT::Views>& copy = copies[records.get()];
    if (!copy) {
      auto changed = std::make_shared<KVT::Views>(*records);
      change(*changed);
      copy = std::move(changed);
    }
    tile.d().views.rebind(copy);
  }
}

}  // namespace

Reconstruction_private::Reconstruction_private(Reconstruction* owner)
    : owner(owner), layout(owner) {}

Reconstruction_private::Reconstruction_private(const Reconstruction_private& other)
    : owner(other.owner),
      srs(other.srs),
      enuSRS(other.enuSRS),
      layout(other.layout),
      loadSavedPreparation(other.loadSavedPreparation),
      editable(other.editable) {
  srsToENU.set(srs, enuSRS);
  enuToSRS.set(enuSRS, srs);
  // The copy's tiles must not follow later changes of the original's records.
  copyTileRecords(layout.tiles, nullptr, [](KVT::Views&) {});
}

Reconstruction_private::~Reconstruction_private() {
  layout.tiles.clear();
  layout.foldersWritten = false;
  releasePreparation();
}

std::unique_ptr<KVT::Views> Reconstruction_private::loadViews() const {
  const fs::path folder = owner->directory();
  if (folder.empty()) return nullptr;
  auto loaded = std::make_unique<KVT::Views>();
  if (!loaded->load(folder / kViewsFile, 0, folder) || loaded->empty()) return nullptr;
  return loaded;
}

std::unique_ptr<KVT::Tracks> Reconstruction_private::loadTiePoints() const {
  const fs::path folder = owner->directory();
  if (folder.empty()) return nullptr;
  auto loaded = std::make_unique<KVT::Tracks>();
  if (!loaded->load(folder / tiePointsFile()) || loaded->empty()) return nullptr;
  return loaded;
}

std::unique_ptr<KVT::Pairs> Reconstruction_private::loadPairs() const {
  const fs::path folder = owner->directory();
  if (folder.empty()) return nullptr;
  auto loaded = std::make_unique<KVT::Pairs>();
  if (!loaded->load(folder / kPairsFile)) return nullptr;
  return loaded;
}

bool Reconstruction_private::loadPreparation(std::shared_ptr<KVT::Views>& outViews,
                                             std::unique_ptr<KVT::Tracks>& outTiePoints,
                                             std::unique_ptr<KVT::Pairs>& outPairs) {
  auto loadedViews = loadViews();
  if (!loadedViews) return false;
  auto loadedTiePoints = loadTiePoints();
  if (!loadedTiePoints) return false;
  auto loadedPairs = loadPairs();
  if (!loadedPairs) return false;
  loadedPairs->keepPairsOfViews(*loadedViews);
  if (loadedPairs->empty()) return false;
  outViews = std::move(loadedViews);
  outTiePoints = std::move(loadedTiePoints);
  outPairs = std::move(loadedPairs);
  return true;
}

bool Reconstruction_private::computePreparation(std::shared_ptr<KVT::Views>& outViews,
                                                std::unique_ptr<KVT::Tracks>& outTiePoints,
                                                std::unique_ptr<KVT::Pairs>& outPairs) {
  std::unique_ptr<KVT::Views> madeViews;
  std::unique_ptr<KVT::Tracks> madeTiePoints;
  if (!runMakeViews(madeViews, madeTiePoints)) return false;
  // No layout can be made of an empty tie-point set; such a run counts as failed.
  if (madeViews->empty() || madeTiePoints->empty()) return false;
  // runSelectPairs reads the views and tie points from the members.
  views = std::move(madeViews);
  tiePoints = std::move(madeTiePoints);
  std::unique_ptr<KVT::Pairs> selected;
  const bool ran = runSelectPairs(selected);
  std::shared_ptr<KVT::Views> keptViews = std::move(views);
  madeTiePoints = std::move(tiePoints);
  if (!ran) return false;
  selected->keepPairsOfViews(*keptViews);
  if (selected->empty()) return false;
  outViews = std::move(keptViews);
  outTiePoints = std::move(madeTiePoints);
  outPairs = std::move(selected);
  return true;
}

bool Reconstruction_private::runMakeViews(std::unique_ptr<KVT::Views>& outViews,
                                          std::unique_ptr<KVT::Tracks>& outTiePoints) {
  outViews.reset();
  outTiePoints.reset();
  const fs::path folder = owner->directory();
  if (folder.empty() || !KVT::makeDirectories(folder)) return false;
  Block* block = owner->parentBlock();
  auto at = std::make_unique<KVT::Calib>();
  if (!block || !block->atData(*at, true)) return false;
  auto madeViews = std::make_unique<KVT::Views>();
  auto madeTiePoints = std::make_unique<KVT::Tracks>();
  const KVT::ObjectRegistration atHandle(*at), tracksHandle(*madeTiePoints),
      viewsHandle(*madeViews);
  std::vector<std::string> arguments{binProgramPath("MakeViews").string(),
                                     atHandle.text(),
                                     "--tracks",
                                     tracksHandle.text(),
                                     "--views",
                                     viewsHandle.text()};
  KVT::MakeViewsStage::Options options;
  if (owner->isGeoreferenced()) {
    double latitude = 0, longitude = 0;
    if (!KVT::parseENUDefinition(enuSRS.definition, latitude, longitude)) {
      // Without its origin the tool would pick its own frame, which the layout would not match.
      KernelCallbacks::log(
          KernelCallbacks::kWarning,
          ("No ENU origin in internal SRS '" + enuSRS.definition + "': the views cannot be made.")
              .c_str());
      return false;
    }
    options.localENU = true;
    options.localOrigin = originText(latitude, longitude);
    arguments.insert(arguments.end(), {"--local_enu", "--local_origin", options.localOrigin});
  }
  KernelCallbacks::log(KernelCallbacks::kNote, "Calling MakeViews...");
  if (runTool(arguments, folder, "MakeViews.log", [&] {
        return KVT::MakeViewsStage::run(*at, *madeViews, *madeTiePoints, options);
      }) != 0)
    return false;
  outViews = std::move(madeViews);
  outTiePoints = std::move(madeTiePoints);
  return true;
}

bool Reconstruction_private::runSelectPairs(std::unique_ptr<KVT::Pairs>& outPairs) {
  outPairs.reset();
  const fs::path folder = owner->directory();
  if (folder.empty() || !views || !tiePoints) return false;
  auto selected = std::make_unique<KVT::Pairs>();
  const KVT::ObjectRegistration viewsHandle(*views), outputHandle(*selected);
  const KVT::ObjectRegistration tracksHandle(*tiePoints);
  const ReconstructionSettings& settings = owner->settings();
  const bool generic =
      settings.pairSelectionMode == ReconstructionSettings::PairSelectionMode::Generic;
  std::vector<std::string> arguments{binProgramPath("SelectPairs").string(), "--views",
                                     viewsHandle.text()};
  if (generic) arguments.push_back(tracksHandle.text());
  arguments.insert(arguments.end(), {"--output", outputHandle.text()});
  KVT::SelectPairsStage::Options options;
  if (settings.reconsParams) {
    // The tie points are the tool's input already: a second input would fail every run.
    const std::vector<std::string> words =
        generic ? settings.reconsParams->selectPairsArguments({"input"})
                : settings.reconsParams->selectPairsArguments();
    arguments.insert(arguments.end(), words.begin(), words.end());
    if (settings.reconsParams->selectPairs)
      KVT::SelectPairsStage::optionTable().read(*settings.reconsParams->selectPairs, options);
  }
  // The group may name a tracks file when the pairs are not chosen from the tie points.
  KVT::TracksInput tracksFile;
  const KVT::Tracks* tracks = generic ? tiePoints.get() : nullptr;
  KernelCallbacks::log(KernelCallbacks::kNote, "Calling SelectPairs...");
  if (runTool(arguments, folder, "SelectPairs.log", [&] {
        if (!generic && !options.input.empty()) {
          KVT::plainTracksReadable = true;
          if (!tracksFile.resolve(options.input)) return 1;
          tracks = &tracksFile.object();
        }
        return KVT::SelectPairsStage::run(*views, tracks, *selected, options);
      }) != 0)
    return false;
  outPairs = std::move(selected);
  return true;
}

bool Reconstruction_private::savePreparation() {
  if (!views || !tiePoints || !pairs) return false;
  const fs::path folder = owner->directory();
  if (folder.empty()) return false;
  if (!views->save(folder / kViewsFile)) return false;
  KVT::Tracks::SaveOptions options;
  options.visibility = true;
  options.binary = true;
  if (!tiePoints->save(folder / tiePointsFile(), options)) return false;
  if (!pairs->save(folder / kPairsFile)) return false;
  preparationSaved = true;
  return true;
}

void Reconstruction_private::releasePreparation() {
  tilingEngine.reset();
  views.reset();
  tiePoints.reset();
  pairs.reset();
  preparationSaved = false;
  setUpNeeded = true;
}

bool Reconstruction_private::replaceViewPaths(const PathMap& paths) {
  std::vector<fs::path> files;
  const fs::path folder = owner->directory();
  if (!folder.empty()) files.push_back(folder / kViewsFile);
  for (const InternalTile& tile : layout.tiles) {
    const fs::path tileFolder = tile.directory();
    if (!tileFolder.empty()) files.push_back(tileFolder / kViewsFile);
  }
  bool result = true;
  // A file that exists but cannot be read keeps the old paths: the rewrite failed for it, and
  // it is left as it was while the others are rewritten.
  bool unreadable = false;
  for (const fs::path& file : files) {
    std::error_code error;
    if (!fs::exists(fs::status(file, error))) continue;
    KVT::Views read;
    if (!read.load(file, 0, {})) {
      unreadable = true;
      continue;
    }
    replacePaths(read, paths);
    if (result) result = read.save(file);
  }
  // The tiles computed from `views` see the change through the shared records; tiles of an
  // earlier set-up hold records of their own.
  if (views) replacePaths(*views, paths);
  copyTileRecords(layout.tiles, views.get(), [&](KVT::Views& copy) { replacePaths(copy, paths); });
  return result && !unreadable;
}

}  // namespace MasterKernel
