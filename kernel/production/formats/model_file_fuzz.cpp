// Model files as the viewers and the pager open them: the input as a whole ".kvt" and ".lvx" file,
// read as a node, an object and an image through the registry.
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <cstddef>
#include <cstdint>

#include "kernel/production/formats/damaged_reads_fuzzing.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::registerModelFormats();
  for (const char* name : {"model.kvt", "model.lvx"}) {
    const std::string path = lvx::testing::fuzzFile(data, size, name).string();
    osgDB::ReaderWriter* plugin = osgDB::Registry::instance()->getReaderWriterForExtension("kvt");
    plugin->readNode(path, nullptr);
    plugin->readObject(path, nullptr);
    plugin->readImage(path, nullptr);
  }
  return 0;
}
