// Messages of a job's feedback channel. A message that decodes must be one the feedback file
// holds: saved and read back, it gives the same status.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/file_ops.h"
#include "core/property_tree.h"
#include "jobs/feedback_queue.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::Feedback tree;
  if (!KVT::decodeFeedback(std::string_view(reinterpret_cast<const char*>(data), size), tree))
    return 0;
  const auto path = lvx::testing::fuzzFolder() / "feedback.xml";
  MasterKernel::JobFeedback feedback;
  if (!KVT::savePropertyTreeLocked(tree, path, KVT::kFileTimeout) || !feedback.read(path) ||
      feedback.status != KVT::feedbackStatus(tree.get("Feedback.Status", "")))
    __builtin_trap();
  return 0;
}
