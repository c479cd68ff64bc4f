/*
 * Works out what the block, reconstruction and production menus offer for one item, reading the
 * kernel objects without changing them. Each function starts from a default state and sets flags
 * for the objects the item leads to, so a null item is accepted. The result is a snapshot that has
 * to be computed again after the project or its jobs change.
 */
#include "master/shell/menu_state.h"

#include <filesystem>
#include <system_error>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"

namespace lvx::master {

namespace {

// Loaded, and either without AT or with a completed one: its photos may change.
bool isReady(const MasterKernel::Block* block) {
  return block && block->isLoaded() && (!block->at() || block->at()->isCompleted());
}

bool isATBusy(const MasterKernel::Block* block) {
  return block && block->at() && block->at()->isJobActive();
}

bool isExistingFile(const std::filesystem::path& path) {
  // With the error code, exists() answers false for a path it cannot examine instead of throwing.
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

}  // namespace

BlockMenuState blockMenuState(MasterKernel::MasterItem* item) {
  BlockMenuState state;
  MasterKernel::Project* project = item ? item->project() : nullptr;
  MasterKernel::Block* block = item ? item->block() : nullptr;
  // These two need a project only, so they are offered even where the item leads to no block.
  state.newBlock = state.importBlocks = project != nullptr;
  const bool ready = isReady(block);
  if (block) {
    const bool loaded = block->isLoaded();
    const auto& at = block->at();
    const bool splittable = project && MasterKernel::Block::canSplit(*project, *block);
    const bool unloadable = project && project->canUnloadBlock(block);
    state.submitAT = block->canSubmitAT() && ready;
    state.cancelAT = at && at->isJobActive();
    state.resubmitAT = at && at->canSubmitAgain();
    state.split = state.extract = splittable && ready;
    state.exportXML = state.clone = ready;
    state.exportKML = ready && block->isGeoreferenced();
    state.exportATLog = loaded && at && isExistingFile(at->logFilePath());
    state.remove = unloadable;
    state.load = !loaded;
    // A loaded block with an active AT job keeps unloadVisible true while unload is false, so the
    // entry stays in view but is not offered.
    state.unload = loaded && unloadable && !isATBusy(block);
    state.loadVisible = !loaded;
    state.unloadVisible = loaded;
  }
  return state;
}

ReconstructionMenuState reconstructionMenuState(MasterKernel::MasterItem* item) {
  ReconstructionMenuState state;
  MasterKernel::Block* block = item ? item->block() : nullptr;
  MasterKernel::Reconstruction* reconstruction = item ? item->reconstruction() : nullptr;
  state.create = block && block->canCreateReconstruction();
  if (reconstruction) {
    // These need no more than a reconstruction; the tiling export also needs georeferencing and
    // tiles.
    state.qualityControl = state.colorEqualization = state.clone = state.remove = true;
    state.exportTilingKML = reconstruction->isGeoreferenced() && reconstruction->hasTiles();
  }
  return state;
}

ProductionMenuState productionMenuState(MasterKernel::MasterItem* item) {
  ProductionMenuState state;
  MasterKernel::Reconstruction* reconstruction = item ? item->reconstruction() : nullptr;
  MasterKernel::Production* production = item ? item->production() : nullptr;
  // Depends on the reconstruction and not on a production, so a first production can be submitted.
  state.submitNew = reconstruction && reconstruction->hasTiles();
  if (production) {
    const MasterKernel::ProductionJobCounts counts = production->jobStatusCounts();
    state.resubmit = counts.notSubmitted + counts.cancelled + counts.failed > 0;
    state.submitUpdate = counts.obsolete > 0;
    // With 2 jobs pending and 1 running this is true, until a cancel has been requested; then it
    // is false although the jobs are still counted.
    state.cancel = !counts.cancelRequested && counts.pending + counts.running > 0;
    state.remove = true;
  }
  return state;
}

}  // namespace lvx::master
