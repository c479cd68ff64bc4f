#pragma once

// The level-of-detail tree of a tile export: the root region and level, how nodes split by tree
// type, where the splitting stops (no facet needs a finer texel), and each node's file name from
// the production driver. A node of level L has the texel size 2^(16 - L) metres. Messages go to
// the error stream.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geodesy/region.h"
#include "kernel/production/formats/tile_model.h"
#include "kernel/production/output_naming.h"
#include "reconstruction/export/facet_tolerance.h"

namespace MasterKernel {
class MeshProductionDriver;
}

namespace KVT {

using LODTreeType = MasterKernel::LodTreeType;

// The deepest level a node file name can carry (two digits).
constexpr int kMaxLODLevel = 99;

struct LODTreeParams {
  LODTreeType type = MasterKernel::kLodTreeNone;
  Region rootRegion;  // kind None: derived from the roi and the facets
  Region roi;
  double lodSize = 1.0;  // node size factor, > 0
  std::filesystem::path outputPath;
  // Names the node files; none leaves them empty.
  const MasterKernel::MeshProductionDriver* driver = nullptr;
};

// The tree type of a "LODType" text: "None", "Quadtree", "Octree", "Adaptive", "Unary" or
// "BingMaps", compared exactly; none for any other text.
std::optional<LODTreeType> parseLODTreeType(const std::string& text);

// 16 - n with n = log2(length) rounded to the nearest integer, halves upwards; none for a length
// that is not positive and finite.
std::optional<int> levelOfLength(double length);
// 2^(16 - level).
double texelSizeOfLevel(int level);

class LODTree {
 public:
  struct Levels {
    int minLevel;
    int maxLevel;
    int nodeCount;
    int leafCount;
  };

  // Replaces the tree. False, with its message, for a root region and roi in different systems,
  // a Bing Maps tree on a roi of another system, a root that cannot be made a 3D box (no facet to
  // bound, an extent that is not positive), a level outside 0 to kMaxLODLevel or a node size that
  // is not positive. True with an empty tree when no record meets the root.
  bool build(const LODTreeParams& params, const std::vector<FacetTolerance>& records);

  const LODNode* root() const { return root_.get(); }
  // Metric length of a unit step along x, y and z of the root region at its centre.
  const std::array<double, 3>& scale() const { return scale_; }
  // Smallest and largest level, nodes and leaves; the first two stay at the largest and smallest
  // int for an empty tree.
  Levels levels() const;

 private:
  struct Builder;

  std::unique_ptr<LODNode> root_;
  std::array<double, 3> scale_{1, 1, 1};
};

}  // namespace KVT
