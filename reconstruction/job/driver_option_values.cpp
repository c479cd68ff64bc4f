#include "reconstruction/job/driver_option_values.h"

#include <iterator>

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
  static const char* const kNames[] = {"None",     "Quadtree", "Octree",
                                       "Adaptive", "Unary",    "BingMaps"};
  return indexOf(kNames, text, type);
}

bool parseTextureCompression(const std::string& text, int& mode) {
  static const char* const kNames[] = {"none", "lossless", "lossy"};
  return indexOf(kNames, text, mode);
}

}  // namespace lvx::reconstruction
