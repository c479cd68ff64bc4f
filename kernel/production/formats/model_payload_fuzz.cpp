// The payloads of model files that our own code parses: the input wrapped in a "ply" and a "jpg"
// container without check value, read as a node, an object and an image. (Scene stream payloads
// are the scene-graph library's own format: the check value stands between them and damage.)
#include <osgDB/Registry>

#include <cstddef>
#include <cstdint>

#include "kernel/production/formats/damaged_reads_fuzzing.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::registerModelFormats();
  osgDB::ReaderWriter* plugin = osgDB::Registry::instance()->getReaderWriterForExtension("kvt");
  for (const char* type : {"ply", "jpg"}) {
    const std::string path = lvx::testing::fuzzContainer(data, size, type, "payload.kvt").string();
    plugin->readNode(path, nullptr);
    plugin->readObject(path, nullptr);
    plugin->readImage(path, nullptr);
  }
  return 0;
}
