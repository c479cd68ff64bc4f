// "Constraints.xml" of a reconstruction folder.
#include <cstddef>
#include <cstdint>

#include "kernel/reconstruction/surface_constraint.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MasterKernel::ReconstructionConstraints constraints;
  // Saving runs only after a successful load, so the writer is exercised with whatever names,
  // paths and boxes the parser has accepted.
  if (constraints.load(lvx::testing::fuzzFile(data, size, "Constraints.xml")))
    constraints.save(lvx::testing::fuzzFolder() / "Constraints.out.xml");
  return 0;
}
