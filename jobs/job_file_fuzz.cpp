// Job files as a queue folder holds them.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "jobs/job.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::Job job;
  std::ostringstream errors;
  if (!job.load(lvx::testing::fuzzFile(data, size, "job_20150201T090507_B_AT.xml"), errors))
    return 0;
  job.stem();
  job.feedbackFilePath();
  return 0;
}
