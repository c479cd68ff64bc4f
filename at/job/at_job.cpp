#include "at/job/at_job.h"

#include <iostream>
#include <sstream>

#include "core/child_process.h"
#include "jobs/preset_tree.h"

namespace KVT {

namespace {

using MasterKernel::EstimatedParameter;
using MasterKernel::EstimationPolicy;

EstimationPolicy policyOf(const MasterKernel::ATSettings& settings, EstimatedParameter p) {
  return settings.policy(p).policy;
}

template <class Group>
std::string groupText(const std::optional<Group>& group) {
  return group ? group->toCommandLine() : std::string();
}

}  // namespace

std::filesystem::path ATJobDefinition::projectFilesFolder() const {
  return projectPath.parent_path() / "Project files";
}
std::filesystem::path ATJobDefinition::atFolder() const { return projectFilesFolder() / blockId; }
std::filesystem::path ATJobDefinition::keypointsFolder() const {
  return projectFilesFolder() / "keypoints";
}
std::filesystem::path ATJobDefinition::previewsFolder() const {
  return projectFilesFolder() / "previews";
}
std::filesystem::path ATJobDefinition::reportFile() const { return atFolder() / "ATReport.html"; }
std::filesystem::path ATJobDefinition::inputAT() const { return atFolder() / "AT0.bin"; }
std::filesystem::path ATJobDefinition::finalAT() const { return atFolder() / "AT.bin"; }

bool readATJobDefinition(const ptree& definition, ATJobDefinition& job) {
  job.projectPath = definition.get<std::string>("Project.Block.AT.Job.ProjectPath", "");
  job.blockId = definition.get<std::string>("Project.Block.Id", "");
  job.positioningModeName = definition.get<std::string>("Project.Block.AT.PositioningMode", "");
  const auto mode = MasterKernel::positioningModeFromString(job.positioningModeName);
  if (!mode) {
    std::cerr << "Error: Unknown positioning mode\"" << job.positioningModeName << "\""
              << std::endl;
    return false;
  }
  job.positioningMode = *mode;
  job.blockType = definition.get<std::string>("Project.Block.Type", "");
  const auto rate = definition.get_optional<double>("Project.Block.PhotoDownsamplingRate");
  job.photoDownsamplingRate = rate ? std::optional<double>(*rate) : std::nullopt;

  job.settings = MasterKernel::ATSettings();
  if (const auto node = definition.get_child_optional("Project.Block.AT.Settings")) {
    ReadingContext context;
    job.settings.readTree(*node, context);
  } else {
    // The worker's own defaults when the job carries no settings.
    for (auto& setting : job.settings.estimation) setting = {EstimationPolicy::Adjust, {}};
  }
  std::optional<ATParams> params;
  if (const auto node = definition.get_child_optional("Project.Block.AT.Settings.ATParams")) {
    params.emplace();
    if (!params->load(*node)) {
      std::cerr << "Error: Failed to load low-level AT parameters." << std::endl;
      return false;
    }
    std::cout << "Params successfully loaded." << std::endl;
  }
  job.settings.setATParams(params);
  return true;
}

void printATJobSummary(const ATJobDefinition& job, std::ostream& out) {
  const auto& s = job.settings;
  const auto policy = [&](EstimatedParameter p) {
    return MasterKernel::formatEstimationPolicy(s.policy(p));
  };
  out << "AT input:\n"
      << "-input dir: " << job.atFolder().string() << "\n"
      << "-keypoints dir: " << job.keypointsFolder().string() << "\n"
      << "-previews dir: " << job.previewsFolder().string() << "\n"
      << "-positioning mode: " << job.positioningModeName << "\n"
      << "-block type: " << job.blockType << "\n"
      << "-report file: " << job.reportFile().string() << "\n"
      << "-rotation policy: " << policy(EstimatedParameter::PhotoRotations) << "\n"
      << "-center policy: " << policy(EstimatedParameter::PhotoCenters) << "\n"
      << "-focal policy: " << policy(EstimatedParameter::FocalLength) << "\n"
      << "-principal policy: " << policy(EstimatedParameter::PrincipalPoint) << "\n"
      << "-radial policy: " << policy(EstimatedParameter::RadialDistortion) << "\n"
      << "-tangential policy: " << policy(EstimatedParameter::TangentialDistortion) << "\n"
      << "-tie points policy: " << policy(EstimatedParameter::TiePoints) << "\n"
      << "-pair selection mode: " << MasterKernel::formatPairSelectionMode(s.pairSelectionMode)
      << "\n"
      << "-keypoints density: " << MasterKernel::formatKeyPointsDensity(s.keyPointsDensity) << "\n";
  if (job.photoDownsamplingRate) {
    std::ostringstream rate;
    rate.imbue(std::locale::classic());
    rate << *job.photoDownsamplingRate;
    out << "-photo downsampling rate: " << rate.str() << "\n";
  }
  ptree params;
  if (s.atParams) s.atParams->save(params);
  printPropertyTree(params, out);
  out.flush();
}

std::optional<std::string> policyRefusal(const MasterKernel::ATSettings& settings) {
  const auto is = [&](EstimatedParameter p, EstimationPolicy policy) {
    return policyOf(settings, p) == policy;
  };
  const auto computeOrTolerance = [&](EstimatedParameter p) {
    return is(p, EstimationPolicy::Compute) || is(p, EstimationPolicy::AdjustWithinTolerance);
  };
  if (is(EstimatedParameter::PhotoRotations, EstimationPolicy::AdjustWithinTolerance))
    return "Error: Unsupported pose rotation estimation policy";
  if (computeOrTolerance(EstimatedParameter::FocalLength))
    return "Error: Unsupported focal length estimation policy";
  if (computeOrTolerance(EstimatedParameter::PrincipalPoint))
    return "Error: Unsupported principal point estimation policy";
  if (computeOrTolerance(EstimatedParameter::RadialDistortion))
    return "Error: Unsupported radial distortion estimation policy";
  if (computeOrTolerance(EstimatedParameter::TangentialDistortion))
    return "Error: Unsupported tangential distortion estimation policy";
  if (is(EstimatedParameter::TiePoints, EstimationPolicy::Adjust) ||
      is(EstimatedParameter::TiePoints, EstimationPolicy::AdjustWithinTolerance))
    return "Error: Unsupported tie points estimation policy";
  const bool rotationsComputed = is(EstimatedParameter::PhotoRotations, EstimationPolicy::Compute);
  const bool centersComputed = is(EstimatedParameter::PhotoCenters, EstimationPolicy::Compute);
  if (rotationsComputed && !centersComputed)
    return "Error: When pose rotations are computed, pose centers must be computed too";
  if (centersComputed && !rotationsComputed)
    return "Error: When pose centers are computed, pose rotations must be computed too";
  return std::nullopt;
}

std::string extractionOptions(const ATJobDefinition& job) {
  std::string text = groupText(job.settings.atParams ? job.settings.atParams->extractKeys
                                                     : std::optional<ExtractKeysParams>());
  if (job.blockType == "Aerial") text += " --auto_TR";
  if (job.settings.keyPointsDensity == MasterKernel::KeyPointsDensity::High)
    text += " --keypoints_density high";
  return text;
}

const char* toolName(ATTool tool) {
  switch (tool) {
    case ATTool::ExtractKeys:
      return "ExtractKeys";
    case ATTool::SelectCouples:
      return "SelectCouples";
    case ATTool::DurevEZ:
      return "DurevEZ";
    case ATTool::MakeTiePoints:
      return "MakeTiePoints";
    case ATTool::ExtractBlocks:
      return "ExtractBlocks";
    case ATTool::AdjustAT:
      return "AdjustAT";
  }
  return "";
}

std::string toolCommandLine(ATTool tool, const ATJobDefinition& job, const std::string& handle) {
  const auto& s = job.settings;
  const ATParams params = s.atParams.value_or(ATParams());
  std::ostringstream command;
  command.imbue(std::locale::classic());
  const auto previews = [&] {
    if (job.previewsFolder().empty()) return;
    command << " --previews ";
    writeQuoted(command, job.previewsFolder().string());
  };
  switch (tool) {
    case ATTool::ExtractKeys:
      command << "ExtractKeys --input " << handle << extractionOptions(job);
      previews();
      break;
    case ATTool::SelectCouples:
      command << "SelectCouples --input " << handle;
      if (s.pairSelectionMode == MasterKernel::PairSelectionMode::Exhaustive) command << " --all";
      command << groupText(params.selectCouples);
      break;
    case ATTool::DurevEZ:
      command << "DurevEZ --input " << handle << groupText(params.durevEZ);
      previews();
      if (s.componentConstructionMode == MasterKernel::ComponentConstructionMode::MultiPass)
        command << " --at_fusion";
      break;
    case ATTool::MakeTiePoints:
      command << "MakeTiePoints --input " << handle << groupText(params.makeTiePoints);
      break;
    case ATTool::ExtractBlocks:
      command << "ExtractBlocks --points --input " << handle << groupText(params.extractBlocks);
      break;
    case ATTool::AdjustAT: {
      command << "AdjustAT --verbose --input " << handle << " --rotation --center";
      const auto adjusted = [&](EstimatedParameter p) {
        return policyOf(s, p) != EstimationPolicy::Keep;
      };
      if (adjusted(EstimatedParameter::FocalLength)) command << " --focal";
      if (adjusted(EstimatedParameter::PrincipalPoint)) command << " --principal";
      if (adjusted(EstimatedParameter::RadialDistortion)) command << " --radial";
      if (adjusted(EstimatedParameter::TangentialDistortion)) command << " --tangential";
      command << groupText(params.adjustAT);
      break;
    }
  }
  return command.str();
}

}  // namespace KVT
