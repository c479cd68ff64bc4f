// Bytes from a server: the container check, then the model reader of the address's extension,
// as the HTTP reader hands them over (paged nodes prepared as for a read address).
#include <osgDB/Registry>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "kernel/production/formats/kvt_reader_writer.h"
#include "testing/fuzzing.h"
#include "viewer/curl_reader_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    KVT::registerModelFormats();
    osg_curl::registerHttpModelReader();
    return true;
  }();
  (void)registered;
  const std::filesystem::path path = lvx::testing::fuzzContainer(data, size, "osgb", "tile.lvx");
  std::ifstream in(path, std::ios::binary);
  osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
  options->getDatabasePathList().push_back("http://127.0.0.1:1/tiles");
  options->setPluginStringData("LODRangeConversion", "2");
  const osgDB::ReaderWriter* reader =
      osgDB::Registry::instance()->getReaderWriterForExtension("lvx");
  auto result = osg_curl::CURLReaderWriter::instance()->readFile(osg_curl::ObjectKind::NODE,
                                                                 *reader, in, options.get());
  if (result.getNode()) {
    osg_curl::CurlFileVisitor visitor(options.get());
    result.getNode()->accept(visitor);
  }
  return 0;
}
