// The outside texts of SelectPairs: the "--bbox" value (six numbers, or a corners file) and the
// exclusion pairs file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/pairs.h"
#include "geodesy/region.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  KVT::Region region;
  // The option text itself, unless it names a file, which the corners file below covers.
  if (text.find('.') == std::string::npos) region.loadFromFile(text);
  region.loadFromFile(lvx::testing::fuzzFile(data, size, "bbox.txt"));
  KVT::Pairs exclusion;
  exclusion.load(lvx::testing::fuzzFile(data, size, "exclude.txt"));
  return 0;
}
