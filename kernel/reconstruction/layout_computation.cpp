// The tiling set-up and the lazy computation of a reconstruction's tile layout.

#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/number_text.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/roi_filter.h"
#include "kernel/reconstruction/tiling_engine.h"

namespace MasterKernel {

namespace {

void note(const std::string& text) { KernelCallbacks::log(KernelCallbacks::kNote, text.c_str()); }

void warn(const std::string& text) {
  KernelCallbacks::log(KernelCallbacks::kWarning, text.c_str());
}

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// A TileSize that is not a positive, finite number counts as not chosen; a size not chosen
// becomes the middle of the recommended range, rounded to two significant digits.
void settleTileSize(Reconstruction& reconstruction, TilingSettings& tiling) {
  // Written as a negation so that NaN lands here with the infinities and negative sizes. Zero
  // passes without a warning: it is the plain "not chosen" value.
  if (!(std::isfinite(tiling.tileSize) && tiling.tileSize >= 0)) {
    warn("Invalid tile size " + KVT::numberText(tiling.tileSize) + " in reconstruction '" +
         reconstruction.name() + "': the recommended size is used.");
    tiling.tileSize = 0;
  }
  if (tiling.tileSize != 0) return;
  double minimum = 0, maximum = 0;
  reconstruction.recommendedTileSizeRange(minimum, maximum);
  // A range of 120 to 355 has its middle at 237.5, which becomes 240.
  tiling.tileSize = KVT::roundToSignificantDigits((minimum + maximum) / 2, 2);
}

}  // namespace

// Replaces the stored views, tie points and pairs only when all three were obtained. `setUpNeeded`
// is cleared only once the engine exists, so a pending set-up that fails stays pending and is
// tried again on the next request.
bool Reconstruction_private::setUpTiling() {
  note("Setting up maketiling...");
  releasePreparation();
  std::shared_ptr<KVT::Views> newViews;
  std::unique_ptr<KVT::Tracks> newTiePoints;
  std::unique_ptr<KVT::Pairs> newPairs;
  if (loadSavedPreparation) {
    // A failed read leaves the set-up pending; the next one runs the tools.
    loadSavedPreparation = false;
    if (loadPreparation(newViews, newTiePoints, newPairs)) preparationSaved = true;
  } else {
    computePreparation(newViews, newTiePoints, newPairs);
  }
  if (!newViews || !newTiePoints || !newPairs) return false;
  views = std::move(newViews);
  tiePoints = std::move(newTiePoints);
  pairs = std::move(newPairs);

  double minimum = 0, median = 0, maximum = 0;
  // With no parent block the median stays 0 and the set-up ends below.
  if (Block* block = owner->parentBlock()) block->resolutions(minimum, median, maximum);
  if (!(std::isfinite(median) && median > 0)) {
    // Without a ground resolution the tie-point box cannot be rounded.
    warn("No ground resolution for reconstruction '" + owner->name() +
         "' (no photo with a pose): the tiling cannot be set up.");
    return false;
  }
  tilingEngine = std::make_unique<TilingEngine>(*this, views, *tiePoints, *pairs, median);
  // Must precede fillDefaultROI, which starts the set-up itself while this flag is set and would
  // otherwise recurse. The engine must exist by then too, as its box becomes the region.
  setUpNeeded = false;
  if (!owner->roi_.hasPolygons()) fillDefaultROI(owner->roi_);
  settleTileSize(*owner, owner->tiling_);
  return true;
}

void Reconstruction_private::fillDefaultROI(ROI& roi) {
  if (setUpNeeded) setUpTiling();
  if (!tilingEngine) return;
  const TileBox& b = tilingEngine->tiePointBox;
  // The box stores its minimum corner, then its maximum corner, while the constructor takes both
  // bounds axis by axis; hence the index order 0, 3, 1, 4, 2, 5. Without an engine the region is
  // left as it was.
  roi.setBox(OptionalBox(b[0], b[3], b[1], b[4], b[2], b[5]));
}

// Gives 1 when there is no engine or the engine reports 1, 3 when it reports 2 or 3, and 2
// otherwise. The old tiles are dropped first, so a failed set-up leaves an empty layout still
// marked out of date.
int Reconstruction_private::computeLayout() {
  layout.tiles.clear();
  layout.foldersWritten = false;
  layoutOutOfDate = true;
  editable.reset();
  if (setUpNeeded) setUpTiling();
  note("Setting up layout...");
  if (!tilingEngine) return 1;

  // A complete ROI box bounds the tiles; otherwise the tie points do.
  TileBox box = tilingEngine->tiePointBox;
  if (owner->roi_.hasPolygons()) {
    const OptionalBox roiBox = owner->roi_.boundingBox();
    if (roiBox.defined && roiBox.isComplete()) {
      const TileBox candidate{*roiBox.XMin, *roiBox.YMin, *roiBox.ZMin,
                              *roiBox.XMax, *roiBox.YMax, *roiBox.ZMax};
      // An inverted or non-finite region box is not used, and the tie-point box stays in force.
      bool usable = true;
      for (int a = 0; a < 3; ++a)
        usable = usable && std::isfinite(candidate[a]) && std::isfinite(candidate[a + 3]) &&
                 candidate[a] <= candidate[a + 3];
      if (usable) box = candidate;
    }
  }
  tilingEngine->tilingBox = box;

  TilingSettings& tiling = owner->tiling_;
  // The size may have been set anew since the set-up, so it is settled again for the grids.
  // `tiling` refers to the owner's settings, where callers can read back the size used.
  if (tiling.mode == TilingMode::RegularPlanarGrid ||
      tiling.mode == TilingMode::RegularVolumetricGrid)
    settleTileSize(*owner, tiling);

  auto start = std::chrono::steady_clock::now();
  std::vector<InternalTile> tiles;
  const int code = tilingEngine->computeTiles(tiles, tiling);
  note("Tiling processed in " + std::to_string(millisecondsSince(start)) + "ms");

  start = std::chrono::steady_clock::now();
  // The filter returns pointers into `tiles`, so that vector must stay untouched until the kept
  // tiles have been moved out.
  const std::vector<InternalTile*> kept = filterTilesByROI(owner->roi_.polygons, tiles, &box);
  std::vector<InternalTile> filtered;
  filtered.reserve(kept.size());
  for (InternalTile* tile : kept) filtered.push_back(std::move(*tile));
  layout.tiles = std::move(filtered);
  note("Tiling filtered with boost in " + std::to_string(millisecondsSince(start)) + "ms");

  // Reached whatever code the engine gave: the result counts as current even when it has no tiles,
  // and only a missing engine leaves the layout out of date.
  layoutOutOfDate = false;
  if (code == 1) return 1;
  return code == 2 || code == 3 ? 3 : 2;
}

}  // namespace MasterKernel
