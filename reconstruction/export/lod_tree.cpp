/*
 * Builds the tree of level-of-detail nodes for a set of facets and counts its nodes by kind and
 * level. The build step checks the parameters, settles a 3D box as root, derives the metric scale
 * and the root level, and then splits nodes recursively until no facet asks for a finer texel.
 * Facets travel down as lists of pointers into the caller's vector, filtered at each node from its
 * parent's list. Texel sizes and margins are metric while boxes are in the region's own units, so
 * the scale must be set before a box is measured or widened.
 */
#include "reconstruction/export/lod_tree.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>
#include <list>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/production_driver.h"
#include "reconstruction/core/region_operations.h"

namespace KVT {

namespace {

using Records = std::vector<const FacetTolerance*>;

double coordinate(const Point3& p, int axis) {
  return axis == 0 ? p.x() : axis == 1 ? p.y() : p.z();
}

Triangle3 triangleOf(const FacetTolerance& record) {
  return Triangle3(record.triangle[0], record.triangle[1], record.triangle[2]);
}

bool failRoot() {
  std::cerr << "Error: failed to define a 3D box as the root region" << std::endl;
  return false;
}

std::optional<int> bingMapsLevel(const Region& region) {
  int level = 0;
  if (region.toTarget() == nullptr ||
      !parseBingMapsDefinition(region.toTarget()->sourceDefinition(), level))
    return std::nullopt;
  return level;
}

// Copies `like` so that the box keeps its transformations.
Region boxRegion(const Region& like, const Box3& box) {
  Region region = like;
  region.kind = Region::Box3D;
  region.cuboid = box;
  return region;
}

// The box of the records' corners in the region's own system; none without records.
std::optional<Box3> boundingBox(const Records& records, const Region& system) {
  if (records.empty()) return std::nullopt;
  std::array<double, 3> lo{DBL_MAX, DBL_MAX, DBL_MAX}, hi{-DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (const FacetTolerance* record : records)
    for (const Point3& corner : record->triangle) {
      const Point3 p = system.toRegionSRS(corner);
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], coordinate(p, axis));
        hi[axis] = std::max(hi[axis], coordinate(p, axis));
      }
    }
  return makeBox3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

// One facet is enough, and either of its tolerances can ask for the split. An empty list never
// does, so a node without facets stays a leaf.
bool needsFinerLevel(const Records& records, double limit) {
  for (const FacetTolerance* record : records)
    if (record->tolerance < limit || record->clampedTolerance < limit) return true;
  return false;
}

}  // namespace

std::optional<LODTreeType> parseLODTreeType(const std::string& text) {
  // The position of a name is cast to the enum value, so this order must match the enum's.
  static const char* const kNames[] = {"None",     "Quadtree", "Octree",
                                       "Adaptive", "Unary",    "BingMaps"};
  for (int i = 0; i < 6; ++i)
    if (text == kNames[i]) return LODTreeType(i);
  return std::nullopt;
}

std::optional<int> levelOfLength(double length) {
  if (!(length > 0) || !std::isfinite(length)) return std::nullopt;
  // Adding 0.5 before floor sends halves up: sqrt(2) gives n = 1 and level 15, while 1.4 gives n =
  // 0 and level 16.
  const double n = std::floor(std::log2(length) + 0.5);
  if (std::fabs(n) > 1e6) return std::nullopt;
  return 16 - int(n);
}

double texelSizeOfLevel(int level) { return std::ldexp(1.0, 16 - level); }

// Holds a reference to the tree's scale_ because build fills that in after constructing the
// Builder; a copy would stay at 1.
struct LODTree::Builder {
  const LODTreeParams& params;
  std::array<double, 3>& scale;
  MasterKernel::TileExportContext context;

  double metricExtent(const Box3& box, int axes) const {
    double extent = 0;
    for (int axis = 0; axis < axes; ++axis)
      extent = std::max(extent, (box.max_coord(axis) - box.min_coord(axis)) * scale[axis]);
    return extent;
  }

  // (region ∩ roi) widened by the metric margin on every side; none when they do not meet.
  std::optional<Region> grow(const Region& region, double margin) const {
    std::optional<Region> common = intersectRegions(region, params.roi);
    if (!common || common->kind == Region::None) return std::nullopt;
    if (common->kind == Region::Box3D) {
      const Box3& b = common->cuboid;
      std::array<double, 3> lo{}, hi{};
      for (int axis = 0; axis < 3; ++axis) {
        // The margin is metric, so it is divided by the scale: 16 metres at a scale of 2 widen the
        // box by 8 units.
        lo[axis] = b.min_coord(axis) - margin / scale[axis];
        hi[axis] = b.max_coord(axis) + margin / scale[axis];
      }
      common->cuboid = makeBox3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    } else if (common->kind == Region::Box2D) {
      const Box2& r = common->rectangle;
      common->rectangle = makeBox2(r.xmin() - margin / scale[0], r.ymin() - margin / scale[1],
                                   r.xmax() + margin / scale[0], r.ymax() + margin / scale[1]);
    }
    return common;
  }

  // The region is widened first, so a facet near a border is listed for both neighbours and
  // sibling lists can overlap.
  Records meeting(const Records& records, const Region& region, double margin) const {
    Records kept;
    const std::optional<Region> grown = grow(region, margin);
    if (!grown) return kept;
    for (const FacetTolerance* record : records)
      if (grown->intersects(triangleOf(*record))) kept.push_back(record);
    return kept;
  }

  // Fills `records` with the candidates that meet the node, for the caller to pass on to split.
  // The margin is half the node's own texel. A node without records keeps its default
  // boundingRegion.
  std::unique_ptr<LODNode> createNode(const LODNode* parent, int level, const Region& region,
                                      const std::string& name, const Records& candidates,
                                      Records& records) const {
    auto node = std::make_unique<LODNode>();
    node->level = level;
    node->region = region;
    node->parent = parent;
    if (params.driver) node->outputPath = params.driver->tileFileName({level, name, &context});
    records.clear();
    if (!candidates.empty()) records = meeting(candidates, region, texelSizeOfLevel(level + 1));
    // The corners belong to whole facets, so this box can reach beyond the node's region. It is
    // widened by a full texel, 16 metres at level 12.
    if (const std::optional<Box3> box = boundingBox(records, region)) {
      const double texel = texelSizeOfLevel(level);
      std::array<double, 3> lo{}, hi{};
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = box->min_coord(axis) - texel / scale[axis];
        hi[axis] = box->max_coord(axis) + texel / scale[axis];
      }
      node->boundingRegion = boxRegion(region, makeBox3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]));
    }
    return node;
  }

  // Cuts the node's box until each piece either has no fine facet, and moves to node.leafRegions,
  // or is small enough to be returned as a child. The list is both work queue and result: a piece
  // that is stepped over stays as a child, an erased one is finished or replaced by its halves.
  std::vector<Box3> adaptiveRegions(LODNode& node, const Records& records, double d, double limit,
                                    double size) const {
    std::list<Box3> work{node.region.cuboid};
    for (auto h = work.begin(); h != work.end();) {
      const Records inside = meeting(records, boxRegion(node.region, *h), d);
      if (!needsFinerLevel(inside, limit)) {
        node.leafRegions.push_back(boxRegion(node.region, *h));
        h = work.erase(h);
        continue;
      }
      // A list that needs a finer level is not empty, so the box exists.
      const Box3 bound = *boundingBox(inside, node.region);
      std::array<double, 3> lo{}, hi{};
      bool empty = false;
      for (int axis = 0; axis < 3; ++axis) {
        // Only the content within the piece counts for its size. If lo exceeds hi, the facets
        // reach just the margin around the piece, which is then kept uncut.
        lo[axis] = std::max(bound.min_coord(axis), h->min_coord(axis));
        hi[axis] = std::min(bound.max_coord(axis), h->max_coord(axis));
        empty = empty || lo[axis] > hi[axis];
      }
      if (empty) {
        ++h;
        continue;
      }
      int axis = 0;
      double w = -1;
      for (int a = 0; a < 3; ++a)
        if ((hi[a] - lo[a]) * scale[a] > w) {
          w = (hi[a] - lo[a]) * scale[a];
          axis = a;
        }
      float finest = FLT_MAX;
      for (const FacetTolerance* record : inside)
        finest = std::min(finest, record->clampedTolerance);
      // With size 70, d = 16 and a finest tolerance of 3 the limit is 70 * 16 = 1120 metres:
      // content 2000 long is cut, content 1000 long is kept.
      if (w <= size * std::max(d, double(finest))) {
        ++h;
        continue;
      }
      // The cut goes through the middle of the content, not of the piece, yet the two halves still
      // cover the whole piece. The content's length along this axis at least halves, so the loop
      // ends.
      const double cut = (lo[axis] + hi[axis]) / 2;
      std::array<double, 3> lower{h->xmin(), h->ymin(), h->zmin()};
      std::array<double, 3> upper{h->xmax(), h->ymax(), h->zmax()};
      std::array<double, 3> lowUpper = upper, highLower = lower;
      lowUpper[axis] = cut;
      highLower[axis] = cut;
      // The halves must be appended before the erase: with h at the last element, erasing first
      // would return end() and the loop would stop without visiting them.
      work.push_back(makeBox3(lower[0], lower[1], lower[2], lowUpper[0], lowUpper[1], lowUpper[2]));
      work.push_back(
          makeBox3(highLower[0], highLower[1], highLower[2], upper[0], upper[1], upper[2]));
      h = work.erase(h);
    }
    return {work.begin(), work.end()};
  }

  // Returns the boxes of the children. A single box equal to the node's own refines the texel but
  // not the extent.
  std::vector<Box3> childRegions(LODNode& node, const Records& records, double limit) const {
    const Box3& box = node.region.cuboid;
    const double d = texelSizeOfLevel(node.level + 1);
    // The longest side, in child texels, up to which a node stays in one piece. At level 12, d is
    // 8: an 800 metre box stays whole at lodSize 1 (limit 5600) and is divided at 0.1 (limit 560).
    const double size = params.lodSize * 700;
    const auto part = [&](int j, bool octants) {
      std::array<double, 3> lo{box.xmin(), box.ymin(), box.zmin()};
      std::array<double, 3> hi{box.xmax(), box.ymax(), box.zmax()};
      for (int axis = 0; axis < (octants ? 3 : 2); ++axis) {
        const double middle = (lo[axis] + hi[axis]) / 2;
        // Bit `axis` of j picks the upper half: j = 5, binary 101, is high x, low y and high z.
        if (j >> axis & 1)
          lo[axis] = middle;
        else
          hi[axis] = middle;
      }
      return makeBox3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    };
    std::vector<Box3> regions;
    switch (params.type) {
      case MasterKernel::kLodTreeQuadtree:
      case MasterKernel::kLodTreeBingMaps:
        if (params.type == MasterKernel::kLodTreeQuadtree && metricExtent(box, 2) <= size * d)
          return {box};
        for (int j = 0; j < 4; ++j) regions.push_back(part(j, false));
        return regions;
      case MasterKernel::kLodTreeOctree:
        if (metricExtent(box, 3) <= size * d) return {box};
        for (int j = 0; j < 8; ++j) regions.push_back(part(j, true));
        return regions;
      case MasterKernel::kLodTreeAdaptive:
        return adaptiveRegions(node, records, d, limit, size);
      default:
        return {box};
    }
  }

  bool split(LODNode& node, const std::string& name, const Records& records) const {
    // Midway in powers of two between this node's texel and the next finer one: 11.3 at level 12,
    // between 16 and 8. A tolerance of 3 splits levels 12 and 13 and stops at 14, where the limit
    // is 2.8.
    const double limit = std::ldexp(std::sqrt(2.0), 15 - node.level);  // 2^(15.5 - L)
    if (!needsFinerLevel(records, limit)) return true;
    if (node.level >= kMaxLODLevel) {
      std::cerr << "Error: the LOD tree would need levels deeper than " << kMaxLODLevel
                << std::endl;
      return false;
    }
    const std::vector<Box3> regions = childRegions(node, records, limit);
    // Child names are single printable characters from '0' on.
    if (regions.size() > std::size_t('~' - '0' + 1)) {
      std::cerr << "Error: a LOD node cannot have " << regions.size() << " children" << std::endl;
      return false;
    }
    // The parent's records suffice as candidates, since a child's region lies inside the parent's
    // and its margin is half as wide.
    std::vector<Records> childRecords(regions.size());
    for (std::size_t j = 0; j < regions.size(); ++j)
      node.children.push_back(createNode(&node, node.level + 1, boxRegion(node.region, regions[j]),
                                         name + char('0' + j), records, childRecords[j]));
    // A failure leaves a partial tree behind, which build discards.
    for (std::size_t j = 0; j < regions.size(); ++j)
      if (!split(*node.children[j], name + char('0' + j), childRecords[j])) return false;
    return true;
  }
};

bool LODTree::build(const LODTreeParams& params, const std::vector<FacetTolerance>& records) {
  root_.reset();
  scale_ = {1, 1, 1};
  Region root = params.rootRegion;
  const Region& roi = params.roi;
  if (!root.hasSameTransformations(roi)) {
    std::cerr << "Error: the root region and ROI must have the same SRS transformations"
              << std::endl;
    return false;
  }
  const bool bing = params.type == MasterKernel::kLodTreeBingMaps;
  if (bing && !bingMapsLevel(roi)) {
    std::cerr << "Error: for a Bing Maps LOD tree, the root region and ROI must have a Bing Maps "
                 "SRS"
              << std::endl;
    return false;
  }
  if (!(params.lodSize > 0) || !std::isfinite(params.lodSize)) {
    std::cerr << "Error: the LOD size must be a positive number" << std::endl;
    return false;
  }
  Builder builder{params, scale_, {params.type, params.outputPath}};
  Records all;
  all.reserve(records.size());
  for (const FacetTolerance& record : records) all.push_back(&record);
  // This type needs no root box: it gets one node of level 0 with an empty name and no records.
  if (params.type == MasterKernel::kLodTreeNone) {
    Records none;
    root_ = builder.createNode(nullptr, 0, root, "", {}, none);
    return true;
  }

  if (root.kind == Region::None) {
    if (roi.kind == Region::Full) {
      const std::optional<Box3> box = boundingBox(all, roi);
      if (!box) return failRoot();
      root = boxRegion(roi, *box);
    } else if (bing && roi.kind == Region::Box3D) {
      // The 256-unit grid cell around the roi's centre: x from 300 to 420 has its centre at 360,
      // which gives 256 to 512.
      const double x = std::floor((roi.cuboid.xmin() + roi.cuboid.xmax()) / 2 / 256) * 256;
      const double y = std::floor((roi.cuboid.ymin() + roi.cuboid.ymax()) / 2 / 256) * 256;
      root = roi;
      root.kind = Region::Box2D;
      root.rectangle = makeBox2(x, y, x + 256, y + 256);
    } else {
      root = roi;
    }
  }
  // Must follow the step above, whose Bing Maps cell is still flat. The height comes from the roi,
  // so a Full roi is refused here.
  if (root.kind == Region::Box2D) {
    if (roi.kind != Region::Box3D) return failRoot();
    root =
        boxRegion(root, makeBox3(root.rectangle.xmin(), root.rectangle.ymin(), roi.cuboid.zmin(),
                                 root.rectangle.xmax(), root.rectangle.ymax(), roi.cuboid.zmax()));
  }
  if (root.kind != Region::Box3D) return failRoot();

  const Box3& box = root.cuboid;
  if (root.toTarget()) {
    const Vec3 centre{(box.xmin() + box.xmax()) / 2, (box.ymin() + box.ymax()) / 2,
                      (box.zmin() + box.zmax()) / 2};
    scale_ = {root.toTarget()->scaleX(centre), root.toTarget()->scaleY(centre),
              root.toTarget()->scaleZ(centre)};
    for (double s : scale_)
      if (!(s > 0) || !std::isfinite(s)) return failRoot();
  }
  std::optional<int> level;
  if (bing) {
    level = bingMapsLevel(roi);
  } else {
    // The longest side, without the height for a quadtree, spans about 50 texels of the root
    // level, or 35 to 71 after rounding: 800 / 50 = 2^4 gives level 12.
    const double extent =
        builder.metricExtent(box, params.type == MasterKernel::kLodTreeQuadtree ? 2 : 3);
    if (!(extent > 0)) return failRoot();
    level = levelOfLength(extent / 50);
  }
  if (!level || *level < 0 || *level > kMaxLODLevel) {
    std::cerr << "Error: the root level of the LOD tree lies outside 0 to " << kMaxLODLevel
              << std::endl;
    return false;
  }
  // This margin is twice the one createNode applies, so a root can be created and still end up
  // without records, as a single leaf.
  const Records selected = builder.meeting(all, root, texelSizeOfLevel(*level));
  if (selected.empty()) return true;
  Records rootRecords;
  root_ = builder.createNode(nullptr, *level, root, "", selected, rootRecords);
  if (!builder.split(*root_, "", rootRecords)) {
    root_.reset();
    return false;
  }
  return true;
}

LODTree::Levels LODTree::levels() const {
  Levels levels{INT_MAX, INT_MIN, 0, 0};
  std::vector<const LODNode*> stack;
  if (root_) stack.push_back(root_.get());
  while (!stack.empty()) {
    const LODNode* node = stack.back();
    stack.pop_back();
    levels.minLevel = std::min(levels.minLevel, node->level);
    levels.maxLevel = std::max(levels.maxLevel, node->level);
    ++levels.nodeCount;
    // Finished pieces in leafRegions are not nodes and do not count here.
    if (node->children.empty()) ++levels.leafCount;
    for (const auto& child : node->children) stack.push_back(child.get());
  }
  return levels;
}

}  // namespace KVT
