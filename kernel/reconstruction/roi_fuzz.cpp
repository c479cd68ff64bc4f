// A KML file imported as a region of interest.
#include <cstddef>
#include <cstdint>

#include "kernel/reconstruction/roi.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MasterKernel::ROI roi;
  roi.loadFromKml(lvx::testing::fuzzFile(data, size, "roi.kml"), "EPSG:32632");
  roi.boundingBox();
  return 0;
}
