/*
 * Builds small projects in memory and checks both the level and hint that workflowLevel derives
 * from them and what a W_workflow banner shows for the same project. One table of fixtures drives
 * the main test; the others cover a null project, a repeated setProject, the timed refresh and the
 * close button. Host plays the main window: its interval and lock count steer the refresh, and it
 * records what the banner asks of it.
 */
#include "master/shell/workflow_banner.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

using MasterKernel::Block;
using MasterKernel::JobStatus;
using MasterKernel::Production;
using MasterKernel::Project;
using MasterKernel::Reconstruction;

// Tests write `locks` directly to lock or unlock refreshes, and read `calls` to see the (show,
// store) pairs the banner sent. As a member of the test fixture, it outlives the banners, which
// are locals of the test bodies.
struct Host : MainWindowServices {
  int autoUpdateLockCount() const override { return locks; }
  void lockAutoUpdate() override { ++locks; }
  void unlockAutoUpdate() override { --locks; }
  // Read as milliseconds, four intervals fit into each 200 ms wait of the tick test, so an
  // unwanted refresh has time to show itself.
  int autoUpdateInterval() const override { return 50; }
  void setWorkflowEnabled(bool show, bool store) override { calls.push_back({show, store}); }
  void setPreviewEnabled(bool) override {}
  int locks = 0;
  std::vector<std::pair<bool, bool>> calls;
};

// The project takes ownership; the reference is good only as long as the project keeps the block.
Block& addBlock(Project& project) {
  return *project.addBlock(std::make_unique<Block>(&project, ""));
}

// A block with `count` photos of one camera whose size and focal length are known (`complete`).
Block& blockWithPhotos(Project& project, int count, bool complete = true) {
  Block& block = addBlock(project);
  std::vector<std::int32_t> ids;
  // Photo ids run from 1 to `count`: a count of 2 gives {1, 2}.
  for (int i = 0; i < count; ++i) ids.push_back(i + 1);
  // An incomplete group lacks only its focal length; the image size of 4000 by 3000 is passed in
  // both cases.
  lvx::testing::addPhotogroup(block, 1, MasterKernel::ImageSize{4000, 3000},
                              complete ? std::optional<double>(3500) : std::nullopt, ids);
  return block;
}

// The record has to be emplaced before its status can be written. No job runs and no results are
// filled in, which is why a Completed status still yields level 3.1 in the table below.
void setATStatus(Block& block, JobStatus status) {
  block.at().emplace(&block, block.id());
  block.at()->d().jobState.status = status;
}

// Adds one tile job per entry of `jobs`, in that order, so a list of two statuses makes a
// production with two jobs.
Production& addProduction(Reconstruction& reconstruction, std::vector<JobStatus> jobs) {
  Production& production =
      *reconstruction.addProduction(std::make_unique<Production>(&reconstruction));
  for (JobStatus status : jobs)
    production.addJob(std::make_unique<MasterKernel::TileProductionJob>(&production))
        ->setStatus(status);
  return production;
}

// The block has ten complete photos and no aerotriangulation record, yet a reconstruction in it is
// enough to reach step 5.
Reconstruction& addReconstruction(Project& project) {
  Block& block = blockWithPhotos(project, 10);
  return *block.addReconstruction(std::make_unique<Reconstruction>(&block, ""));
}

const char* const kSubmitAT =
    "Submit block aerotriangulation to estimate missing photo information.";

// The whole part of `level` is the step whose picture is shown, and the fraction tells states
// within the step apart: 3.1 and 3.3 share picture 3 but have different hints.
struct Fixture {
  const char* name;
  std::function<void(Project&)> build;
  double level;
  const char* hint;
};

// Several rows pin down which item wins when a project holds more than one. Running and
// unsubmitted productions appear in both orders and give 5.4 each time, so their order must not
// matter.
const Fixture kFixtures[] = {
    {"empty project", [](Project&) {}, 1.0, "Empty project. Create a new block to proceed."},
    {"unloaded blocks",
     [](Project& p) {
       // Photos in an unloaded block count for nothing: the level stays 1.0, as in a project
       // without blocks.
       blockWithPhotos(p, 5).setLoaded(false);
       addBlock(p).setLoaded(false);
     },
     1.0, "Empty project. Create a new block to proceed."},
    {"empty block", [](Project& p) { addBlock(p); }, 1.1,
     "Empty block. Add photos into the block to proceed."},
    {"two photos", [](Project& p) { blockWithPhotos(p, 2); }, 1.2,
     "Insufficient number of photos. Add photos into the block to proceed."},
    {"no focal length", [](Project& p) { blockWithPhotos(p, 4, false); }, 2.1,
     "Fill out missing sensor size and focal length into the block to proceed."},
    {"two and ten photos",
     [](Project& p) {
       // The two-photo block alone would give 1.2; the ten-photo block beside it lifts the project
       // to 3.1, so the more advanced block decides.
       blockWithPhotos(p, 2);
       blockWithPhotos(p, 10);
     },
     3.1, kSubmitAT},
    {"AT running", [](Project& p) { setATStatus(blockWithPhotos(p, 5), JobStatus::Running); }, 3.3,
     "Block aerotriangulation is being processed."},
    {"AT failed", [](Project& p) { setATStatus(blockWithPhotos(p, 5), JobStatus::Failed); }, 3.2,
     kSubmitAT},
    {"completed AT without tie points",
     [](Project& p) { setATStatus(blockWithPhotos(p, 5), JobStatus::Completed); }, 3.1, kSubmitAT},
    {"reconstruction", [](Project& p) { addReconstruction(p); }, 5.1,
     "You can modify the reconstruction spatial framework and processing settings before "
     "starting production."},
    {"running then unsubmitted production",
     [](Project& p) {
       Reconstruction& r = addReconstruction(p);
       addProduction(r, {JobStatus::Running});
       addProduction(r, {JobStatus::NotSubmitted});
     },
     5.4, "Submit production to proceed."},
    {"unsubmitted then running production",
     [](Project& p) {
       Reconstruction& r = addReconstruction(p);
       addProduction(r, {JobStatus::NotSubmitted});
       addProduction(r, {JobStatus::Running});
     },
     5.4, "Submit production to proceed."},
    {"running production",
     [](Project& p) { addProduction(addReconstruction(p), {JobStatus::Pending}); }, 5.3,
     "Production is being processed."},
    {"completed and unsubmitted productions",
     [](Project& p) {
       // One production with all its jobs completed is enough for 6.0, even though an unsubmitted
       // one precedes it.
       Reconstruction& r = addReconstruction(p);
       addProduction(r, {JobStatus::NotSubmitted});
       addProduction(r, {JobStatus::Completed, JobStatus::Completed});
     },
     6.0, "The workflow is complete."},
};

// Compares pixels, with both sides converted to one format because images of different formats
// need not compare equal. The null check comes first: a resource that fails to load is a null
// image too, and two null images would count as a match.
bool showsPicture(W_workflow& banner, int step) {
  const QPixmap shown = banner.findChild<QLabel*>("plblWorkflow")->pixmap(Qt::ReturnByValue);
  return !shown.isNull() && shown.toImage().convertToFormat(QImage::Format_ARGB32) ==
                                QImage(QStringLiteral(":/LVXMaster/workflow%1.png").arg(step))
                                    .convertToFormat(QImage::Format_ARGB32);
}

class WorkflowBanner : public lvx::testing::GuiTest {
 protected:
  Host host;
};

// Every row gets a new project and banner, so no state carries over. The banner is declared after
// the project and is therefore destroyed before it.
TEST_F(WorkflowBanner, LevelsPicturesAndHintsOfKernelBuiltProjects) {
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.name);
    Project project;
    fixture.build(project);
    const WorkflowLevel level = workflowLevel(&project);
    EXPECT_DOUBLE_EQ(level.level, fixture.level);
    EXPECT_EQ(level.hint, fixture.hint);

    W_workflow banner(nullptr, &host);
    banner.resize(1136, 24);
    banner.setProject(&project);
    banner.show();
    // The cast drops the fraction: 5.4 expects step 5, and 6.0 expects step 6.
    EXPECT_EQ(banner.step(), static_cast<int>(fixture.level));
    EXPECT_TRUE(showsPicture(banner, banner.step()));
    EXPECT_EQ(banner.info(), fixture.hint);
    // The name is the level as short text, 1.0 giving "1" and 5.4 giving "5.4", so rows of equal
    // level pass the same name.
    lvx::testing::saveScreenshot(&banner, QString::number(fixture.level));
  }
}

TEST_F(WorkflowBanner, NoProjectShowsTheFirstStepWithoutHint) {
  W_workflow banner(nullptr, &host);
  EXPECT_TRUE(showsPicture(banner, 5));  // the form's picture until a step is set
  banner.setProject(nullptr);
  // Null shares step 1 with an empty project, but that one has a hint and null has none.
  EXPECT_EQ(banner.step(), 1);
  EXPECT_TRUE(showsPicture(banner, 1));
  EXPECT_EQ(banner.info(), "");
}

TEST_F(WorkflowBanner, TheSameStepKeepsItsPicture) {
  Project project;
  W_workflow banner(nullptr, &host);
  banner.setProject(&project);
  // The cache key identifies a pixmap's data and is shared by its copies, so pixmaps returned by
  // value can still be compared for identity.
  const qint64 picture =
      banner.findChild<QLabel*>("plblWorkflow")->pixmap(Qt::ReturnByValue).cacheKey();
  banner.setProject(&project);
  EXPECT_EQ(banner.findChild<QLabel*>("plblWorkflow")->pixmap(Qt::ReturnByValue).cacheKey(),
            picture);
}

TEST_F(WorkflowBanner, TicksRefreshOnlyWhileVisibleAndUnlocked) {
  Project project;
  W_workflow banner(nullptr, &host);
  banner.setProject(&project);
  // Added after setProject, so the banner still holds the empty project's hint and only a later
  // refresh can change it.
  addBlock(project);

  // First case: visible but locked. The hint must outlast several intervals.
  host.locks = 1;
  banner.show();
  QTest::qWait(200);
  EXPECT_EQ(banner.info(), "Empty project. Create a new block to proceed.");
  // Second case: unlocked but hidden, and again nothing may change.
  host.locks = 0;
  banner.hide();
  QTest::qWait(200);
  EXPECT_EQ(banner.info(), "Empty project. Create a new block to proceed.");
  banner.show();
  // With both conditions met, the new hint must arrive within a second; polling ends the wait as
  // soon as it does.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return banner.info() == "Empty block. Add photos into the block to proceed."; }, 1000));
}

TEST_F(WorkflowBanner, CloseHidesTheBannerForGood) {
  W_workflow banner(nullptr, &host);
  banner.show();
  QTest::mouseClick(banner.findChild<QPushButton*>("ppbClose"), Qt::LeftButton);
  // An assertion rather than an expectation, since the next line reads element 0. The recorded
  // pair means show = false and store = true.
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0], std::make_pair(false, true));
}

}  // namespace
}  // namespace lvx::master
