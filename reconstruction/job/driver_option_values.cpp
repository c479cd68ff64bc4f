/*
 * Maps option words to integers, one through the LOD tree's own parser and the other by position
 * in a local table.
 */
#include "reconstruction/job/driver_option_values.h"

#include <iterator>

#include "reconstruction/texture/lod_tree.h"

namespace lvx::reconstruction {

namespace {

template <std::size_t N>
bool indexOf(const char* const (&names)[N], const std::string& text, int& index) {
  for (std::size_t i = 0; i < N; ++i)
    if (text == names[i]) {
      index = static_cast<int>(i);
      return true;
    }
  return false;
}

}  // namespace

bool parseLODType(const std::string& text, int& type) {
  const std::optional<KVT::LODTreeType> parsed = KVT::parseLODTreeType(text);
  if (parsed) type = *parsed;
  return parsed.has_value();
}

bool parseTextureCompression(const std::string& text, int& mode) {
  // Each word's position is the mode handed out, so "lossy" gives 2 and reordering the table would
  // change what callers receive.
  static const char* const kNames[] = {"none", "lossless", "lossy"};
  return indexOf(kNames, text, mode);
}

}  // namespace lvx::reconstruction
