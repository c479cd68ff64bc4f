#pragma once

#include <cstdint>
#include <optional>

#include "core/matrix3.h"
#include "core/property_tree.h"

namespace MasterKernel {

enum class TilingMode : std::int32_t {
  NoTiling = 0,
  RegularPlanarGrid = 1,
  RegularVolumetricGrid = 2,
};

// How a reconstruction's region of interest is cut into tiles.
struct TilingSettings {
  TilingMode mode = TilingMode::NoTiling;
  double tileSize = 0;  // 0: not chosen yet
  KVT::Vec3 customOrigin{0, 0, 0};
  std::optional<KVT::Vec3> defaultOrigin;
  double overlapRatio = 0.2;  // never stored
  bool autoOrigin = true;
  bool discardEmptyTiles = true;

  // Mode, size, custom origin, AutoOrigin and DiscardEmptyTiles, numbers compared exactly; the
  // default origin and the overlap ratio take no part.
  bool operator==(const TilingSettings& other) const;
  bool operator!=(const TilingSettings& other) const { return !(*this == other); }
  // Whether anything but DiscardEmptyTiles differs.
  bool placesCellsDifferently(const TilingSettings& other) const;
};

// The stored name of a mode ("NoTiling" for a value outside the three), and back (exact text;
// anything else is NoTiling).
const char* tilingModeName(TilingMode mode);
TilingMode tilingModeFromName(const std::string& name);

// The keys of a "Tiling" subtree. Missing keys keep their field and are noted in the context;
// numbers that do not convert fail the context. Always true.
bool readTiling(const KVT::ptree& node, TilingSettings& settings, KVT::ReadingContext* context);
void writeTiling(KVT::ptree& node, const TilingSettings& settings, KVT::WritingContext* context);

}  // namespace MasterKernel

namespace KVT {

template <>
bool readChild<MasterKernel::TilingSettings>(const ptree& tree, const std::string& key,
                                             MasterKernel::TilingSettings& value,
                                             ReadingContext* context);
template <>
void writeChild<MasterKernel::TilingSettings>(ptree& tree, const std::string& key,
                                              const MasterKernel::TilingSettings& value,
                                              WritingContext* context);

}  // namespace KVT
