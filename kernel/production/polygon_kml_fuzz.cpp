// A KML file imported as the ground area of a raster production.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/production/polygon_regions.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<MasterKernel::Polygon2d> polygons;
  if (MasterKernel::importPolygonsFromKml(polygons, lvx::testing::fuzzFile(data, size, "area.kml"),
                                          "EPSG:32632"))
    MasterKernel::polygonsBoundingBox(polygons);
  return 0;
}
