/*
 * Compares tiling settings and moves them to and from a property subtree. Reading and writing
 * share the two mode-name functions, so the stored text and the enum stay in step as long as both
 * functions know the same names. The readChild and writeChild specialisations at the end wrap this
 * under one key, so a parent object can treat the settings like any other value.
 */
#include "kernel/reconstruction/tiling_settings.h"

#include "kernel/reconstruction/polygon.h"

namespace MasterKernel {

bool TilingSettings::operator==(const TilingSettings& other) const {
  return mode == other.mode && tileSize == other.tileSize &&
         customOrigin[0] == other.customOrigin[0] && customOrigin[1] == other.customOrigin[1] &&
         customOrigin[2] == other.customOrigin[2] && autoOrigin == other.autoOrigin &&
         discardEmptyTiles == other.discardEmptyTiles;
}

// Compares with a copy whose discard flag is made equal to this one's, so a field added to
// operator== counts here too. Sizes 50 and 50 with flags true and false give false; sizes 50 and
// 60 give true whatever the flags.
bool TilingSettings::placesCellsDifferently(const TilingSettings& other) const {
  TilingSettings same = other;
  same.discardEmptyTiles = discardEmptyTiles;
  return !(*this == same);
}

const char* tilingModeName(TilingMode mode) {
  switch (mode) {
    case TilingMode::RegularPlanarGrid:
      return "RegularPlanarGrid";
    case TilingMode::RegularVolumetricGrid:
      return "RegularVolumetricGrid";
    // NoTiling lands here too, so a number outside the enum still yields a name and never null.
    default:
      return "NoTiling";
  }
}

TilingMode tilingModeFromName(const std::string& name) {
  if (name == "RegularPlanarGrid") return TilingMode::RegularPlanarGrid;
  if (name == "RegularVolumetricGrid") return TilingMode::RegularVolumetricGrid;
  return TilingMode::NoTiling;
}

bool readTiling(const KVT::ptree& node, TilingSettings& settings, KVT::ReadingContext* context) {
  std::string mode;
  KVT::readChild(node, "TilingMode", mode, context);
  settings.mode = tilingModeFromName(mode);
  KVT::readChild(node, "TileSize", settings.tileSize, context);
  KVT::readChild(node, "AutoOrigin", settings.autoOrigin, context);
  if (const KVT::ptree* origin = KVT::firstChild(node, "CustomOrigin"))
    KVT::readPoint3(*origin, settings.customOrigin, context);
  else
    KVT::reportMissing(node, "CustomOrigin", context);
  // A default origin held from before must not survive a subtree that has none. Its absence is
  // normal and is not reported, unlike that of CustomOrigin.
  settings.defaultOrigin.reset();
  if (const KVT::ptree* origin = KVT::firstChild(node, "DefaultOrigin")) {
    KVT::Vec3 point{0, 0, 0};
    KVT::readPoint3(*origin, point, context);
    settings.defaultOrigin = point;
  }
  KVT::readChild(node, "DiscardEmptyTiles", settings.discardEmptyTiles, context);
  return true;
}

void writeTiling(KVT::ptree& node, const TilingSettings& settings, KVT::WritingContext* context) {
  KVT::writeChild(node, "TilingMode", std::string(tilingModeName(settings.mode)), context);
  KVT::writeChild(node, "TileSize", settings.tileSize, context);
  KVT::writeChild(node, "AutoOrigin", settings.autoOrigin, context);
  KVT::writePoint3(node.add_child("CustomOrigin", KVT::ptree()), settings.customOrigin, context);
  // Written only when held, which lets a reader tell "no origin yet" from an origin at (0, 0, 0).
  if (settings.defaultOrigin)
    KVT::writePoint3(node.add_child("DefaultOrigin", KVT::ptree()), *settings.defaultOrigin,
                     context);
  KVT::writeChild(node, "DiscardEmptyTiles", settings.discardEmptyTiles, context);
}

}  // namespace MasterKernel

namespace KVT {

template <>
bool readChild<MasterKernel::TilingSettings>(const ptree& tree, const std::string& key,
                                             MasterKernel::TilingSettings& value,
                                             ReadingContext* context) {
  const ptree* child = firstChild(tree, key);
  // Without the key the value is left untouched.
  if (!child) return reportMissing(tree, key, context);
  return MasterKernel::readTiling(*child, value, context);
}

template <>
void writeChild<MasterKernel::TilingSettings>(ptree& tree, const std::string& key,
                                              const MasterKernel::TilingSettings& value,
                                              WritingContext* context) {
  MasterKernel::writeTiling(tree.add_child(key, ptree()), value, context);
}

}  // namespace KVT
