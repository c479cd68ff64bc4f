#include "reconstruction/job/tile_production.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/application.h"
#include "core/child_process.h"
#include "core/number_text.h"
#include "core/tool_launcher.h"
#include "data/mesh.h"
#include "jobs/engine_process.h"
#include "reconstruction/core/region_operations.h"
#include "reconstruction/job/precision_presets.h"
#include "reconstruction/job/tile_export.h"
#include "reconstruction/job/tile_files.h"
#include "reconstruction/job/tile_job_settings.h"
#include "reconstruction/job/tile_stage_calls.h"

namespace lvx::reconstruction {

namespace {

namespace fs = std::filesystem;

const char kViewsFile[] = "views.bin";
const char kPairsFile[] = "pairs.txt";
const char kDenseFile[] = "dense.kvt";
const char kGlobalFile[] = "global.kvt";
const char kVisibilityFile[] = "visib.kvt";
const char kColorEqualizationFile[] = "color_equalization.bin";

class TilePipeline {
 public:
  TilePipeline(KVT::EngineProcess& job, const KVT::ptree& definition, const TileTools& tools)
      : job_(job), definition_(definition), tools_(tools) {}

  int run();

 private:
  // The stage's failure with its cause, when a tool or a file operation gave one.
  int failStage() {
    job_.sendStageFailure(KVT::toolFailureReason());
    return 1;
  }
  void enterStage(const char* name, int progress, const char* message) {
    job_.setStageName(name);
    job_.sendProgress(progress, message);
  }
  void registerTemporary(const std::string& name) { job_.addTemporaryFile(name); }
  // Registered unless in place: a result the tile folder keeps.
  void registerKept(const std::string& name) {
    if (!inPlace_) registerTemporary(name);
  }
  void copyIn(const std::string& name) {
    registerTemporary(name);
    copyFileWhole(tileFolder() / name, name);
  }
  void copyOut(const std::string& name) { copyFileWhole(name, tileFolder() / name); }
  // Runs the copies; a failed one is the stage's failure.
  template <class Copies>
  int copyBlock(Copies&& copies) {
    try {
      copies();
      return 0;
    } catch (const std::system_error& error) {
      std::cerr << error.what() << std::endl;
      KVT::noteToolFailureReason(error.code().message());
      return failStage();
    } catch (const std::exception& error) {
      std::cerr << error.what() << std::endl;
      return failStage();
    }
  }
  // The tool's stage on its options, its command line (whose first word names it) in the log;
  // then every output must be there, since the next stage or the tile folder would otherwise take
  // a missing result for a finished one.
  template <class Options>
  int runTool(const std::function<int(const Options&)>& stage, const StageCall<Options>& call,
              const std::vector<std::string>& outputs);
  void copyTexturedMeshOut();

  int matching();
  int initialMesh();
  int refinement();
  int simplification();
  int texturing();

  const fs::path& tileFolder() const { return settings_.tileFolder; }
  const auto& params() const { return settings_.params; }
  std::string refinedFile() const {
    return finalRefinedMeshFileName(settings_.precision, params());
  }

  KVT::EngineProcess& job_;
  const KVT::ptree& definition_;
  const TileTools& tools_;
  TileJobSettings settings_;
  bool inPlace_ = false;
  // What the tile folder held when the job started.
  bool hasTextured_ = false;
  bool hasGeometry_ = false;
  bool hasRefined_ = false;
  bool hasVisibility_ = false;
  bool hasColorEqualization_ = false;
  // The surface was made again in this job: its visibility cloud is the one that matches it.
  bool freshVisibility_ = false;
  bool wroteColorEqualization_ = false;
};

int TilePipeline::run() {
  job_.setStageName("initialization");
  job_.sendProgress(0, "Initializing...");
  if (const int refused = readTileJobSettings(definition_, job_, settings_)) return refused;

  inPlace_ = sameDirectory(tileFolder(), ".");
  const bool directOutput =
      settings_.outputDirectory.empty() || sameDirectory(settings_.outputDirectory, ".");

  // The tools would fail on a missing region file with a less telling message.
  registerTemporary(kTightRegionFile);
  if (!KVT::saveRegionFile(settings_.tightRegion, kTightRegionFile, true)) return failStage();
  registerTemporary(kOverlappingRegionFile);
  if (!KVT::saveRegionFile(settings_.overlappingRegion, kOverlappingRegionFile, true))
    return failStage();

  if (!inPlace_) {
    if (const int failed = copyBlock([&] {
          copyIn(kViewsFile);
          copyIn(kPairsFile);
        }))
      return failed;
  }

  hasTextured_ = fileExists(tileFolder() / texturedGeometryFileName());
  hasGeometry_ = fileExists(tileFolder() / geometryFileName());
  hasRefined_ = fileExists(tileFolder() / refinedFile());
  hasVisibility_ = fileExists(tileFolder() / kVisibilityFile);
  hasColorEqualization_ = fileExists(tileFolder() / kColorEqualizationFile);

  const bool textured = settings_.textureEnabled;
  const bool exportOnly = textured && hasTextured_;
  const bool geometryNeeded = !exportOnly && !hasGeometry_;
  const bool refinementNeeded = geometryNeeded && !hasRefined_;
  const bool visibilityNeeded = textured || refinementNeeded;
  const bool matchingNeeded =
      !exportOnly && ((visibilityNeeded && !hasVisibility_) || refinementNeeded);
  // The job's log says what a resumed tile does not compute again.
  const std::pair<bool, const char*> skipped[] = {
      {!matchingNeeded, "photos pairwise matching"},
      {!matchingNeeded, "initial 3D mesh reconstruction"},
      {!refinementNeeded, "3D mesh refinement"},
      {!geometryNeeded, "3D mesh simplification"},
      {exportOnly, "3D mesh texturing"}};
  for (const auto& [skip, stage] : skipped)
    if (skip)
      std::cout << "Skipping " << stage << ": the tile folder holds its result" << std::endl;

  if (!exportOnly) {
    if (matchingNeeded) {
      if (const int failed = matching()) return failed;
      if (const int failed = initialMesh()) return failed;
    }
    if (refinementNeeded)
      if (const int failed = refinement()) return failed;
    if (geometryNeeded)
      if (const int failed = simplification()) return failed;
    if (textured)
      if (const int failed = texturing()) return failed;
  }

  if (!inPlace_) {
    if (textured && hasTextured_) {
      if (const int failed = copyBlock([&] {
            copyIn(texturedGeometryFileName());
            for (const std::string& texture : textureList(tileFolder(), texturedGeometryFileName()))
              copyIn(texture);
          }))
        return failed;
    } else if (!textured && hasGeometry_) {
      if (const int failed = copyBlock([&] { copyIn(geometryFileName()); })) return failed;
    }
  }

  TileExportInput exportInput;
  exportInput.settings = &settings_;
  exportInput.production = &definition_.get_child("Project.Block.Reconstruction.Production");
  exportInput.tools = &tools_;
  exportInput.directOutput = directOutput;
  if (fileExists(tileFolder() / kVisibilityFile))
    exportInput.visibilityCloud = tileFolder() / kVisibilityFile;
  return runTileExport(job_, exportInput);
}

template <class Options>
int TilePipeline::runTool(const std::function<int(const Options&)>& stage,
                          const StageCall<Options>& call, const std::vector<std::string>& outputs) {
  const std::string& name = call.arguments.front();
  const int result = job_.runTool(call.arguments, [&](int argc, char** argv) {
    if (KVT::beginRun(argc, argv)) return 0;
    return stage(call.options);
  });
  if (result != 0) {
    std::cerr << "Error: Abnormal termination of " << name << KVT::exitCodeText(result)
              << std::endl;
    failStage();
    return KVT::workerExitCode(result);
  }
  for (const std::string& output : outputs) {
    if (fileExists(output)) continue;
    std::cerr << "Error: " << name << " ended without writing ";
    KVT::writeQuoted(std::cerr, output) << std::endl;
    return failStage();
  }
  return 0;
}

int TilePipeline::matching() {
  enterStage("photos pairwise matching", 5, "Matching photos pairwise...");
  // The stage's share of the job, 5 to 30 %, follows the pairs as they are matched.
  int shown = 5;
  const KVT::ScopedToolProgressListener pairs([&](double done) {
    const int percent = 5 + static_cast<int>(25 * std::clamp(done, 0.0, 1.0));
    if (percent > shown) job_.sendProgress(shown = percent, "Matching photos pairwise...");
  });
  registerTemporary(kDenseFile);
  if (const int failed = runTool(tools_.extractCloud, extractCloudCall(settings_), {kDenseFile}))
    return failed;

  if (fileExists(settings_.reconstructionFolder / "Constraints" / "Constraints.xml"))
    enterStage("constraints integration", 30, "Integrating constraints...");
  return 0;
}

int TilePipeline::initialMesh() {
  enterStage("initial 3D mesh reconstruction", 35, "Reconstructing initial 3D mesh...");
  registerTemporary(kGlobalFile);
  registerKept(kVisibilityFile);
  if (const int failed =
          runTool(tools_.globalMesh, globalMeshCall(settings_), {kGlobalFile, kVisibilityFile}))
    return failed;
  // The tile folder's older cloud, if any, belongs to an older surface: this one replaces it.
  freshVisibility_ = true;
  if (inPlace_) return 0;
  return copyBlock([&] { copyOut(kVisibilityFile); });
}

int TilePipeline::refinement() {
  enterStage("3D mesh refinement", 35, "Refining 3D mesh...");
  const int finest = precisionMinMipmap(settings_.precision, params());
  const int coarsest = precisionMaxMipmap(settings_.precision, params());
  for (int level = finest + 1; level <= coarsest; ++level)
    registerTemporary(refinedMeshFileName(level));
  registerKept(refinedFile());
  if (const int failed = runTool(tools_.refineMesh, refineMeshCall(settings_), {refinedFile()}))
    return failed;
  if (inPlace_) return 0;
  return copyBlock([&] { copyOut(refinedFile()); });
}

int TilePipeline::simplification() {
  if (!inPlace_ && hasRefined_)
    if (const int failed = copyBlock([&] { copyIn(refinedFile()); })) return failed;
  enterStage("3D mesh simplification", 55, "Simplifying 3D mesh...");
  registerKept(geometryFileName());
  if (const int failed =
          runTool(tools_.simplifyMesh, simplifyMeshCall(settings_), {geometryFileName()}))
    return failed;
  if (inPlace_) return 0;
  return copyBlock([&] { copyOut(geometryFileName()); });
}

int TilePipeline::texturing() {
  if (!inPlace_) {
    if (const int failed = copyBlock([&] {
          if (hasGeometry_) copyIn(geometryFileName());
          if (hasVisibility_ && !freshVisibility_) copyIn(kVisibilityFile);
          if (hasColorEqualization_) copyIn(kColorEqualizationFile);
        }))
      return failed;
  }
  enterStage("3D mesh texturing", 75, "Texturing 3D mesh...");
  registerKept(texturedGeometryFileName());
  // The reconstruction's tiles share its equalization when it has one.
  const fs::path equalization = settings_.reconstructionFolder / kColorEqualizationFile;
  const StageCall<FinishMeshAPI::FinishMeshStage::Options> call =
      finishMeshCall(settings_, fileExists(equalization) ? equalization : fs::path());
  const int failed = runTool(tools_.finishMesh, call, {texturedGeometryFileName()});
  // FinishMesh writes the tile's own equalization only with colour correction on. Kept in the
  // tile folder, so the working folder's copy goes with the job as the others do.
  wroteColorEqualization_ = !hasColorEqualization_ && fileExists(kColorEqualizationFile);
  if (wroteColorEqualization_) registerKept(kColorEqualizationFile);
  if (failed) return failed;
  if (inPlace_) return 0;
  return copyBlock([&] { copyTexturedMeshOut(); });
}

// The textured mesh goes last: its presence in the tile folder says that the textures beside it
// are complete.
void TilePipeline::copyTexturedMeshOut() {
  const std::vector<std::string> textures = textureList(".", texturedGeometryFileName());
  for (const std::string& texture : textures) registerTemporary(texture);
  if (wroteColorEqualization_) copyOut(kColorEqualizationFile);
  for (const std::string& texture : textures) copyOut(texture);
  // An older texture right after the new ones would lengthen the mesh's list with a stranger.
  const fs::path stale = KVT::textureFileName(tileFolder() / texturedGeometryFileName(),
                                              static_cast<int>(textures.size()));
  std::error_code error;
  if (fileExists(stale) && !fs::remove(stale, error)) {
    std::ostringstream text;
    KVT::writeQuoted(text << "Error: Failed to remove ", stale.string()) << ": " << error.message();
    throw std::runtime_error(text.str());
  }
  copyOut(texturedGeometryFileName());
}

}  // namespace

int runTileProduction(KVT::EngineProcess& job, const KVT::ptree& definition,
                      const TileTools& tools) {
  return TilePipeline(job, definition, tools).run();
}

}  // namespace lvx::reconstruction
