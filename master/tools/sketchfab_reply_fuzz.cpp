// The upload endpoint's reply: the input is the body of the answer to the upload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "master/tools/sketchfab_upload_internal.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lvx::master::SketchfabUploadResult result;
  lvx::master::readUploadReply(std::string(reinterpret_cast<const char*>(data), size), result);
  return 0;
}
