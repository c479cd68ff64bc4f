#pragma once

// What an AT job asks of the worker: the keys of its definition, the folders of its block, the
// policies the pipeline can honour and the command line of each tool.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "at/features/extract_blocks.h"
#include "at/features/extract_keys.h"
#include "at/features/make_tie_points.h"
#include "at/features/select_couples.h"
#include "at/global/durevez.h"
#include "at/orientation/adjust_at.h"
#include "core/property_tree.h"
#include "jobs/at_settings.h"
#include "jobs/positioning.h"

namespace KVT {

struct ATJobDefinition {
  std::filesystem::path projectPath;
  std::string blockId;
  std::string positioningModeName;  // as the definition gives it
  MasterKernel::PositioningMode positioningMode = MasterKernel::PositioningMode::Arbitrary;
  std::string blockType;
  std::optional<double> photoDownsamplingRate;
  MasterKernel::ATSettings settings;  // with the definition's ATParams, or none

  std::filesystem::path projectFilesFolder() const;  // beside the project: "Project files"
  std::filesystem::path atFolder() const;            // the block's folder in it
  std::filesystem::path keypointsFolder() const;     // shared by the project's blocks
  std::filesystem::path previewsFolder() const;
  std::filesystem::path reportFile() const;  // "ATReport.html" in the block's folder
  std::filesystem::path inputAT() const;     // "AT0.bin"
  std::filesystem::path finalAT() const;     // "AT.bin"
};

// Reads the job from the "JobDefinition" tree. Without "Project.Block.AT.Settings" every policy
// is Adjust. False after "Error: Unknown positioning mode\"<name>\"" or "Error: Failed to load
// low-level AT parameters." on the error stream; "Params successfully loaded." on the standard
// output when the definition carries AT parameters.
bool readATJobDefinition(const ptree& definition, ATJobDefinition& job);

// The job summary and the AT parameters, one line each.
void printATJobSummary(const ATJobDefinition& job, std::ostream& out);

// The message of the first policy rule the pipeline cannot honour ("Error: Unsupported ..."),
// nothing when it can honour them all.
std::optional<std::string> policyRefusal(const MasterKernel::ATSettings& settings);

// The extraction options: ExtractKeys' group, " --auto_TR" for an "Aerial" block and
// " --keypoints_density high" for High density. They enter every keypoint file's key.
std::string extractionOptions(const ATJobDefinition& job);

enum class ATTool { ExtractKeys, SelectCouples, DurevEZ, MakeTiePoints, ExtractBlocks, AdjustAT };
const char* toolName(ATTool tool);

// The arguments of a tool working on the in-memory AT named by `handle`, as the log shows the
// stage (the first names the tool).
std::vector<std::string> toolArguments(ATTool tool, const ATJobDefinition& job,
                                       const std::string& handle);
// Their text form, each argument quoted as the splitter reads it back.
std::string toolCommandLine(ATTool tool, const ATJobDefinition& job, const std::string& handle);

// The options of each stage from the job's settings and AT parameters; what they leave unset
// keeps the stage's default.
ExtractKeysStage::Options extractKeysOptions(const ATJobDefinition& job);
SelectCouplesStage::Options selectCouplesOptions(const ATJobDefinition& job);
DurevEZStage::Options durevEZOptions(const ATJobDefinition& job);
MakeTiePointsStage::Options makeTiePointsOptions(const ATJobDefinition& job);
ExtractBlocksStage::Options extractBlocksOptions(const ATJobDefinition& job);
AdjustATStage::Options adjustATOptions(const ATJobDefinition& job);

}  // namespace KVT
