// Feedback files beside a job's item.
#include <cstddef>
#include <cstdint>

#include "jobs/job_feedback.h"
#include "testing/fuzzing.h"

// Three ways of reading the same bytes, each into a fresh object. Their results are dropped: input
// may be refused, but must not crash or throw.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = lvx::testing::fuzzFile(data, size, "feedback.xml");
  MasterKernel::JobFeedback feedback;
  feedback.read(path);
  MasterKernel::JobFeedback production;
  MasterKernel::readJobFeedback(production, path);
  boost::property_tree::ptree tree;
  MasterKernel::JobFeedback::readStatus(path, tree);
  return 0;
}
