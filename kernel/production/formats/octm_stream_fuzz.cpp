// The OpenCTM meshes of compressed scene streams: the input read as the mesh of a geometry, as
// the stream reader does once the geometry's other fields are read.
#include <osg/Geometry>

#include <cstddef>
#include <cstdint>

#include "kernel/production/formats/damaged_reads_fuzzing.h"
#include "kernel/production/formats/octm_stream.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
  KVT::readOctmMesh(reinterpret_cast<const char*>(data), size, *geometry);
  return 0;
}
