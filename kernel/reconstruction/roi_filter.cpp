#include "kernel/reconstruction/roi_filter.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace MasterKernel {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using Point = bg::model::d2::point_xy<double>;
using Polygon = bg::model::polygon<Point>;
using Box = bg::model::box<Point>;
using Segment = bg::model::segment<Point>;
using SegmentEntry = std::pair<Box, std::uint32_t>;

Polygon toGeometryPolygon(const Polygon2d& source) {
  Polygon polygon;
  for (const KVT::Vec2& p : source.outer) bg::append(polygon.outer(), Point(p[0], p[1]));
  for (const Ring& ring : source.inners) {
    polygon.inners().emplace_back();
    for (const KVT::Vec2& p : ring) bg::append(polygon.inners().back(), Point(p[0], p[1]));
  }
  bg::correct(polygon);
  return polygon;
}

// A polygon made ready for many rectangle tests: the segments of its rings in an R-tree, so a
// test costs the segments near the rectangle, not the whole polygon.
class PreparedPolygon {
 public:
  explicit PreparedPolygon(Polygon polygon) : polygon_(std::move(polygon)) {
    std::vector<SegmentEntry> entries;
    const auto addRing = [&](const Polygon::ring_type& ring) {
      for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const Segment segment(ring[i], ring[i + 1]);
        Box box;
        bg::envelope(segment, box);
        entries.emplace_back(box, static_cast<std::uint32_t>(segments_.size()));
        segments_.push_back(segment);
      }
    };
    addRing(polygon_.outer());
    for (const auto& ring : polygon_.inners()) addRing(ring);
    tree_ = bgi::rtree<SegmentEntry, bgi::quadratic<16>>(entries.begin(), entries.end());
  }

  // Whether the rectangle and the polygon share a point, holes being outside.
  bool intersects(const Box& rectangle) {
    // A ring meeting the rectangle is a common point.
    if (meetsRings(rectangle)) return true;
    // Otherwise the rectangle lies wholly inside or wholly outside.
    return inside(rectangle.min_corner());
  }

 private:
  template <class Geometry>
  bool meetsRings(const Geometry& geometry) const {
    Box box;
    bg::envelope(geometry, box);
    for (auto it = tree_.qbegin(bgi::intersects(box)); it != tree_.qend(); ++it)
      if (bg::intersects(segments_[it->second], geometry)) return true;
    return false;
  }

  // Whether a point off the rings lies inside. Tiles come in grid order, so the last point
  // tested is near: when the segment between them meets no ring, they lie on the same side.
  bool inside(const Point& point) {
    if (!known_ || meetsRings(Segment(last_, point))) {
      lastInside_ = bg::covered_by(point, polygon_);
      known_ = true;
    }
    last_ = point;
    return lastInside_;
  }

  Polygon polygon_;
  std::vector<Segment> segments_;
  bgi::rtree<SegmentEntry, bgi::quadratic<16>> tree_;
  bool known_ = false;
  Point last_;
  bool lastInside_ = false;
};

}  // namespace

std::vector<InternalTile*> filterTilesByROI(const std::vector<ExtrudedPolygon2d>& polygons,
                                            std::vector<InternalTile>& tiles, const TileBox* clip) {
  std::vector<PreparedPolygon> shapes;
  for (const ExtrudedPolygon2d& polygon : polygons)
    if (polygon.polygon.outer.size() >= 3) shapes.emplace_back(toGeometryPolygon(polygon.polygon));
  std::vector<InternalTile*> kept;
  for (InternalTile& tile : tiles) {
    TileBox b = tile.d().tight;
    if (clip) {
      b[0] = std::max(b[0], (*clip)[0]);
      b[1] = std::max(b[1], (*clip)[1]);
      b[3] = std::min(b[3], (*clip)[3]);
      b[4] = std::min(b[4], (*clip)[4]);
      if (b[0] > b[3] || b[1] > b[4]) continue;
    }
    const double dx = (b[3] - b[0]) / 1000, dy = (b[4] - b[1]) / 1000;
    const Box rectangle(Point(b[0] + dx, b[1] + dy), Point(b[3] - dx, b[4] - dy));
    for (PreparedPolygon& shape : shapes) {
      if (!shape.intersects(rectangle)) continue;
      kept.push_back(&tile);
      break;
    }
  }
  return kept;
}

}  // namespace MasterKernel
