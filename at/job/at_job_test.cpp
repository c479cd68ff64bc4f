#include "at/job/at_job.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/capture.h"

using namespace KVT;

namespace {

using MasterKernel::EstimatedParameter;
using MasterKernel::EstimationPolicy;

KVT::ptree definition(const std::string& mode) {
  KVT::ptree tree;
  tree.put("Project.Block.AT.Job.ProjectPath", "/data/survey/project.lvxp");
  tree.put("Project.Block.Id", "Block_1");
  tree.put("Project.Block.AT.PositioningMode", mode);
  tree.put("Project.Block.Type", "Aerial");
  return tree;
}

MasterKernel::ATSettings settingsWith(std::initializer_list<EstimationPolicy> policies) {
  MasterKernel::ATSettings settings;
  int i = 0;
  for (const EstimationPolicy p : policies) settings.estimation[i++] = {p, {}};
  return settings;
}

TEST(ATJob, DefinitionGivesTheBlockFoldersAndTheMode) {
  KVT::ATJobDefinition job;
  lvx::testing::Quiet quiet;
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
  for (const std::string mode : {"", "automaticVertical", "Arbitrary "}) {
    KVT::ATJobDefinition job;
    const auto printed =
        lvx::testing::capture([&] { return KVT::readATJobDefinition(definition(mode), job); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err, "Error: Unknown positioning mode\"" + mode + "\"\n");
  }
}

TEST(ATJob, ParametersOfTheDefinitionReachTheCommandLines) {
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
  tree.put("Project.Block.AT.Settings.ATParams.ExtractBlocks2Params.min_nb_of_points", 30);
  tree.put("Project.Block.AT.Settings.ATParams.AdjustATParams.iterations", 7);
  KVT::ATJobDefinition job;
  lvx::testing::Quiet quiet;
  ASSERT_TRUE(KVT::readATJobDefinition(tree, job));
  KVT::printATJobSummary(job, std::cout);
  quiet.finish();
  EXPECT_EQ(job.photoDownsamplingRate, 0.5);
  EXPECT_NE(quiet.out.find("Params successfully loaded.\n"), std::string::npos);
  EXPECT_NE(quiet.out.find("-photo downsampling rate: 0.5\n"), std::string::npos);
  EXPECT_NE(quiet.out.find("-tie points policy: Compute\n"), std::string::npos);
  EXPECT_NE(quiet.out.find("-pair selection mode: Exhaustive\n-keypoints density: High\n"),
            std::string::npos);
  EXPECT_NE(quiet.out.find("-AdjustATParams\n    iterations: 7\n"), std::string::npos);

  const std::string previews = " --previews \"/data/survey/Project files/previews\"";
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

TEST(ATJob, PlainSettingsGivePlainCommandLines) {
  KVT::ATJobDefinition job;
  job.blockType = "aerial";  // only the exact word asks for automatic tilt
  job.settings =
      settingsWith({EstimationPolicy::Keep, EstimationPolicy::Keep, EstimationPolicy::Keep,
                    EstimationPolicy::Keep, EstimationPolicy::Keep, EstimationPolicy::Keep,
                    EstimationPolicy::Keep});
  EXPECT_EQ(KVT::extractionOptions(job), "");
  EXPECT_EQ(KVT::toolCommandLine(KVT::ATTool::AdjustAT, job, "0xab"),
            "AdjustAT --verbose --input 0xab --rotation --center");
  EXPECT_EQ(KVT::toolCommandLine(KVT::ATTool::SelectCouples, job, "0xab"),
            "SelectCouples --input 0xab");
}

TEST(ATJob, PolicyRulesInTheirOrder) {
  using P = EstimationPolicy;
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
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(KVT::policyRefusal(cases[i].first), cases[i].second) << i;
}

}  // namespace
