#include "reconstruction/job/tile_stage_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "jobs/command_line_options_testing.h"
#include "testing/capture.h"

namespace {

using lvx::reconstruction::TileJobSettings;

// Every option of a group set, integers none of the tools' defaults.
template <class Group>
Group everyOption() {
  return lvx::testing::everyOption<Group>(10, "text");
}

// A tile whose reconstruction parameters set every option of every tool's group and of the
// shared group, in a project whose paths hold blanks.
TileJobSettings tileWithEveryOption(bool closed) {
  TileJobSettings s;
  s.precision = lvx::reconstruction::Precision::High;
  s.closed = closed;
  s.imageFolder = "/data/survey 1/Project files/Block_1/images";
  s.cachePath = "/data/survey 1/cache dir";
  s.params.sharedRecons = everyOption<lvx::jobs::SharedReconsParams>();
  s.params.extractCloud = everyOption<lvx::jobs::ExtractCloudParams>();
  s.params.globalMesh = everyOption<lvx::jobs::GlobalMeshParams>();
  s.params.refineMesh = everyOption<lvx::jobs::RefineMeshParams>();
  // Below the coarsest level, so that the refinement has levels to work on.
  s.params.refineMesh->setInt("min_mipmap", 1);
  s.params.simplifyMesh = everyOption<lvx::jobs::SimplifyMeshParams>();
  s.params.finishMesh = everyOption<lvx::jobs::FinishMeshParams>();
  return s;
}

// The options the stage runs with equal those its log line gives the tool's own parser, and
// every option of the group and of the shared group the tool takes has moved them off the tool's
// defaults, bar those the pipeline writes itself from another setting.
template <class Stage>
void expectTheLogLineRunsTheStage(
    const lvx::reconstruction::StageCall<typename Stage::Options>& call,
    const KVT::CommandLineOptions& group, const std::set<std::string>& notFromTheGroup = {}) {
  SCOPED_TRACE(call.arguments.front());
  KVT::ArgumentVector arguments;
  arguments.assign(call.arguments);
  typename Stage::Options parsed;
  std::optional<int> end;
  const auto printed = lvx::testing::capture(
      [&] { end = Stage::optionTable().parse(arguments.argc(), arguments.argv(), parsed); });
  ASSERT_FALSE(end) << printed.out;
  EXPECT_EQ(Stage::optionTable().differences(call.options, parsed), std::vector<std::string>());
  const std::vector<std::string> moved =
      Stage::optionTable().differences(call.options, typename Stage::Options());
  for (const auto& entry : group.names()) {
    if (notFromTheGroup.count(entry.first)) continue;
    EXPECT_NE(std::find(moved.begin(), moved.end(), entry.first), moved.end()) << entry.first;
  }
}

TEST(TileStageCalls, EachStageRunsWhatItsLogLineSays) {
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "open");
    const TileJobSettings s = tileWithEveryOption(closed);
    const lvx::jobs::ReconsParams& p = s.params;
    expectTheLogLineRunsTheStage<lvx::reconstruction::ExtractCloudStage>(
        lvx::reconstruction::extractCloudCall(s), *p.extractCloud);
    expectTheLogLineRunsTheStage<GlobalMeshAPI::GlobalMeshStage>(
        lvx::reconstruction::globalMeshCall(s), *p.globalMesh,
        closed ? std::set<std::string>{"spacing"} : std::set<std::string>{});
    expectTheLogLineRunsTheStage<RefineMeshAPI::RefineMeshStage>(
        lvx::reconstruction::refineMeshCall(s), *p.refineMesh);
    // The tolerance is the precision's, which the shared group sets.
    expectTheLogLineRunsTheStage<SimplifyMeshAPI::SimplifyMeshStage>(
        lvx::reconstruction::simplifyMeshCall(s), *p.simplifyMesh);
    expectTheLogLineRunsTheStage<FinishMeshAPI::FinishMeshStage>(
        lvx::reconstruction::finishMeshCall(s, "/data/survey 1/color_equalization.bin"),
        *p.finishMesh);
  }
}

// A closed tile keeps every interior triangle: its spacing 0 wins over the group's, which its
// command line therefore leaves out rather than giving the option twice.
TEST(TileStageCalls, AClosedTileGivesGlobalMeshOneSpacing) {
  const auto call = lvx::reconstruction::globalMeshCall(tileWithEveryOption(true));
  EXPECT_EQ(std::count(call.arguments.begin(), call.arguments.end(), "--spacing"), 1);
  EXPECT_EQ(call.options.spacing, 0);
}

}  // namespace
