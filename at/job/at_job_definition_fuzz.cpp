// AT job definitions as the worker reads them: an enciphered XML container with "JobDefinition".
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "at/job/at_job.h"
#include "core/property_tree.h"
#include "testing/fuzzing.h"

// Takes each input along the worker's path: container, definition, summary, policy check, command
// lines. An input that fails a step simply ends there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::ptree tree;
  if (!KVT::loadPropertyTree(tree, lvx::testing::fuzzContainer(data, size, "xml", "AT.xml"), true))
    return 0;
  const auto definition = tree.get_child_optional("JobDefinition");
  if (!definition) return 0;
  KVT::ATJobDefinition job;
  if (!KVT::readATJobDefinition(*definition, job)) return 0;
  // Writes to a string so that the summary does not flood the fuzzer's output.
  std::ostringstream summary;
  KVT::printATJobSummary(job, summary);
  // Only settings that pass the policy rules go on to the command lines.
  if (KVT::policyRefusal(job.settings)) return 0;
  for (const auto tool :
       {KVT::ATTool::ExtractKeys, KVT::ATTool::SelectCouples, KVT::ATTool::DurevEZ,
        KVT::ATTool::MakeTiePoints, KVT::ATTool::ExtractBlocks, KVT::ATTool::AdjustAT})
    KVT::toolCommandLine(tool, job, "handle");
  return 0;
}
