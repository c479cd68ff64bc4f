// Pairs files (plain text).
#include <cstddef>
#include <cstdint>
#include "data/pairs.h"
#include "testing/fuzzing.h"

// Runs arbitrary bytes through Pairs::load; a rejected file is a normal outcome, so the result is
// dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::Pairs pairs;
  pairs.load(lvx::testing::fuzzFile(data, size, "pairs.txt"));
  return 0;
}
