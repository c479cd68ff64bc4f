/*
 * Cuts the volume of a reconstruction into tiles and gives each tile the views that see one of its
 * tie points and the view pairs that see one in common. The constructor prepares what all tiles
 * share: the tie points in SRS coordinates, a box and an index entry per view, and the partners of
 * each view. computeTiles then collects the points inside each overlapping box and hands them to
 * selectTileViewsAndPairs. Tile boxes, point boxes and the view index are in SRS coordinates,
 * whereas visibility is tested on the original tie point positions, so the two must not be mixed.
 */
#include "kernel/reconstruction/tiling_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "geodesy/box_utils.h"
#include "kernel/reconstruction/reconstruction.h"

namespace KVT {

namespace {

// 10^n by repeated squaring, inverted for a negative n.
double powerOfTen(int n) {
  double result = 1, factor = 10;
  // The bits of the exponent pick the factors: for n = 3, bit 0 multiplies by 10 and bit 1 by 100,
  // which gives 1000.
  for (unsigned int e = static_cast<unsigned int>(n < 0 ? -static_cast<long>(n) : n); e; e >>= 1) {
    if (e & 1) result *= factor;
    factor *= factor;
  }
  // Powers of ten up to 10^22 are exact in a double, so a single division at the end rounds once,
  // where repeated products of 0.1 would gather error.
  return n < 0 ? 1 / result : result;
}

}  // namespace

double floorToPowerOfTen(double x, int n) {
  const double unit = powerOfTen(n);
  // With n = 2, 1234 becomes 1200 and -1234 becomes -1300: the result moves toward minus infinity,
  // not toward zero.
  return std::floor(x / unit) * unit;
}

double ceilToPowerOfTen(double x, int n) {
  const double unit = powerOfTen(n);
  // With n = 2, 1234 becomes 1300, while 1200 is already a multiple and stays.
  return std::ceil(x / unit) * unit;
}

}  // namespace KVT

namespace MasterKernel {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using IndexPoint = bg::model::point<double, 3, bg::cs::cartesian>;
using IndexBox = bg::model::box<IndexPoint>;
using IndexEntry = std::pair<IndexBox, std::uint32_t>;

KVT::Box3 toBox3(const TileBox& b) { return KVT::makeBox3(b[0], b[1], b[2], b[3], b[4], b[5]); }

TileBox fromBox3(const KVT::Box3& b) {
  return {b.xmin(), b.ymin(), b.zmin(), b.xmax(), b.ymax(), b.zmax()};
}

bool overlaps(const TileBox& a, const TileBox& b) {
  return KVT::intersectBoxes(toBox3(a), toBox3(b)).has_value();
}

// Each side moves outward by ratio / 2 times the extent along its axis.
TileBox widen(const TileBox& box, double ratio) {
  return fromBox3(KVT::scaleBox(toBox3(box), ratio));
}

// Closed on all six sides. A NaN coordinate fails every comparison and is outside, and infinite
// bounds work as they stand.
bool contains(const TileBox& b, const KVT::Vec3& p) {
  return p[0] >= b[0] && p[0] <= b[3] && p[1] >= b[1] && p[1] <= b[4] && p[2] >= b[2] &&
         p[2] <= b[5];
}

void grow(TileBox& box, const KVT::Vec3& p, bool& first) {
  // The flag spares the callers a starting box made of extremes. The caller keeps it with the box
  // for the whole run; if no point comes, the box stays as it was initialised.
  if (first) {
    box = {p[0], p[1], p[2], p[0], p[1], p[2]};
    first = false;
    return;
  }
  for (int a = 0; a < 3; ++a) {
    box[a] = std::min(box[a], p[a]);
    box[a + 3] = std::max(box[a + 3], p[a]);
  }
}

bool isFinite(const TileBox& b) {
  return std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
}

// The box of the eight corners of the view's frustum (the image corners at the near and the far
// depth), each mapped by `map`.
template <class Map>
TileBox frustumCornersBox(const KVT::View& view, Map map) {
  // Corners are pixel indexes, so an image 4000 wide ends at 3999. Each is scaled by its depth
  // before the back-projection: pixel (3999, 0) at depth 2 goes in as (7998, 0, 2).
  const double w = view.imageWidth() - 1, h = view.imageHeight() - 1;
  const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  TileBox box{};
  bool first = true;
  for (const double depth : {view.nearDepth, view.farDepth})
    for (const auto& c : corners)
      grow(box, map(view.camera.inverseProjection.apply({depth * c[0], depth * c[1], depth})),
           first);
  return box;
}

// A box holding every point the view sees, in the frame of its projection: the frustum is the
// convex hull of its corners, and the margin covers the rounding of the back-projection. Without
// a finite box, everything.
TileBox visibilityBox(const KVT::View& view) {
  TileBox box = frustumCornersBox(view, [](const KVT::Vec3& p) { return p; });
  // With infinite bounds, contains lets every real point through and the decision falls to
  // isVisible alone. The box may only spare calls of isVisible, never rule out a point the view
  // sees.
  if (!isFinite(box)) {
    const double infinity = std::numeric_limits<double>::infinity();
    return {-infinity, -infinity, -infinity, infinity, infinity, infinity};
  }
  for (int a = 0; a < 3; ++a) {
    // The margin follows the largest magnitude, not just the extent, because rounding grows with
    // the coordinates: a side from 4999900 to 5000000 is widened by 0.005 at each end.
    const double margin =
        1e-9 * std::max({box[a + 3] - box[a], std::abs(box[a]), std::abs(box[a + 3])});
    box[a] -= margin;
    box[a + 3] += margin;
  }
  return box;
}

IndexBox indexBox(const TileBox& b) {
  return IndexBox(IndexPoint(b[0], b[1], b[2]), IndexPoint(b[3], b[4], b[5]));
}

// "+003", "-001", "+1234".
std::string cellIndexText(long long index) {
  char text[32];
  // The width of 4 includes the sign. A long long needs at most 20 characters, so the buffer
  // cannot cut one short.
  std::snprintf(text, sizeof text, "%+04lld", index);
  return text;
}

// The cells of one grid axis: index of the first, how many, the tight and the overlapping bounds.
struct GridAxis {
  // Counted from the origin, so it is negative for cells that lie below a custom origin.
  long long first = 0;
  std::size_t count = 1;
  double origin = 0, size = 0;              // size 0: one cell
  std::vector<double> lower, upper;         // tight
  std::vector<double> outerLow, outerHigh;  // overlapping
};

// Cells of side `size` from `origin` covering [min, max]; at least one.
double cellCount(double min, double max, double origin, double size) {
  const double first = std::floor((min - origin) / size);
  // The upper end is exclusive: from 0 to 100 with size 30 there are 4 cells, but from 0 to 90
  // only 3, as a maximum on a boundary opens no further cell. The outer max keeps one cell when
  // min equals max.
  const double last = std::max(first, std::ceil((max - origin) / size) - 1);
  return last - first + 1;
}

GridAxis makeAxis(double min, double max, double origin, double size, double ratio) {
  GridAxis axis;
  axis.first = static_cast<long long>(std::floor((min - origin) / size));
  // The caller has already bounded the product of the counts by kMaxGridCells, so this cast and
  // the vectors filled below stay within that limit.
  axis.count = static_cast<std::size_t>(cellCount(min, max, origin, size));
  axis.origin = origin;
  axis.size = size;
  for (std::size_t i = 0; i < axis.count; ++i) {
    const double index = static_cast<double>(axis.first + static_cast<long long>(i));
    // Both bounds are computed from the index and not by adding up sizes, so the upper bound of a
    // cell and the lower bound of the next are the same number.
    const double low = origin + index * size, high = origin + (index + 1) * size;
    // With size 30 and ratio 0.1 the margin is 1.5, so the cell from 30 to 60 overlaps from 28.5
    // to 61.5.
    const double margin = (high - low) * (ratio * 0.5);
    axis.lower.push_back(low);
    axis.upper.push_back(high);
    // A ratio below -1 would push the two sides past each other; min and max keep the interval in
    // order.
    axis.outerLow.push_back(std::min(low - margin, high + margin));
    axis.outerHigh.push_back(std::max(low - margin, high + margin));
  }
  return axis;
}

// The cells of the axis whose overlapping interval holds v, as [begin, end).
std::pair<std::size_t, std::size_t> cellsHolding(const GridAxis& axis, double v) {
  // The first cell whose interval does not end before v: guessed by arithmetic, then moved
  // along the stored bounds (which never decrease), so that a point on a boundary belongs to
  // every cell the box test gives it to.
  double guess = axis.size > 0
                     ? std::floor((v - axis.origin) / axis.size) - static_cast<double>(axis.first)
                     : 0;
  // Written as a negation so that NaN also becomes 0. Both clamps must come before the cast, which
  // is undefined for values outside the integer range.
  if (!(guess >= 0)) guess = 0;
  if (!(guess <= static_cast<double>(axis.count))) guess = static_cast<double>(axis.count);
  std::size_t b = static_cast<std::size_t>(guess);
  while (b > 0 && axis.outerHigh[b - 1] >= v) --b;
  while (b < axis.count && axis.outerHigh[b] < v) ++b;
  // For cells of size 30 from 0 with ratio 0.1, the value 29 lies in the first cell and also in
  // the second, which starts at 28.5, so the result is [0, 2). A value beyond all cells gives an
  // empty range.
  std::size_t e = b;
  while (e < axis.count && axis.outerLow[e] <= v) ++e;
  return {b, e};
}

}  // namespace

struct TilingEngine::ViewIndex {
  bgi::rtree<IndexEntry, bgi::quadratic<16>> tree;
};

struct TilingEngine::Selection {
  // Working memory that is reused from tile to tile. Between two selections every slot must be -1,
  // because the next one reads any other value as a view it has kept itself.
  explicit Selection(std::size_t viewCount) : slot(viewCount, -1) {}
  // Per view position: its index among the tile's views, or -1.
  std::vector<std::int32_t> slot;
  std::vector<IndexEntry> found;
  std::vector<std::uint32_t> candidates;
  std::vector<std::uint32_t> kept;       // view positions, ascending
  std::vector<std::uint32_t> firstSeen;  // per kept view: the first point it sees
  std::vector<KVT::Vec3> positions;      // of the tile's points
};

TilingEngine::TilingEngine(Reconstruction_private& owner, std::shared_ptr<const KVT::Views> records,
                           const KVT::Tracks& tiePoints, const KVT::Pairs& pairs,
                           double medianResolution)
    : views(*records),
      tiePoints(tiePoints),
      pairs(pairs),
      owner_(owner),
      records_(std::move(records)) {
  viewBoxes.resize(views.size());
  visibilityBoxes_.resize(views.size());
  // Tiles are cut in SRS units, so the resolution is divided by the scale of each axis at the ENU
  // origin: 0.05 with a scale of 100000 becomes 5e-7. Without georeferencing the scales are 1.
  const bool georeferenced = owner_.owner->isGeoreferenced();
  const KVT::Vec3 origin = owner_.enuToSRS.transformOrKeep({0, 0, 0});
  const double sx = georeferenced ? owner_.srsToENU.scaleX(origin) : 1;
  const double sy = georeferenced ? owner_.srsToENU.scaleY(origin) : 1;
  const double sz = georeferenced ? owner_.srsToENU.scaleZ(origin) : 1;
  resolution = {medianResolution / sx, medianResolution / sy, medianResolution / sz};
  // The order matters: the tie point box needs the resolution set above, and the partners are
  // filtered by the view boxes.
  computeTiePointBox();
  computeViewBoxes();
  computeViewPartners();
  bingMapsLevel = owner_.owner->bingMapsLevel();
}

// Defined here, where ViewIndex is complete, since the pointer that owns it has to be able to
// delete it.
TilingEngine::~TilingEngine() = default;

KVT::Vec3 TilingEngine::toSRS(const KVT::Vec3& p) const {
  return owner_.owner->isGeoreferenced() ? owner_.enuToSRS.transformOrKeep(p) : p;
}

void TilingEngine::computeTiePointBox() {
  const bool georeferenced = owner_.owner->isGeoreferenced();
  // Parallel to tiePoints: one index names the same point in both, which the tile selection relies
  // on.
  srsPositions.resize(tiePoints.size());
  for (std::size_t i = 0; i < tiePoints.size(); ++i)
    srsPositions[i] = georeferenced ? owner_.enuToSRS.transformOrKeep(tiePoints[i].position)
                                    : tiePoints[i].position;
  TileBox box{};
  bool first = true;
  for (const KVT::Vec3& p : srsPositions) grow(box, p, first);
  for (int a = 0; a < 3; ++a) {
    const double low = box[a] - 250 * resolution[a], high = box[a + 3] + 250 * resolution[a];
    // The rounding step is the power of ten at or below 50 resolutions. For a resolution of 0.05
    // that is 2.5, so the step is 1; a minimum of 3.2 is lowered by 12.5 to -9.3 and rounded down
    // to -10.
    const int n = static_cast<int>(std::floor(std::log10(50 * resolution[a])));
    box[a] = KVT::floorToPowerOfTen(std::min(low, high), n);
    box[a + 3] = KVT::ceilToPowerOfTen(std::max(low, high), n);
  }
  tiePointBox = tilingBox = box;
}

TileBox TilingEngine::viewFrustumBox(const KVT::View& view) const {
  return frustumCornersBox(view, [this](const KVT::Vec3& p) { return toSRS(p); });
}

void TilingEngine::computeViewBoxes() {
  const long long count = static_cast<long long>(views.size());
#pragma omp parallel for schedule(static)
  // Each pass writes only the two elements at its own index, so the threads need no lock.
  for (long long i = 0; i < count; ++i) {
    const KVT::View& view = views[static_cast<std::size_t>(i)];
    viewBoxes[static_cast<std::size_t>(i)] = viewFrustumBox(view);
    visibilityBoxes_[static_cast<std::size_t>(i)] = visibilityBox(view);
  }
  std::vector<IndexEntry> entries;
  // A view whose SRS box is not finite has no place in the tree, so it is never a candidate for a
  // tile.
  for (std::size_t i = 0; i < viewBoxes.size(); ++i)
    if (isFinite(viewBoxes[i]))
      entries.emplace_back(indexBox(viewBoxes[i]), static_cast<std::uint32_t>(i));
  viewIndex_ = std::make_unique<ViewIndex>();
  viewIndex_->tree = bgi::rtree<IndexEntry, bgi::quadratic<16>>(entries.begin(), entries.end());
}

void TilingEngine::computeViewPartners() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> linked;  // pair order
  for (const auto& [first, second] : pairs) {
    const std::int64_t a = views.positionOf(first), b = views.positionOf(second);
    // Pairs that name an unknown view are dropped here, as are those whose view boxes lie apart,
    // so the work per tile never meets them.
    if (a < 0 || b < 0) continue;
    if (!overlaps(viewBoxes[static_cast<std::size_t>(a)], viewBoxes[static_cast<std::size_t>(b)]))
      continue;
    linked.emplace_back(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
  }
  // The partners of all views lie in one array, and those of v occupy partnerOffsets_[v] up to
  // partnerOffsets_[v + 1]. With three views and the links 0-1, 0-2 and 2-1, the counts {0, 2, 0,
  // 1} add up to the offsets {0, 2, 2, 3}, and the partners are {1, 2, 1}.
  partnerOffsets_.assign(views.size() + 1, 0);
  for (const auto& link : linked) ++partnerOffsets_[link.first + 1];
  for (std::size_t v = 0; v < views.size(); ++v) partnerOffsets_[v + 1] += partnerOffsets_[v];
  partners_.resize(linked.size());
  // A copy serves as the write cursors, because the offsets themselves must survive the filling.
  std::vector<std::uint32_t> fill(partnerOffsets_.begin(), partnerOffsets_.end() - 1);
  for (const auto& link : linked) partners_[fill[link.first]++] = link.second;
}

// Returns 0 on success, 1 when there are no tiles, and 3 when the tile size had to be enlarged.
// The settings are also output: the origin used and an enlarged size are written back.
int TilingEngine::computeTiles(std::vector<InternalTile>& tiles, TilingSettings& settings) const {
  switch (settings.mode) {
    case TilingMode::RegularPlanarGrid:
      return computeGridTiles(tiles, settings, false);
    case TilingMode::RegularVolumetricGrid:
      return computeGridTiles(tiles, settings, true);
    default:
      return computeSingleTile(tiles, settings);
  }
}

int TilingEngine::computeSingleTile(std::vector<InternalTile>& tiles,
                                    TilingSettings& settings) const {
  settings.defaultOrigin.reset();
  const TileBox overlapping = widen(tilingBox, settings.overlapRatio);
  std::vector<std::uint32_t> points;
  TileBox pointBox{};
  bool first = true;
  for (std::size_t i = 0; i < srsPositions.size(); ++i) {
    if (!contains(overlapping, srsPositions[i])) continue;
    points.push_back(static_cast<std::uint32_t>(i));
    // The box of the points found is usually tighter than the overlapping box, so the view query
    // returns fewer candidates.
    grow(pointBox, srsPositions[i], first);
  }
  InternalTile tile(owner_.owner);
  tile.setName("Model");
  tile.d().tight = tilingBox;
  tile.d().overlapping = overlapping;
  Selection work(views.size());
  selectTileViewsAndPairs(tile, points, pointBox, work);
  if (!settings.discardEmptyTiles || !tile.d().views.empty()) tiles.push_back(std::move(tile));
  return tiles.empty() ? 1 : 0;
}

int TilingEngine::computeGridTiles(std::vector<InternalTile>& tiles, TilingSettings& settings,
                                   bool volumetric) const {
  const TileBox& b = tilingBox;
  KVT::Vec3 origin = settings.autoOrigin ? KVT::Vec3{b[0], b[1], b[2]} : settings.customOrigin;
  if (!volumetric && settings.autoOrigin) origin[2] = b[2];
  double size = settings.tileSize;
  // The negated test catches NaN as well as zero, negative and infinite sizes; the 1.0 keeps the
  // size positive even for a box without extent.
  if (!(std::isfinite(size) && size > 0))  // no size could be chosen: one cell over the box
    size = std::max({b[3] - b[0], b[4] - b[1], volumetric ? b[5] - b[2] : 0.0, 1.0});
  bool enlarged = false;
  const auto cells = [&](double s) {
    double n = cellCount(b[0], b[3], origin[0], s) * cellCount(b[1], b[4], origin[1], s);
    return volumetric ? n * cellCount(b[2], b[5], origin[2], s) : n;
  };
  // Doubling until the grid fits; the count is taken in floating point, so nothing is
  // allocated for an oversized grid.
  while (!(cells(size) <= kMaxGridCells)) {
    size *= 2;
    enlarged = true;
  }
  // The caller's size is replaced only if it was doubled, so that the settings describe the grid
  // really built.
  if (enlarged) settings.tileSize = size;
  settings.defaultOrigin = origin;

  const double ratio = settings.overlapRatio;
  const GridAxis ax = makeAxis(b[0], b[3], origin[0], size, ratio);
  const GridAxis ay = makeAxis(b[1], b[4], origin[1], size, ratio);
  // The planar case keeps the default count of 1 and size of 0, which makes cellsHolding start at
  // the only layer without dividing by the size.
  GridAxis az;
  if (volumetric) {
    az = makeAxis(b[2], b[5], origin[2], size, ratio);
  } else {
    // One layer over the whole height, widened like the cells.
    const double margin = (b[5] - b[2]) * (ratio * 0.5);
    az.lower = {b[2]};
    az.upper = {b[5]};
    az.outerLow = {std::min(b[2] - margin, b[5] + margin)};
    az.outerHigh = {std::max(b[2] - margin, b[5] + margin)};
  }
  const std::size_t cellTotal = ax.count * ay.count * az.count;
  // The last axis runs fastest. With 3 cells along Y and 2 along Z, (1, 2, 1) is cell (1 * 3 + 2)
  // * 2 + 1 = 11; the tile loop below undoes this by remainder and division and must change with
  // it.
  const auto cellOf = [&](std::size_t i, std::size_t j, std::size_t k) {
    return (i * ay.count + j) * az.count + k;
  };

  // The cells holding each point, as [begin, end) along each axis, found in parallel.
  std::vector<std::array<std::uint32_t, 6>> spans(srsPositions.size());
  const long long pointCount = static_cast<long long>(srsPositions.size());
#pragma omp parallel for schedule(dynamic, 16384)
  for (long long n = 0; n < pointCount; ++n) {
    const KVT::Vec3& q = srsPositions[static_cast<std::size_t>(n)];
    const auto [i0, i1] = cellsHolding(ax, q[0]);
    const auto [j0, j1] = cellsHolding(ay, q[1]);
    const auto [k0, k1] = cellsHolding(az, q[2]);
    spans[static_cast<std::size_t>(n)] = {
        static_cast<std::uint32_t>(i0), static_cast<std::uint32_t>(i1),
        static_cast<std::uint32_t>(j0), static_cast<std::uint32_t>(j1),
        static_cast<std::uint32_t>(k0), static_cast<std::uint32_t>(k1)};
  }
  // The points of each cell's overlapping box: counted, then placed.
  std::vector<std::uint32_t> offsets(cellTotal + 1, 0);
  std::vector<std::uint32_t> members;
  // The first pass counts the points of each cell one place further on; the second turns the
  // counts into offsets and writes the points. Both must visit the same cells, or points would
  // land in the range of a neighbour.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::uint32_t> fill;
    if (pass == 1) {
      for (std::size_t c = 0; c < cellTotal; ++c) offsets[c + 1] += offsets[c];
      members.resize(offsets[cellTotal]);
      fill.assign(offsets.begin(), offsets.end() - 1);
    }
    for (std::size_t p = 0; p < spans.size(); ++p) {
      const std::array<std::uint32_t, 6>& span = spans[p];
      // A point in the overlap of two cells along X and two along Y is listed in four cells.
      for (std::size_t i = span[0]; i < span[1]; ++i)
        for (std::size_t j = span[2]; j < span[3]; ++j)
          for (std::size_t k = span[4]; k < span[5]; ++k) {
            const std::size_t c = cellOf(i, j, k);
            if (pass == 0)
              ++offsets[c + 1];
            else
              members[fill[c]++] = static_cast<std::uint32_t>(p);
          }
    }
  }
  spans = {};

  // The cells that make tiles, in layout order.
  std::vector<std::size_t> cellsToMake;
  // Equal neighbouring offsets mean a cell without points; when empty tiles are discarded, such
  // cells cost no selection at all.
  for (std::size_t c = 0; c < cellTotal; ++c)
    if (!settings.discardEmptyTiles || offsets[c] != offsets[c + 1]) cellsToMake.push_back(c);
  // Each tile's selection stands alone, so the cells are shared among threads; the tiles are
  // gathered in cell order afterwards.
  std::vector<std::unique_ptr<InternalTile>> made(cellsToMake.size());
  const long long count = static_cast<long long>(cellsToMake.size());
#pragma omp parallel
  {
    // One per thread, since the selection writes to it, and created outside the loop because it
    // holds a slot for every view.
    Selection work(views.size());
    std::vector<std::uint32_t> points;
#pragma omp for schedule(dynamic, 256)
    for (long long n = 0; n < count; ++n) {
      const std::size_t c = cellsToMake[static_cast<std::size_t>(n)];
      const std::size_t k = c % az.count, j = c / az.count % ay.count, i = c / az.count / ay.count;
      points.assign(members.begin() + offsets[c], members.begin() + offsets[c + 1]);
      TileBox pointBox{};
      bool first = true;
      for (const std::uint32_t p : points) grow(pointBox, srsPositions[p], first);
      auto tile = std::make_unique<InternalTile>(owner_.owner);
      // Names count from the grid origin and not from the first cell: with ax.first = -1 and
      // ay.first = 0, the cell i = 0, j = 2 is "Tile_-001_+002".
      std::string name = "Tile_" + cellIndexText(ax.first + static_cast<long long>(i)) + "_" +
                         cellIndexText(ay.first + static_cast<long long>(j));
      if (volumetric) name += "_" + cellIndexText(az.first + static_cast<long long>(k));
      tile->setName(name);
      tile->d().tight = {ax.lower[i], ay.lower[j], az.lower[k],
                         ax.upper[i], ay.upper[j], az.upper[k]};
      tile->d().overlapping = {ax.outerLow[i],  ay.outerLow[j],  az.outerLow[k],
                               ax.outerHigh[i], ay.outerHigh[j], az.outerHigh[k]};
      selectTileViewsAndPairs(*tile, points, pointBox, work);
      // A cell can hold points that no view sees. Its entry then stays null and is passed over
      // when the tiles are gathered.
      if (settings.discardEmptyTiles && tile->d().views.empty()) continue;
      made[static_cast<std::size_t>(n)] = std::move(tile);
    }
  }
  tiles.reserve(tiles.size() + made.size());
  for (const std::unique_ptr<InternalTile>& tile : made)
    if (tile) tiles.push_back(std::move(*tile));
  // Having no tiles takes precedence over having enlarged them.
  if (tiles.empty()) return 1;
  return enlarged ? 3 : 0;
}

void TilingEngine::selectTileViewsAndPairs(InternalTile& tile,
                                           const std::vector<std::uint32_t>& points,
                                           const TileBox& pointBox) const {
  // Fresh working memory for a single tile; loops over many tiles pass their own to avoid setting
  // up every slot each time.
  Selection work(views.size());
  selectTileViewsAndPairs(tile, points, pointBox, work);
}

void TilingEngine::selectTileViewsAndPairs(InternalTile& tile,
                                           const std::vector<std::uint32_t>& points,
                                           const TileBox& pointBox, Selection& work) const {
  // Without points there is no box to query, and the tile keeps the views and pairs it had.
  if (points.empty()) return;
  InternalTile_private& d = tile.d();
  work.found.clear();
  viewIndex_->tree.query(bgi::intersects(indexBox(pointBox)), std::back_inserter(work.found));
  work.candidates.clear();
  for (const IndexEntry& e : work.found) work.candidates.push_back(e.second);
  // The tree returns its hits in no fixed order. Ascending positions are required by TileViews and
  // make the result repeatable.
  std::sort(work.candidates.begin(), work.candidates.end());
  work.kept.clear();
  work.firstSeen.clear();
  // The points side by side: each view scans them.
  std::vector<KVT::Vec3>& positions = work.positions;
  positions.clear();
  // The original positions are used here, not srsPositions, because isVisible and the visibility
  // boxes work in the frame of the projection.
  for (const std::uint32_t p : points) positions.push_back(tiePoints[p].position);
  for (const std::uint32_t v : work.candidates) {
    if (!overlaps(viewBoxes[v], pointBox)) continue;
    const KVT::View& view = views[v];
    const TileBox& seen = visibilityBoxes_[v];
    for (std::size_t p = 0; p < positions.size(); ++p) {
      // The box test is cheap and comes first. One visible point is enough to keep the view; p
      // counts within this tile's points and is not a tie point index.
      if (!contains(seen, positions[p]) || !view.isVisible(positions[p])) continue;
      work.slot[v] = static_cast<std::int32_t>(work.kept.size());
      work.kept.push_back(v);
      work.firstSeen.push_back(static_cast<std::uint32_t>(p));
      break;
    }
  }

  d.pairs.clear();
  for (std::size_t k = 0; k < work.kept.size(); ++k) {
    const std::uint32_t v = work.kept[k];
    const KVT::View& a = views[v];
    const TileBox& seenByA = visibilityBoxes_[v];
    for (std::uint32_t e = partnerOffsets_[v]; e < partnerOffsets_[v + 1]; ++e) {
      const std::uint32_t w = partners_[e];
      const std::int32_t other = work.slot[w];
      // The partner sees nothing in this tile, so the pair does not belong to it.
      if (other < 0) continue;
      // Neither view sees a point before its first seen one, and the later of the two first
      // points is seen by its view.
      const KVT::View& b = views[w];
      const TileBox& seenByB = visibilityBoxes_[w];
      const std::size_t firstA = work.firstSeen[k];
      const std::size_t firstB = work.firstSeen[static_cast<std::size_t>(other)];
      // If the first points are 2 and 7, the scan starts at 7, which the second view is known to
      // see, so only the first view is tested there. The scan ends at the first common point.
      for (std::size_t p = std::max(firstA, firstB); p < positions.size(); ++p) {
        const KVT::Vec3& x = positions[p];
        const bool byA = p == firstA || (contains(seenByA, x) && a.isVisible(x));
        if (byA && (p == firstB || (contains(seenByB, x) && b.isVisible(x)))) {
          d.pairs.insert(d.pairs.end(), {a.id, b.id});
          break;
        }
      }
    }
  }
  // Restores the -1 entries for the next tile. Only the kept views are touched, so the cost
  // follows the tile and not the whole project.
  for (const std::uint32_t v : work.kept) work.slot[v] = -1;
  d.views = TileViews(records_, work.kept);
}

}  // namespace MasterKernel
