#include "kernel/reconstruction/roi_filter.h"

#include <algorithm>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

namespace MasterKernel {

namespace {

namespace bg = boost::geometry;
using Point = bg::model::d2::point_xy<double>;
using Polygon = bg::model::polygon<Point>;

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

}  // namespace

std::vector<InternalTile*> filterTilesByROI(const std::vector<ExtrudedPolygon2d>& polygons,
                                            std::vector<InternalTile>& tiles, const TileBox* clip) {
  std::vector<Polygon> shapes;
  for (const ExtrudedPolygon2d& polygon : polygons)
    if (polygon.polygon.outer.size() >= 3) shapes.push_back(toGeometryPolygon(polygon.polygon));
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
    Polygon rectangle;
    for (const auto& [x, y] : {std::pair{b[0] + dx, b[1] + dy},
                               {b[0] + dx, b[4] - dy},
                               {b[3] - dx, b[4] - dy},
                               {b[3] - dx, b[1] + dy}})
      bg::append(rectangle.outer(), Point(x, y));
    bg::correct(rectangle);
    for (const Polygon& shape : shapes) {
      if (!bg::intersects(rectangle, shape)) continue;
      kept.push_back(&tile);
      break;
    }
  }
  return kept;
}

}  // namespace MasterKernel
