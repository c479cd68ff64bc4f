#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/tiling_settings.h"

namespace KVT {

// floor(x / 10^n) * 10^n and ceil(x / 10^n) * 10^n.
double floorToPowerOfTen(double x, int n);
double ceilToPowerOfTen(double x, int n);

}  // namespace KVT

namespace MasterKernel {

class Reconstruction_private;

// Grids hold at most this many cells; a smaller tile size is doubled until the grid fits.
constexpr double kMaxGridCells = 1e6;

// What a layout computation needs of the preparation data, computed once per set-up: the boxes
// of the tie points and of the view frustums in the reconstruction's SRS, the tie points taken to
// the SRS, and the ground resolution along each SRS axis.
class TilingEngine {
 public:
  // The tie points and pairs must outlive the engine; the view records are shared with the
  // tiles it computes. `medianResolution` is the block's median ground resolution in metres
  // (positive).
  TilingEngine(Reconstruction_private& owner, std::shared_ptr<const KVT::Views> views,
               const KVT::Tracks& tiePoints, const KVT::Pairs& pairs, double medianResolution);
  ~TilingEngine();
  TilingEngine(const TilingEngine&) = delete;
  TilingEngine& operator=(const TilingEngine&) = delete;

  // Appends the tiles of the settings' mode. 0: tiles produced; 1: no tile; 3: tiles produced
  // after TileSize had to be enlarged (the settings then hold the new size). A grid stores the
  // origin it used in the settings' DefaultOrigin; the single tile unsets it.
  int computeTiles(std::vector<InternalTile>& tiles, TilingSettings& settings) const;
  int computeSingleTile(std::vector<InternalTile>& tiles, TilingSettings& settings) const;
  int computeGridTiles(std::vector<InternalTile>& tiles, TilingSettings& settings,
                       bool volumetric) const;
  // The tile's views: those whose frustum box overlaps the box of the points and that see one of
  // them; its pairs: the preparation pairs of two such views whose boxes overlap and that see a
  // common point. Nothing changes without a point. `points` index the tie points.
  void selectTileViewsAndPairs(InternalTile& tile, const std::vector<std::uint32_t>& points,
                               const TileBox& pointBox) const;
  // The box of the view's frustum between its near and far depths, in the SRS.
  TileBox viewFrustumBox(const KVT::View& view) const;

  const KVT::Views& views;
  const KVT::Tracks& tiePoints;
  const KVT::Pairs& pairs;
  TileBox tilingBox{};
  TileBox tiePointBox{};
  std::vector<TileBox> viewBoxes;
  std::optional<int> bingMapsLevel;
  KVT::Vec3 resolution{0, 0, 0};
  // The tie points' positions in the SRS, in tie-point order.
  std::vector<KVT::Vec3> srsPositions;

 private:
  struct ViewIndex;
  // Work space of the selection, reused from tile to tile.
  struct Selection;

  void selectTileViewsAndPairs(InternalTile& tile, const std::vector<std::uint32_t>& points,
                               const TileBox& pointBox, Selection& work) const;
  void computeTiePointBox();
  void computeViewBoxes();
  void computeViewPartners();
  KVT::Vec3 toSRS(const KVT::Vec3& p) const;

  Reconstruction_private& owner_;
  std::shared_ptr<const KVT::Views> records_;
  std::unique_ptr<ViewIndex> viewIndex_;
  // Per view, a box in the views' frame holding every point it sees: a cheap test first.
  std::vector<TileBox> visibilityBoxes_;
  // For the view at position v, partners_[partnerOffsets_[v] .. partnerOffsets_[v + 1]) are the
  // positions of the second views of its preparation pairs (it being the first), in pair order,
  // whose boxes overlap its own.
  std::vector<std::uint32_t> partnerOffsets_;
  std::vector<std::uint32_t> partners_;
};

}  // namespace MasterKernel
