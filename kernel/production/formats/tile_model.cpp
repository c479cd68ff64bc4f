/*
 * Walks and grows the level-of-detail tree and reads typed driver options, where an absent value
 * falls back to a default.
 */
#include "kernel/production/formats/tile_model.h"

#include <locale>
#include <sstream>

namespace KVT {

LODNode& LODNode::addChild() {
  children.push_back(std::make_unique<LODNode>());
  // The reference stays valid when more children are added, because the vector moves only the
  // owning pointers and not the nodes.
  LODNode& child = *children.back();
  child.level = level + 1;
  child.parent = this;
  return child;
}

const LODNode& LODNode::root() const {
  const LODNode* node = this;
  while (node->parent) node = node->parent;
  return *node;
}

bool TileExportOptions::option(const char* key, bool byDefault) const {
  std::optional<bool> value;
  readChild(driverOptions, key, value);
  return value.value_or(byDefault);
}

int TileExportOptions::textureQuality() const {
  std::optional<int> value;
  readChild(driverOptions, "TextureCompressionQuality", value);
  return value.value_or(80);
}

std::optional<RGB<std::uint8_t>> TileExportOptions::untexturedColor() const {
  if (!option("KeepUntexturedFaces", false)) return std::nullopt;
  std::optional<std::string> text;
  readChild(driverOptions, "UntexturedFacesColor", text);
  std::istringstream in(text.value_or("128 128 128"));
  in.imbue(std::locale::classic());
  long long r = 0, g = 0, b = 0;
  if (!(in >> r >> g >> b)) return std::nullopt;
  // Out-of-range numbers wrap instead of failing: 300 gives 44 and -1 gives 255.
  const auto low8 = [](long long v) { return static_cast<std::uint8_t>(v & 0xFF); };
  return RGB<std::uint8_t>{low8(r), low8(g), low8(b)};
}

}  // namespace KVT
