#include "at/job/at_job.h"

#include <iostream>

#include "core/child_process.h"
#include "core/number_text.h"
#include "jobs/keypoint_key.h"
#include "jobs/preset_tree.h"

namespace KVT {

namespace {

using lvx::jobs::ATParams;
using lvx::jobs::ExtractKeysParams;
using MasterKernel::EstimatedParameter;
using MasterKernel::EstimationPolicy;

EstimationPolicy policyOf(const MasterKernel::ATSettings& settings, EstimatedParameter p) {
  return settings.policy(p).policy;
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
  if (job.photoDownsamplingRate)
    out << "-photo downsampling rate: " << numberText(*job.photoDownsamplingRate, 6) << "\n";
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
  return lvx::jobs::keypointExtractionOptions(job.settings.atParams
                                                  ? job.settings.atParams->extractKeys
                                                  : std::optional<ExtractKeysParams>(),
                                              job.blockType, job.settings.keyPointsDensity);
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

std::vector<std::string> toolArguments(ATTool tool, const ATJobDefinition& job,
                                       const std::string& handle) {
  const auto& s = job.settings;
  const lvx::jobs::ATParams params = s.atParams.value_or(lvx::jobs::ATParams());
  std::vector<std::string> words;
  const auto add = [&](std::initializer_list<std::string> more) {
    words.insert(words.end(), more.begin(), more.end());
  };
  const auto group = [&](const auto& options) {
    if (!options) return;
    const std::vector<std::string> more = options->toArguments();
    words.insert(words.end(), more.begin(), more.end());
  };
  const auto previews = [&] {
    if (!job.previewsFolder().empty()) add({"--previews", job.previewsFolder().string()});
  };
  switch (tool) {
    case ATTool::ExtractKeys:
      add({"ExtractKeys", "--input", handle});
      group(params.extractKeys);
      if (job.blockType == "Aerial") add({"--auto_TR"});
      if (s.keyPointsDensity == MasterKernel::KeyPointsDensity::High)
        add({"--keypoints_density", "high"});
      previews();
      break;
    case ATTool::SelectCouples:
      add({"SelectCouples", "--input", handle});
      if (s.pairSelectionMode == MasterKernel::PairSelectionMode::Exhaustive) add({"--all"});
      group(params.selectCouples);
      break;
    case ATTool::DurevEZ:
      add({"DurevEZ", "--input", handle});
      group(params.durevEZ);
      previews();
      if (s.componentConstructionMode == MasterKernel::ComponentConstructionMode::MultiPass)
        add({"--at_fusion"});
      break;
    case ATTool::MakeTiePoints:
      add({"MakeTiePoints", "--input", handle});
      group(params.makeTiePoints);
      break;
    case ATTool::ExtractBlocks:
      add({"ExtractBlocks", "--points", "--input", handle});
      group(params.extractBlocks);
      break;
    case ATTool::AdjustAT: {
      add({"AdjustAT", "--verbose", "--input", handle, "--rotation", "--center"});
      const auto adjusted = [&](EstimatedParameter p) {
        return policyOf(s, p) != EstimationPolicy::Keep;
      };
      if (adjusted(EstimatedParameter::FocalLength)) add({"--focal"});
      if (adjusted(EstimatedParameter::PrincipalPoint)) add({"--principal"});
      if (adjusted(EstimatedParameter::RadialDistortion)) add({"--radial"});
      if (adjusted(EstimatedParameter::TangentialDistortion)) add({"--tangential"});
      group(params.adjustAT);
      break;
    }
  }
  return words;
}

std::string toolCommandLine(ATTool tool, const ATJobDefinition& job, const std::string& handle) {
  return commandLineText(toolArguments(tool, job, handle));
}

namespace {

// A set option of the group replaces the stage's default.
void take(const CommandLineOptions& group, const char* name, int& value) {
  if (const auto v = group.intValue(name)) value = *v;
}
void take(const CommandLineOptions& group, const char* name, std::uint64_t& value) {
  if (const auto v = group.intValue(name)) value = static_cast<std::uint64_t>(*v);
}
void take(const CommandLineOptions& group, const char* name, double& value) {
  if (const auto v = group.doubleValue(name)) value = *v;
}
void take(const CommandLineOptions& group, const char* name, float& value) {
  if (const auto v = group.doubleValue(name)) value = static_cast<float>(*v);
}
void take(const CommandLineOptions& group, const char* name, std::string& value) {
  if (const auto v = group.stringValue(name)) value = *v;
}
// A switch: a true flag sets it, a false one leaves it.
void take(const CommandLineOptions& group, const char* name, bool& value) {
  if (group.boolValue(name).value_or(false)) value = true;
}

template <class Group>
const Group* groupOf(const ATJobDefinition& job, std::optional<Group> ATParams::*member) {
  const auto& params = job.settings.atParams;
  return params && (*params).*member ? &*((*params).*member) : nullptr;
}

}  // namespace

ExtractKeysStage::Options extractKeysOptions(const ATJobDefinition& job) {
  ExtractKeysStage::Options o;
  if (const auto* g = groupOf(job, &ATParams::extractKeys)) {
    take(*g, "num1", o.num1);
    take(*g, "num2", o.num2);
    take(*g, "num3", o.num3);
    take(*g, "thres1", o.thres1);
    take(*g, "thres2", o.thres2);
    take(*g, "nb_Mpixels_max", o.megapixels);
  }
  o.automaticTilts = job.blockType == "Aerial";
  if (job.settings.keyPointsDensity == MasterKernel::KeyPointsDensity::High) o.density = "high";
  o.previews = job.previewsFolder();
  return o;
}

SelectCouplesStage::Options selectCouplesOptions(const ATJobDefinition& job) {
  SelectCouplesStage::Options o;
  o.all = job.settings.pairSelectionMode == MasterKernel::PairSelectionMode::Exhaustive;
  if (const auto* g = groupOf(job, &ATParams::selectCouples)) {
    take(*g, "all", o.all);
    take(*g, "frustum_culling", o.frustumCulling);
    take(*g, "nb_keys_max", o.nbKeysMax);
    take(*g, "grid_size", o.gridSize);
    take(*g, "nb_neighbors", o.nbNeighbors);
    take(*g, "nb_matches", o.nbMatches);
    take(*g, "graph_degree", o.graphDegree);
    take(*g, "distance", o.distance);
  }
  return o;
}

DurevEZStage::Options durevEZOptions(const ATJobDefinition& job) {
  DurevEZStage::Options o;
  if (const auto* g = groupOf(job, &ATParams::durevEZ)) {
    take(*g, "large_distortion", o.largeDistortion);
    take(*g, "nb_keys_max", o.nbKeysMax);
    take(*g, "grid_size", o.gridSize);
    take(*g, "nb_matches", o.nbMatches);
    take(*g, "nb_triple_matches", o.nbTripleMatches);
    take(*g, "ratio", o.ratio);
    take(*g, "desc_dist", o.descDist);
    take(*g, "inlier_th_ratio", o.inlierThresholdRatio);
  }
  o.previews = job.previewsFolder();
  o.fusion =
      job.settings.componentConstructionMode == MasterKernel::ComponentConstructionMode::MultiPass;
  return o;
}

MakeTiePointsStage::Options makeTiePointsOptions(const ATJobDefinition& job) {
  MakeTiePointsStage::Options o;
  if (const auto* g = groupOf(job, &ATParams::makeTiePoints)) {
    take(*g, "nb_keys_max", o.nbKeysMax);
    take(*g, "grid_size", o.gridSize);
    take(*g, "nb_photos", o.nbPhotos);
    take(*g, "nb_matches", o.nbMatches);
    take(*g, "ratio", o.ratio);
    take(*g, "inlier_th_ratio", o.inlierThresholdRatio);
    take(*g, "angle_min", o.angleMin);
  }
  return o;
}

ExtractBlocksStage::Options extractBlocksOptions(const ATJobDefinition& job) {
  ExtractBlocksStage::Options o;
  o.points = true;
  if (const auto* g = groupOf(job, &ATParams::extractBlocks))
    take(*g, "min_nb_of_points", o.minPoints);
  return o;
}

AdjustATStage::Options adjustATOptions(const ATJobDefinition& job) {
  AdjustATStage::Options o;
  const auto adjusted = [&](EstimatedParameter p) {
    return policyOf(job.settings, p) != EstimationPolicy::Keep;
  };
  o.optimizeFocal = adjusted(EstimatedParameter::FocalLength);
  o.optimizePrincipal = adjusted(EstimatedParameter::PrincipalPoint);
  o.optimizeRadial = adjusted(EstimatedParameter::RadialDistortion);
  o.optimizeTangential = adjusted(EstimatedParameter::TangentialDistortion);
  o.verbose = true;
  if (const auto* g = groupOf(job, &ATParams::adjustAT)) {
    take(*g, "subrotation", o.optimizeSubRotation);
    take(*g, "subcenter", o.optimizeSubCenter);
    take(*g, "tangential", o.optimizeTangential);
    take(*g, "verbose", o.verbose);
    take(*g, "iterations", o.iterations);
    take(*g, "nb_tie_points_max", o.nbTiePointsMax);
    take(*g, "inlier", o.inlier);
    take(*g, "cross_validation", o.crossValidation);
  }
  return o;
}

}  // namespace KVT
