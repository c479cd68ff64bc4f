// A KML file imported as the polygons of a surface constraint, tessellated into its meshes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/reconstruction/surface_constraint.h"
#include "testing/fuzzing.h"
#include "viewer/kml_meshes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<MasterKernel::Polygon3d> polygons;
  if (MasterKernel::loadKmlPolygons3d(
          polygons, lvx::testing::fuzzFile(data, size, "constraint.kml"), "EPSG:32632")) {
    std::vector<std::unique_ptr<KVT::Mesh>> meshes;
    lvx::viewer::polygonsToMeshes(polygons, meshes);
  }
  return 0;
}
