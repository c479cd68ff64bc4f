/*
 * Turns the property tree of an AT job into an ATJobDefinition and derives from it the block's
 * paths, a printed summary, a refusal for policies that cannot be honoured and the settings of
 * each tool. Those settings come in two parallel forms: words for a command line from
 * toolArguments, and typed Options from the functions at the end. A setting added to one form has
 * to be added to the other, or the logged line no longer describes the stage that runs.
 * readATJobDefinition fills the job first; the other functions only read it.
 */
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

// The other paths of the job build on this one: "/data/survey/project.lvxp" gives
// "/data/survey/Project files". An empty project path has an empty parent, so the folder becomes
// the relative "Project files".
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

// Stops at the first failure, so after false the job is only partly filled: an unknown mode leaves
// the mode, block type and settings as the caller had them. Missing text keys read as empty
// strings and do not fail by themselves.
bool readATJobDefinition(const ptree& definition, ATJobDefinition& job) {
  job.projectPath = definition.get<std::string>("Project.Block.AT.Job.ProjectPath", "");
  job.blockId = definition.get<std::string>("Project.Block.Id", "");
  job.positioningModeName = definition.get<std::string>("Project.Block.AT.PositioningMode", "");
  // A definition without the key arrives here with an empty name and is refused like any other
  // unknown one.
  const auto mode = MasterKernel::positioningModeFromString(job.positioningModeName);
  if (!mode) {
    std::cerr << "Error: Unknown positioning mode\"" << job.positioningModeName << "\""
              << std::endl;
    return false;
  }
  job.positioningMode = *mode;
  job.blockType = definition.get<std::string>("Project.Block.Type", "");
  // Kept optional so that a missing rate differs from a rate of 0, which the summary would still
  // print.
  const auto rate = definition.get_optional<double>("Project.Block.PhotoDownsamplingRate");
  job.photoDownsamplingRate = rate ? std::optional<double>(*rate) : std::nullopt;

  // Starts from fresh settings, so a job object that is read into twice keeps nothing from the
  // first definition.
  job.settings = MasterKernel::ATSettings();
  // Without the node every entry becomes Adjust, tie points included. Such a definition still
  // reads successfully; it is policyRefusal that turns it down afterwards.
  if (const auto node = definition.get_child_optional("Project.Block.AT.Settings")) {
    ReadingContext context;
    job.settings.readTree(*node, context);
  } else {
    // The worker's own defaults when the job carries no settings.
    for (auto& setting : job.settings.estimation) setting = {EstimationPolicy::Adjust, {}};
  }
  // Stays empty when the definition has no ATParams node, and then neither the loaded message nor
  // a failure is possible.
  std::optional<ATParams> params;
  if (const auto node = definition.get_child_optional("Project.Block.AT.Settings.ATParams")) {
    params.emplace();
    if (!params->load(*node)) {
      std::cerr << "Error: Failed to load low-level AT parameters." << std::endl;
      return false;
    }
    std::cout << "Params successfully loaded." << std::endl;
  }
  // Called with the empty optional too, so the job's parameters are settled here and not by the
  // reading of the settings above.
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
  // Remains an empty tree when the job has no parameters; otherwise each group is printed as a
  // heading such as "-AdjustATParams" with its options indented below.
  ptree params;
  if (s.atParams) s.atParams->save(params);
  printPropertyTree(params, out);
  // The lines above end in "\n", which does not flush, so the summary is pushed out here before
  // the work that follows.
  out.flush();
}

// Rules are tried in a fixed order and the first one broken gives the message, so moving a check
// changes what a job with several unsupported policies reports. Photo centers have no rule of
// their own: AdjustWithinTolerance is accepted for them although it is refused for rotations.
std::optional<std::string> policyRefusal(const MasterKernel::ATSettings& settings) {
  const auto is = [&](EstimatedParameter p, EstimationPolicy policy) {
    return policyOf(settings, p) == policy;
  };
  // Used for the camera parameters, which may be kept or adjusted but not computed or held within
  // a tolerance.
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
  // Tie points go the other way from the camera parameters: Compute and Keep pass, Adjust does
  // not.
  if (is(EstimatedParameter::TiePoints, EstimationPolicy::Adjust) ||
      is(EstimatedParameter::TiePoints, EstimationPolicy::AdjustWithinTolerance))
    return "Error: Unsupported tie points estimation policy";
  // Rotations and centers are computed together or not at all. Compute with Adjust breaks the
  // first rule below, Keep with Compute the second, while Adjust with AdjustWithinTolerance breaks
  // neither.
  const bool rotationsComputed = is(EstimatedParameter::PhotoRotations, EstimationPolicy::Compute);
  const bool centersComputed = is(EstimatedParameter::PhotoCenters, EstimationPolicy::Compute);
  if (rotationsComputed && !centersComputed)
    return "Error: When pose rotations are computed, pose centers must be computed too";
  if (centersComputed && !rotationsComputed)
    return "Error: When pose centers are computed, pose rotations must be computed too";
  return std::nullopt;
}

// Depends on the same group, block type and density as the ExtractKeys words of toolArguments. The
// previews folder is not passed, so it has no influence on the keys built from this text.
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
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}

// The order of the words is part of the result, as the tests compare whole lines.
std::vector<std::string> toolArguments(ATTool tool, const ATJobDefinition& job,
                                       const std::string& handle) {
  const auto& s = job.settings;
  // A job without parameters is treated as one whose groups are all unset, so the cases below need
  // no check of their own.
  const lvx::jobs::ATParams params = s.atParams.value_or(lvx::jobs::ATParams());
  std::vector<std::string> words;
  const auto add = [&](std::initializer_list<std::string> more) {
    words.insert(words.end(), more.begin(), more.end());
  };
  // Generic because each group has its own type; an unset group adds no words.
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
      // The comparison is exact, so "aerial" does not add the switch.
      if (job.blockType == "Aerial") add({"--auto_TR"});
      if (s.keyPointsDensity == MasterKernel::KeyPointsDensity::High)
        add({"--keypoints_density", "high"});
      previews();
      break;
    case ATTool::SelectCouples:
      add({"SelectCouples", "--input", handle});
      // Comes before the group's words, whereas the settings of ExtractKeys and DurevEZ come after
      // theirs.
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
      // Rotation and center are named whatever their policies are, even Keep.
      add({"AdjustAT", "--verbose", "--input", handle, "--rotation", "--center"});
      // Anything but Keep turns the switch on. Adjust for focal, principal and radial with Keep
      // for tangential gives "--focal --principal --radial".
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

// The stage's defaults with what the job's group of the stage sets.
template <class Stage, class Group>
typename Stage::Options groupOptions(const ATJobDefinition& job,
                                     std::optional<Group> ATParams::*member) {
  // The member pointer selects which group of the parameters feeds this stage, for example
  // &ATParams::durevEZ.
  typename Stage::Options o;
  const auto& params = job.settings.atParams;
  // The table throws std::invalid_argument for a group option it does not bind, or binds to a
  // field of another type, so a new group option needs its entry in the stage's table.
  if (params && (*params).*member) Stage::optionTable().read(*((*params).*member), o);
  return o;
}

}  // namespace

// What the job's settings add follows the group, as on the command line: a switch that either
// sets is on.
ExtractKeysStage::Options extractKeysOptions(const ATJobDefinition& job) {
  auto o = groupOptions<ExtractKeysStage>(job, &ATParams::extractKeys);
  // Switches are only ever turned on here: one that the group has set stays on for a block that is
  // not Aerial.
  if (job.blockType == "Aerial") o.automaticTilts = true;
  if (job.settings.keyPointsDensity == MasterKernel::KeyPointsDensity::High) o.density = "high";
  o.previews = job.previewsFolder();
  return o;
}

SelectCouplesStage::Options selectCouplesOptions(const ATJobDefinition& job) {
  auto o = groupOptions<SelectCouplesStage>(job, &ATParams::selectCouples);
  // Counterpart of "--all"; for another selection mode the group's or the stage's own value
  // stands.
  if (job.settings.pairSelectionMode == MasterKernel::PairSelectionMode::Exhaustive) o.all = true;
  return o;
}

DurevEZStage::Options durevEZOptions(const ATJobDefinition& job) {
  auto o = groupOptions<DurevEZStage>(job, &ATParams::durevEZ);
  o.previews = job.previewsFolder();
  if (job.settings.componentConstructionMode == MasterKernel::ComponentConstructionMode::MultiPass)
    o.fusion = true;
  return o;
}

MakeTiePointsStage::Options makeTiePointsOptions(const ATJobDefinition& job) {
  return groupOptions<MakeTiePointsStage>(job, &ATParams::makeTiePoints);
}

ExtractBlocksStage::Options extractBlocksOptions(const ATJobDefinition& job) {
  auto o = groupOptions<ExtractBlocksStage>(job, &ATParams::extractBlocks);
  // Matches the "--points" that the command line carries for each job.
  o.points = true;
  return o;
}

// "--rotation" and "--center" have no assignment here, so the stage's options must already agree
// with a command line that names them; the tests compare the two.
AdjustATStage::Options adjustATOptions(const ATJobDefinition& job) {
  auto o = groupOptions<AdjustATStage>(job, &ATParams::adjustAT);
  const auto adjusted = [&](EstimatedParameter p) {
    return policyOf(job.settings, p) != EstimationPolicy::Keep;
  };
  o.verbose = true;
  // Under Keep the field is left as the group or the stage's default has it, not forced to false.
  if (adjusted(EstimatedParameter::FocalLength)) o.optimizeFocal = true;
  if (adjusted(EstimatedParameter::PrincipalPoint)) o.optimizePrincipal = true;
  if (adjusted(EstimatedParameter::RadialDistortion)) o.optimizeRadial = true;
  if (adjusted(EstimatedParameter::TangentialDistortion)) o.optimizeTangential = true;
  return o;
}

}  // namespace KVT
