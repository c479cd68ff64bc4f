// Model metadata files ("metadata.xml", plain XML), as ExportTree reads them.
#include <cstddef>
#include <cstdint>

#include "kernel/production/formats/model_metadata.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::ModelMetadata metadata;
  metadata.loadFromFile(lvx::testing::fuzzFile(data, size, "metadata.xml"), false,
                        KVT::kModelMetadataRoot);
  return 0;
}
