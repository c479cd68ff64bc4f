/*
 * Checks that a definition tree becomes the expected job, and that a job configures a stage
 * identically through typed options and through its command line parsed back. Small helpers build
 * the inputs: a minimal definition, settings from a list of policies, and a job with every option
 * set. Messages and command lines are compared literally, so a change of wording or word order in
 * the job code shows up here. Most tests use a made-up handle such as "0x10"; the one that runs
 * the stages registers a real AT object.
 */
#include "at/job/at_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "at/base/tool_testing.h"
#include "core/child_process.h"
#include "data/calib.h"
#include "data/object_handles.h"
#include "jobs/command_line_options_testing.h"
#include "testing/capture.h"

using namespace KVT;

namespace {

using MasterKernel::EstimatedParameter;
using MasterKernel::EstimationPolicy;

// A minimal definition without an "AT.Settings" node, to which tests add the keys they need. The
// project's parent, "/data/survey", is the root of the folders expected below.
KVT::ptree definition(const std::string& mode) {
  KVT::ptree tree;
  tree.put("Project.Block.AT.Job.ProjectPath", "/data/survey/project.lvxp");
  tree.put("Project.Block.Id", "Block_1");
  tree.put("Project.Block.AT.PositioningMode", mode);
  tree.put("Project.Block.Type", "Aerial");
  return tree;
}

// Policies go in by position: rotation, center, focal, principal, radial, tangential, tie points.
// A shorter list leaves the remaining entries at their defaults; the list must not be longer than
// the array, as the index is not checked.
MasterKernel::ATSettings settingsWith(std::initializer_list<EstimationPolicy> policies) {
  MasterKernel::ATSettings settings;
  int i = 0;
  for (const EstimationPolicy p : policies) settings.estimation[i++] = {p, {}};
  return settings;
}

TEST(ATJob, DefinitionGivesTheBlockFoldersAndTheMode) {
  KVT::ATJobDefinition job;
  lvx::testing::Quiet quiet;
  // The name in the definition and the enumerator differ: "RigidRegistrationFromGPSTags" is read
  // as RigidRegistrationFromImagePositions.
  ASSERT_TRUE(KVT::readATJobDefinition(definition("RigidRegistrationFromGPSTags"), job));
  quiet.finish();
  EXPECT_EQ(quiet.out, "") << "no parameters, nothing loaded";
  EXPECT_EQ(job.positioningMode,
            MasterKernel::PositioningMode::RigidRegistrationFromImagePositions);
  EXPECT_EQ(job.atFolder(), "/data/survey/Project files/Block_1");
  EXPECT_EQ(job.keypointsFolder(), "/data/survey/Project files/keypoints");
  EXPECT_EQ(job.previewsFolder(), "/data/survey/Project files/previews");
  EXPECT_EQ(job.inputAT(), "/data/survey/Project files/Block_1/AT0.bin");
  EXPECT_EQ(job.finalAT(), "/data/survey/Project files/Block_1/AT.bin");
  EXPECT_EQ(job.reportFile(), "/data/survey/Project files/Block_1/ATReport.html");
  EXPECT_FALSE(job.photoDownsamplingRate);
  EXPECT_FALSE(job.settings.atParams);
  // Without settings every policy is Adjust, which the tie points cannot be.
  EXPECT_EQ(KVT::policyRefusal(job.settings), "Error: Unsupported tie points estimation policy");
}

TEST(ATJob, UnknownModesAreRefused) {
  // A missing value, a wrong name and a trailing space: names are matched whole, with no trimming.
  for (const std::string mode : {"", "automaticVertical", "Arbitrary "}) {
    KVT::ATJobDefinition job;
    const auto printed =
        lvx::testing::capture([&] { return KVT::readATJobDefinition(definition(mode), job); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err, "Error: Unknown positioning mode\"" + mode + "\"\n");
  }
}

TEST(ATJob, ParametersOfTheDefinitionReachTheCommandLines) {
  // Has a settings node but names only the tie points policy, so the expected AdjustAT line also
  // pins the policies used when a node omits them: focal, principal and radial are adjusted,
  // tangential is not. With no node at all, each would be Adjust.
  KVT::ptree tree = definition("Arbitrary");
  tree.put("Project.Block.PhotoDownsamplingRate", 0.5);
  tree.put("Project.Block.AT.Settings.TiePointsPolicy", "Compute");
  tree.put("Project.Block.AT.Settings.PairSelectionMode", "Exhaustive");
  tree.put("Project.Block.AT.Settings.KeyPointsDensity", "High");
  tree.put("Project.Block.AT.Settings.ComponentConstructionMode", "MultiPass");
  tree.put("Project.Block.AT.Settings.ATParams.Description", "dense.cfg");
  tree.put("Project.Block.AT.Settings.ATParams.ExtractKeysParams.nb_Mpixels_max", 12);
  tree.put("Project.Block.AT.Settings.ATParams.SelectCouplesParams.nb_neighbors", 9);
  tree.put("Project.Block.AT.Settings.ATParams.DurevEZParams.ratio", 0.7);
  tree.put("Project.Block.AT.Settings.ATParams.MakeTiePointsParams.nb_photos", 5);
  // The key of this group carries a "2" that the member extractBlocks does not.
  tree.put("Project.Block.AT.Settings.ATParams.ExtractBlocks2Params.min_nb_of_points", 30);
  tree.put("Project.Block.AT.Settings.ATParams.AdjustATParams.iterations", 7);
  KVT::ATJobDefinition job;
  lvx::testing::Quiet quiet;
  ASSERT_TRUE(KVT::readATJobDefinition(tree, job));
  // Goes to standard output on purpose, so that the same capture holds both the loading message
  // and the summary.
  KVT::printATJobSummary(job, std::cout);
  quiet.finish();
  EXPECT_EQ(job.photoDownsamplingRate, 0.5);
  EXPECT_NE(quiet.out.find("Params successfully loaded.\n"), std::string::npos);
  EXPECT_NE(quiet.out.find("-photo downsampling rate: 0.5\n"), std::string::npos);
  EXPECT_NE(quiet.out.find("-tie points policy: Compute\n"), std::string::npos);
  EXPECT_NE(quiet.out.find("-pair selection mode: Exhaustive\n-keypoints density: High\n"),
            std::string::npos);
  EXPECT_NE(quiet.out.find("-AdjustATParams\n    iterations: 7\n"), std::string::npos);

  // The folder name contains a space, so the whole path must come out as one quoted argument.
  const std::string previews = " --previews \"/data/survey/Project files/previews\"";
  // Besides the values, these lines fix the order of the words: "--all" stands before the group of
  // SelectCouples, while "--at_fusion" follows both the group and the previews of DurevEZ.
  const std::pair<KVT::ATTool, std::string> cases[] = {
      {KVT::ATTool::ExtractKeys,
       "ExtractKeys --input 0x10 --nb_Mpixels_max 12 --auto_TR "
       "--keypoints_density high" +
           previews},
      {KVT::ATTool::SelectCouples, "SelectCouples --input 0x10 --all --nb_neighbors 9"},
      {KVT::ATTool::DurevEZ, "DurevEZ --input 0x10 --ratio 0.7" + previews + " --at_fusion"},
      {KVT::ATTool::MakeTiePoints, "MakeTiePoints --input 0x10 --nb_photos 5"},
      {KVT::ATTool::ExtractBlocks, "ExtractBlocks --points --input 0x10 --min_nb_of_points 30"},
      {KVT::ATTool::AdjustAT,
       "AdjustAT --verbose --input 0x10 --rotation --center --focal "
       "--principal --radial --iterations 7"},
  };
  for (const auto& [tool, command] : cases)
    EXPECT_EQ(KVT::toolCommandLine(tool, job, "0x10"), command) << KVT::toolName(tool);
}

// Every option of a group set: integers and reals each their own, and the distance range of pair
// selection.
template <class Group>
Group everyOption() {
  // The distance needs a text of its own because an arbitrary word is refused, as "far" is further
  // down. Its space also sends it through the quoting.
  return lvx::testing::everyOption<Group>(2, "10 200");
}

// The job's settings ask for every word a command line can carry.
KVT::ATJobDefinition jobWithEveryOption() {
  using P = EstimationPolicy;
  // Filled by hand and not read from a tree, so the groups can be set as a whole.
  KVT::ATJobDefinition job;
  // A space in the parent folder as well, so the previews path has to survive quoting and
  // splitting with more than one.
  job.projectPath = "/data/survey 1/project.lvxp";
  job.blockId = "Block_1";
  job.blockType = "Aerial";
  // Passes the policy rules while turning on the four camera switches of AdjustAT.
  job.settings = settingsWith(
      {P::Compute, P::Compute, P::Adjust, P::Adjust, P::Adjust, P::Adjust, P::Compute});
  job.settings.pairSelectionMode = MasterKernel::PairSelectionMode::Exhaustive;
  job.settings.keyPointsDensity = MasterKernel::KeyPointsDensity::High;
  job.settings.componentConstructionMode = MasterKernel::ComponentConstructionMode::MultiPass;
  lvx::jobs::ATParams params;
  params.extractKeys = everyOption<lvx::jobs::ExtractKeysParams>();
  params.selectCouples = everyOption<lvx::jobs::SelectCouplesParams>();
  params.durevEZ = everyOption<lvx::jobs::DurevEZParams>();
  params.makeTiePoints = everyOption<lvx::jobs::MakeTiePointsParams>();
  params.extractBlocks = everyOption<lvx::jobs::ExtractBlocksParams>();
  params.adjustAT = everyOption<lvx::jobs::AdjustATParams>();
  job.settings.setATParams(params);
  return job;
}

// The options the stage runs with equal those its log line gives the tool's own parser, and
// every option of the group has moved them off the stage's defaults (bar those the tool
// ignores).
template <class Stage>
void expectTheLogLineRunsTheStage(KVT::ATTool tool, const typename Stage::Options& typed,
                                  const KVT::CommandLineOptions& group,
                                  const std::set<std::string>& ignored) {
  SCOPED_TRACE(KVT::toolName(tool));
  // Builds the same job as the caller, whose typed options are compared with what this command
  // line yields.
  const KVT::ATJobDefinition job = jobWithEveryOption();
  KVT::ArgumentVector arguments;
  // Splits the text back into argc and argv form, so the quoting is tested along with the options.
  KVT::splitCommandLine(arguments, KVT::toolCommandLine(tool, job, "0x10"));
  typename Stage::Options parsed;
  // The parser sets a value when the tool should end at once; an empty one means the options were
  // accepted and the stage would go on.
  std::optional<int> end;
  const auto printed = lvx::testing::capture(
      [&] { end = Stage::optionTable().parse(arguments.argc(), arguments.argv(), parsed); });
  ASSERT_FALSE(end) << printed.out;
  EXPECT_EQ(Stage::optionTable().differences(typed, parsed), std::vector<std::string>());
  // The comparison above cannot notice an option lost on both routes, since both would then hold
  // the default. Comparing with untouched defaults shows that each option of the group really
  // arrived.
  const std::vector<std::string> moved =
      Stage::optionTable().differences(typed, typename Stage::Options());
  for (const auto& entry : group.names()) {
    // Names listed by the caller are accepted by the tool without changing its options, so they
    // cannot appear among the moved ones.
    if (ignored.count(entry.first)) continue;
    EXPECT_NE(std::find(moved.begin(), moved.end(), entry.first), moved.end()) << entry.first;
  }
}

TEST(ATJob, EachStageRunsWhatItsLogLineSays) {
  // The typed options come from the functions under test, and the groups passed beside them supply
  // the option names that have to arrive.
  const KVT::ATJobDefinition job = jobWithEveryOption();
  const lvx::jobs::ATParams& params = *job.settings.atParams;
  expectTheLogLineRunsTheStage<KVT::ExtractKeysStage>(
      KVT::ATTool::ExtractKeys, KVT::extractKeysOptions(job), *params.extractKeys, {});
  expectTheLogLineRunsTheStage<KVT::SelectCouplesStage>(
      KVT::ATTool::SelectCouples, KVT::selectCouplesOptions(job), *params.selectCouples, {});
  expectTheLogLineRunsTheStage<KVT::DurevEZStage>(
      KVT::ATTool::DurevEZ, KVT::durevEZOptions(job), *params.durevEZ,
      {"report_matches", "cache_rotations", "multi_component"});
  expectTheLogLineRunsTheStage<KVT::MakeTiePointsStage>(
      KVT::ATTool::MakeTiePoints, KVT::makeTiePointsOptions(job), *params.makeTiePoints, {});
  expectTheLogLineRunsTheStage<KVT::ExtractBlocksStage>(
      KVT::ATTool::ExtractBlocks, KVT::extractBlocksOptions(job), *params.extractBlocks, {});
  expectTheLogLineRunsTheStage<KVT::AdjustATStage>(KVT::ATTool::AdjustAT, KVT::adjustATOptions(job),
                                                   *params.adjustAT, {"center_constraint"});
}

TEST(ATJob, AGroupOptionNoStageBindsIsAnErrorNotALoss) {
  // A stand-alone set of options, so that bindings can be left out or mismatched without touching
  // a real stage.
  struct Options {
    int points = 0;
    double share = 0;
  };
  using Table = lvx::jobs::OptionTable<Options>;
  lvx::jobs::ExtractBlocksParams group;  // its one option: "min_nb_of_points", an integer
  group.setInt("min_nb_of_points", 12);
  Options o;
  // The table binds nothing, so the group's option has nowhere to go.
  EXPECT_THROW(Table("Probe").read(group, o), std::invalid_argument);
  // The name is bound, but to a double while the group holds an integer; that is refused too and
  // not converted.
  EXPECT_THROW(Table("Probe").value("min_nb_of_points", &Options::share, "").read(group, o),
               std::invalid_argument);
  // With name and type both matching, the value 12 reaches the field.
  Table("Probe").value("min_nb_of_points", &Options::points, "").read(group, o);
  EXPECT_EQ(o.points, 12);
}

// A stage called with typed options refuses what its command line refuses, with the same line on
// the same stream, before it touches the AT.
TEST(ATJob, TypedStagesRefuseWhatTheirCommandLinesRefuse) {
  // One refused setting expressed twice: as words for the tool's entry point and as a field
  // changed in the typed options.
  struct Case {
    std::string arguments;  // after the tool's name and the AT's handle
    std::function<int(KVT::Calib&)> typed;
    std::function<int(int, char**)> tool;
  };
  // Takes the options by value, applies one change and returns them, so each case can alter a
  // default set within a single expression.
  const auto with = [](auto options, auto change) {
    change(options);
    return options;
  };
  using EK = KVT::ExtractKeysStage::Options;
  using SC = KVT::SelectCouplesStage::Options;
  using DZ = KVT::DurevEZStage::Options;
  using MT = KVT::MakeTiePointsStage::Options;
  using EB = KVT::ExtractBlocksStage::Options;
  using AA = KVT::AdjustATStage::Options;
  // Each case breaks one rule of its stage. "High" with a capital is refused because the density
  // word is lower case, which is why the job's High setting is written as "high". ExtractBlocks
  // needs no bad value: its defaults, without "--points", are refused already.
  const Case cases[] = {
      {"--num2 0",
       [&](KVT::Calib& at) {
         return KVT::ExtractKeysStage::run(at, with(EK(), [](EK& o) { o.num2 = 0; }));
       },
       KVT::ExtractKeys},
      {"--keypoints_density High",
       [&](KVT::Calib& at) {
         return KVT::ExtractKeysStage::run(at, with(EK(), [](EK& o) { o.density = "High"; }));
       },
       KVT::ExtractKeys},
      {"--nb_neighbors 0",
       [&](KVT::Calib& at) {
         return KVT::SelectCouplesStage::run(at, with(SC(), [](SC& o) { o.nbNeighbors = 0; }));
       },
       KVT::SelectCouples},
      {"--distance far",
       [&](KVT::Calib& at) {
         return KVT::SelectCouplesStage::run(at, with(SC(), [](SC& o) { o.distance = "far"; }));
       },
       KVT::SelectCouples},
      {"--ratio 0",
       [&](KVT::Calib& at) {
         return KVT::DurevEZStage::run(at, with(DZ(), [](DZ& o) { o.ratio = 0; }));
       },
       KVT::DurevEZ},
      {"--nb_photos 1",
       [&](KVT::Calib& at) {
         return KVT::MakeTiePointsStage::run(at, with(MT(), [](MT& o) { o.nbPhotos = 1; }));
       },
       KVT::MakeTiePoints},
      {"", [&](KVT::Calib& at) { return KVT::ExtractBlocksStage::run(at, EB()); },
       KVT::ExtractBlocks},
      {"--cross_validation 2",
       [&](KVT::Calib& at) {
         return KVT::AdjustATStage::run(at, with(AA(), [](AA& o) { o.crossValidation = 2; }));
       },
       KVT::AdjustAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // A fresh AT for each case, registered so that the command line can name it by its handle. The
    // registration is declared second and therefore ends before the object it refers to.
    KVT::Calib at;
    KVT::ObjectRegistration handle(at);
    // The first word takes the place of the tool's name, so the same text serves all the tools.
    const lvx::testing::ToolRun byHand =
        lvx::testing::runTool("Tool --input " + handle.text() + " " + c.arguments, c.tool);
    EXPECT_EQ(byHand.result, 1);
    int result = 0;
    const lvx::testing::Printed typed = lvx::testing::capture([&] { result = c.typed(at); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(typed.out, byHand.body());
    EXPECT_EQ(typed.err, byHand.err);
    // Guards against an empty match: two refusals that print nothing would pass the comparisons
    // above.
    EXPECT_NE(typed.out + typed.err, "");
  }
}

TEST(ATJob, PlainSettingsGivePlainCommandLines) {
  KVT::ATJobDefinition job;
  job.blockType = "aerial";  // only the exact word asks for automatic tilt
  // Keep for all seven parameters, with the selection mode, density and parameters left at their
  // defaults.
  job.settings =
      settingsWith({EstimationPolicy::Keep, EstimationPolicy::Keep, EstimationPolicy::Keep,
                    EstimationPolicy::Keep, EstimationPolicy::Keep, EstimationPolicy::Keep,
                    EstimationPolicy::Keep});
  // No group, no "Aerial" and no High density, so no option is left to enter the key.
  EXPECT_EQ(KVT::extractionOptions(job), "");
  // Rotation and center appear although both are Keep; the four camera switches are gone.
  EXPECT_EQ(KVT::toolCommandLine(KVT::ATTool::AdjustAT, job, "0xab"),
            "AdjustAT --verbose --input 0xab --rotation --center");
  EXPECT_EQ(KVT::toolCommandLine(KVT::ATTool::SelectCouples, job, "0xab"),
            "SelectCouples --input 0xab");
}

TEST(ATJob, PolicyRulesInTheirOrder) {
  using P = EstimationPolicy;
  // Single letters keep each row of seven policies readable. The row {T, C, C, C, C, C, A} breaks
  // the rule of each parameter that has one and must still report the rotation, which fixes the
  // order. The pairing of rotation and center comes last, so its two rows are valid in everything
  // else.
  const P C = P::Compute, A = P::Adjust, T = P::AdjustWithinTolerance, K = P::Keep;
  // rotation, center, focal, principal, radial, tangential, tie points
  const std::pair<MasterKernel::ATSettings, std::optional<std::string>> cases[] = {
      {settingsWith({C, C, A, A, A, K, C}), std::nullopt},
      {settingsWith({A, T, K, K, K, K, K}), std::nullopt},
      {settingsWith({K, A, A, A, A, A, K}), std::nullopt},
      {settingsWith({T, C, C, C, C, C, A}), "Error: Unsupported pose rotation estimation policy"},
      {settingsWith({C, C, C, A, A, A, C}), "Error: Unsupported focal length estimation policy"},
      {settingsWith({C, C, A, T, A, A, C}), "Error: Unsupported principal point estimation policy"},
      {settingsWith({C, C, A, A, C, A, C}),
       "Error: Unsupported radial distortion estimation policy"},
      {settingsWith({C, C, A, A, A, T, C}),
       "Error: Unsupported tangential distortion estimation policy"},
      {settingsWith({C, C, A, A, A, A, T}), "Error: Unsupported tie points estimation policy"},
      {settingsWith({C, A, A, A, A, A, C}),
       "Error: When pose rotations are computed, pose centers must be computed too"},
      {settingsWith({K, C, A, A, A, A, C}),
       "Error: When pose centers are computed, pose rotations must be computed too"},
  };
  // The index is printed on failure, as the rows have no names.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(KVT::policyRefusal(cases[i].first), cases[i].second) << i;
}

}  // namespace
