/*
 * Opens the main window's Block, Reconstruction and Production menus on a real project and
 * compares their enabled entries with exact lists, then runs the cancel and open-folder commands
 * behind some of them. The fixture builds the model, a job queue in a temporary folder and the
 * window; its helpers put an AT or a production's jobs into a chosen status and write the files
 * the cancel commands act on. A menu check first makes a model item current and then opens the
 * menu, because the entries are worked out at that moment. Model changes made while a menu is
 * closed therefore show at its next opening. Inside a table of cases the model carries over from
 * one case to the next.
 */
#include "master/shell/menu_state.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/property_tree.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/desktop.h"
#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using MasterKernel::JobStatus;

// What a menu shows once it opened: its enabled entries (submenus' included) and its hidden ones.
struct Opened {
  // Object names rather than the displayed texts. open() sorts this list, while the hidden names
  // keep the menu's order.
  QStringList enabled;
  QStringList hidden;
};

// Walks the menu depth first and appends to the one Opened, so entries of nested menus land in the
// same flat lists.
void collect(QMenu* menu, Opened& opened) {
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    if (QMenu* submenu = action->menu()) {
      // The action that leads to a submenu is not recorded itself. The submenu is read without
      // being opened, so its entries must already be set when the outer menu opens.
      collect(submenu, opened);
      continue;
    }
    // Two independent tests: an entry can be enabled, hidden, both or neither as far as this
    // function is concerned.
    if (action->isEnabled()) opened.enabled << action->objectName();
    if (!action->isVisible()) opened.hidden << action->objectName();
  }
}

// A loaded machine's X server can take longer than the default five seconds to show a window.
constexpr int kShowLimitMs = 60000;

// With a `screenshot` step, the screen is taken while the menu is open over the window.
Opened open(QMenu* menu, const QString& screenshot = QString()) {
  // popup() emits aboutToShow, which makes the window work out the entries, and returns at once;
  // exec() would block here until the menu closed.
  menu->popup(QPoint(10, 10));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(menu, kShowLimitMs));
  if (!screenshot.isEmpty()) lvx::testing::saveScreenScreenshot(screenshot);
  Opened opened;
  collect(menu, opened);
  menu->hide();
  opened.enabled.sort();
  return opened;
}

// Takes its list by value, so shared constants such as kProjectOnly stay untouched. Sorting both
// sides makes the comparison independent of order, yet a missing, extra or repeated name still
// fails it.
QStringList sorted(QStringList names) {
  names.sort();
  return names;
}

// The two Block menu entries expected for every non-null item in these tests; with no item even
// these are off.
const QStringList kProjectOnly = {"actionNewBlock", "actionImportBlocks"};

// Gives each test its own model, queue and visible window, plus helpers that set job states
// directly instead of running an engine.
class MenuState : public testing::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    herzJesus = lvx::testing::HerzJesusProject::make(true);
    // The skip returns from SetUp and the test body does not run, so the null block and the
    // missing queue are never used.
    if (!herzJesus) GTEST_SKIP() << "the herz-jesus-p8 photo set is absent";
    block = herzJesus->prepared->block;
    block->setBlockType("Aerial");
    queue = folders().temp / "queue";
    // The cancel tests move job files between this queue's folders. A failure here is fatal and
    // keeps the test body from running.
    ASSERT_TRUE(KVT::createJobQueue(queue));
    showWindow({1000, 700}, kShowLimitMs);
  }

  Ui::LVXMaster_mainWindow& ui() { return window->form(); }

  // The block's AT as following a job of that status in the test's queue.
  MasterKernel::AT& setAT(JobStatus status) {
    // An existing AT is kept and given the new status, so references returned earlier stay valid
    // and its log path still points to a file that an earlier case wrote.
    if (!block->at()) block->at().emplace(block, "");
    block->at()->d().setJob("job_at.xml", queue, status);
    return *block->at();
  }

  // A job file in a folder of the queue, as the engine's queue holds it.
  void queueJob(const std::string& name, const char* folder) {
    // The folder is relative to the queue, such as "Pending/Normal". The name must equal the one
    // given to the model's job, "job_at.xml" or "job_tile_0.xml", for a cancel to find the file.
    const fs::path path = queue / folder / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<Job/>";
  }

  // Writes the feedback file by which a job's progress is followed: at work when `running`,
  // otherwise the initial state of a job that has not started. A failed ASSERT leaves just this
  // helper; the calling test goes on but counts as failed.
  static void writeFeedback(const fs::path& path, bool running) {
    fs::create_directories(path.parent_path());
    if (running) {
      KVT::Feedback tree;
      KVT::setFeedbackRunning(tree, 40, "matching");
      ASSERT_TRUE(KVT::savePropertyTree(tree, path, false));
    } else {
      ASSERT_TRUE(MasterKernel::JobFeedback::writeInitial(path));
    }
  }

  MasterKernel::Reconstruction* addReconstruction() {
    return block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
  }

  // Adds one job for each state, in order: {Failed, Running} gives tile_0 failed and tile_1
  // running. obsoleteJob is the index of the job to mark outdated, and the default -1 matches
  // none.
  MasterKernel::Production* addProduction(MasterKernel::Reconstruction* reconstruction,
                                          const std::vector<JobStatus>& states,
                                          int obsoleteJob = -1) {
    auto* production =
        reconstruction->addProduction(std::make_unique<MasterKernel::Production>(reconstruction));
    production->setDriverName("OBJ");
    for (std::size_t i = 0; i < states.size(); ++i) {
      const std::string name = "tile_" + std::to_string(i);
      auto* job =
          production->addJob(std::make_unique<MasterKernel::TileProductionJob>(production, name));
      // A job that was not submitted gets a status alone; the others also get a queue entry, whose
      // file name for tile_0 is "job_tile_0.xml".
      if (states[i] == JobStatus::NotSubmitted)
        job->setStatus(states[i]);
      else
        job->setQueueEntry("job_" + name + ".xml", queue, states[i]);
      job->setObsolete(static_cast<int>(i) == obsoleteJob);
    }
    return production;
  }

  // Owns the project and with it the block that the next member points to.
  std::unique_ptr<lvx::testing::HerzJesusProject> herzJesus;
  MasterKernel::Block* block = nullptr;
  fs::path queue;
};

// The cases run in order on one block and build on each other: the AT stays once it is set, the
// log lasts until the failed case removes it, and the unloaded case comes last. Moving a case
// changes what the later ones meet.
TEST_F(MenuState, TheBlockMenuFollowsTheBlockAndItsAT) {
  struct Case {
    const char* what;
    // Runs in the loop just before the item becomes current, not while the table is built;
    // otherwise the block would be in its final state for every case.
    std::function<MasterKernel::MasterItem*()> prepare;
    // Leaves out the kProjectOnly entries, which the loop adds for a non-null item.
    QStringList enabled;
    bool loadShown;
  };
  // What a loaded, georeferenced block without an AT offers. Cancelling and resubmitting are
  // missing, as there is no AT to act on.
  const QStringList readyBlock = {
      "actionSubmitAT",         "actionSplitBlock", "actionExtractBlock", "actionExportBlockToXML",
      "actionExportBlockToKML", "actionCloneBlock", "actionDeleteBlock",  "actionUnloadBlock"};
  MasterKernel::Project* project = &herzJesus->prepared->project;
  const Case cases[] = {
      {"no item", [] { return nullptr; }, {}, true},
      {"the project", [&] { return project; }, {}, true},
      {"a ready block without AT", [&] { return block; }, readyBlock, false},
      {"a block whose AT is running",
       [&] {
         // While the AT runs, the block can be neither unloaded, cloned nor exported; cancelling
         // and deleting remain.
         setAT(JobStatus::Running);
         return block;
       },
       {"actionCancelAT", "actionDeleteBlock"},
       false},
      {"a block whose AT runs and has a log",
       [&] {
         // The path comes from the AT itself, so the file lies where the menu looks for it. The
         // log is the sole difference from the case before and adds one entry, its export.
         const fs::path log = setAT(JobStatus::Running).logFilePath();
         fs::create_directories(log.parent_path());
         std::ofstream(log) << "started\n";
         return block;
       },
       {"actionCancelAT", "actionDeleteBlock", "actionExportBlockATLogFile"},
       false},
      {"a block whose AT failed",
       [&] {
         // Removes the log of the previous case, which would otherwise keep the log export enabled
         // here.
         fs::remove(setAT(JobStatus::Failed).logFilePath());
         return block;
       },
       {"actionSubmitAgainAT", "actionDeleteBlock", "actionUnloadBlock"},
       false},
      {"a block whose AT completed, not georeferenced",
       [&] {
         // A finished AT allows a new submission rather than a resubmission, unlike the failed one
         // above.
         setAT(JobStatus::Completed);
         block->setPositioningLevel(MasterKernel::PositioningLevel::Relative);
         return block;
       },
       // Splitting needs a georeferenced block; a KML export too.
       {"actionSubmitAT", "actionExportBlockToXML", "actionCloneBlock", "actionDeleteBlock",
        "actionUnloadBlock"},
       false},
      {"an unloaded block without AT",
       [&] {
         // Undoes the AT and the relative positioning of the earlier cases, so that being unloaded
         // is what separates this block from the ready one.
         block->at().reset();
         block->setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);
         block->setLoaded(false);
         return block;
       },
       {"actionDeleteBlock", "actionLoadBlock"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MasterKernel::MasterItem* item = c.prepare();
    window->setCurrentProjectItem(item);
    const Opened opened = open(ui().menuBlock);
    // For the project c.enabled is empty, which leaves exactly kProjectOnly; without an item
    // nothing at all may be enabled.
    EXPECT_EQ(opened.enabled, sorted(item ? kProjectOnly + c.enabled : c.enabled));
    // Comparing the whole list also proves that the other one of Load and Unload is visible and
    // that no further entry is hidden.
    EXPECT_EQ(opened.hidden, QStringList{c.loadShown ? "actionUnloadBlock" : "actionLoadBlock"});
  }
}

// Goes from no item down to a production, then varies the positioning, the tiles and the job
// states, checking both menus along the way.
TEST_F(MenuState, TheReconstructionAndProductionMenusFollowTilesAndJobs) {
  MasterKernel::Reconstruction* reconstruction = addReconstruction();
  ASSERT_TRUE(reconstruction->hasTiles());
  const QStringList reconstructionEntries = {
      "actionReconstructionQualityControl", "actionReconstructionColorEqualization",
      "actionCloneReconstruction", "actionDeleteReconstruction"};

  // The casts give both elements one type, which the braced list of the loop needs.
  for (MasterKernel::MasterItem* item :
       {static_cast<MasterKernel::MasterItem*>(nullptr),
        static_cast<MasterKernel::MasterItem*>(&herzJesus->prepared->project)}) {
    SCOPED_TRACE(item ? "the project" : "no item");
    window->setCurrentProjectItem(item);
    EXPECT_EQ(open(ui().menuReconstruction).enabled, QStringList());
    EXPECT_EQ(open(ui().menuProduction).enabled, QStringList());
  }

  // A block allows a first reconstruction but has no production to act on.
  window->setCurrentProjectItem(block);
  EXPECT_EQ(open(ui().menuReconstruction).enabled, QStringList{"actionNewReconstruction"});
  EXPECT_EQ(open(ui().menuProduction).enabled, QStringList());

  window->setCurrentProjectItem(reconstruction);
  EXPECT_EQ(open(ui().menuReconstruction).enabled,
            sorted(reconstructionEntries + QStringList{"actionNewReconstruction",
                                                       "actionExportReconstructionTilingToKML"}));
  EXPECT_EQ(open(ui().menuProduction).enabled, QStringList{"actionSubmitNewProduction"});
  // A tiling in a local frame has no place on a map.
  block->setPositioningLevel(MasterKernel::PositioningLevel::Relative);
  EXPECT_EQ(open(ui().menuReconstruction).enabled,
            sorted(reconstructionEntries + QStringList{"actionNewReconstruction"}));
  // The production cases below expect the tiling export again, so the block must be georeferenced
  // once more.
  block->setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);

  // A region that holds no tile: nothing to produce and no tiling to export, from the
  // reconstruction or from one of its productions.
  MasterKernel::Reconstruction* empty = addReconstruction();
  ASSERT_TRUE(empty->hasTiles());  // the default region is set with the tiling
  // A default-constructed region replaces the one that the hasTiles() call above brought in, and
  // the reconstruction is left without tiles.
  empty->setROI(MasterKernel::ROI());
  ASSERT_FALSE(empty->hasTiles());
  MasterKernel::Production* ofEmpty = addProduction(empty, {JobStatus::Running});
  for (MasterKernel::MasterItem* item : {static_cast<MasterKernel::MasterItem*>(empty),
                                         static_cast<MasterKernel::MasterItem*>(ofEmpty)}) {
    SCOPED_TRACE(item == empty ? "reconstruction without tiles" : "its production");
    window->setCurrentProjectItem(item);
    EXPECT_EQ(open(ui().menuReconstruction).enabled,
              sorted(reconstructionEntries + QStringList{"actionNewReconstruction"}));
    // The running job can still be cancelled and its production deleted, but nothing new can be
    // submitted without tiles.
    EXPECT_EQ(open(ui().menuProduction).enabled,
              (item == empty ? QStringList()
                             : QStringList{"actionCancelProduction", "actionDeleteProduction"}));
  }

  struct Case {
    const char* what;
    std::vector<JobStatus> states;
    // Index into `states`, or -1 when no job is outdated.
    int obsoleteJob;
    QStringList enabled;  // besides Submit new production and Delete
  };
  using S = JobStatus;
  // Each entry answers to its own condition, so they add up. In "failed beside running" job 0 is
  // both failed and outdated, which gives resubmit and update, and job 1 is running, which gives
  // cancel. An unknown status enables none of the three.
  const Case cases[] = {
      {"all completed", {S::Completed, S::Completed}, -1, {}},
      {"one completed job outdated",
       {S::Completed, S::Completed},
       1,
       {"actionSubmitProductionUpdate"}},
      {"running and pending",
       {S::Running, S::Pending, S::Completed},
       -1,
       {"actionCancelProduction"}},
      {"not submitted", {S::NotSubmitted, S::Completed}, -1, {"actionResubmitProduction"}},
      {"cancelled", {S::Cancelled}, -1, {"actionResubmitProduction"}},
      {"failed beside running",
       {S::Failed, S::Running},
       0,
       {"actionResubmitProduction", "actionSubmitProductionUpdate", "actionCancelProduction"}},
      {"unknown only", {S::Unknown}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The productions pile up on one reconstruction. Each case still sees its own jobs alone,
    // because the menu goes by the current production.
    MasterKernel::Production* production = addProduction(reconstruction, c.states, c.obsoleteJob);
    window->setCurrentProjectItem(production);
    EXPECT_EQ(
        open(ui().menuProduction).enabled,
        sorted(c.enabled + QStringList{"actionSubmitNewProduction", "actionDeleteProduction"}));
    // With a production current, the Reconstruction menu acts on the reconstruction it belongs to,
    // whatever the states of the jobs.
    EXPECT_EQ(open(ui().menuReconstruction).enabled,
              sorted(reconstructionEntries + QStringList{"actionNewReconstruction",
                                                         "actionExportReconstructionTilingToKML"}));
  }
  lvx::testing::saveScreenshot(window.get(), "production item current");
}

// The real project in the window: a block chosen in the project page's list is what the Block
// menu acts on, and the project again once the choice is cleared.
TEST_F(MenuState, TheBlockChosenOnTheProjectPageIsTheOneTheMenuActsOn) {
  MasterKernel::Project& model = herzJesus->prepared->project;
  // Saving comes first, since the copy below is made from the files on disk.
  ASSERT_TRUE(model.save().ok());
  // A copy: the model's project keeps the saved file locked.
  const fs::path copy = folders().home / "herz-jesus";
  fs::copy(model.filePath().parent_path(), copy, fs::copy_options::recursive);
  window->openProject(QString::fromStdString((copy / model.filePath().filename()).string()));
  ASSERT_TRUE(window->currentProject());
  window->showProjectItem(window->currentProject());
  auto* blocks = window->findChild<QListWidget*>("project_pListWidgetBlocks");
  ASSERT_TRUE(blocks);
  // Choosing a row makes sense once the page is visible and lists its single block, so the test
  // waits for both.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return blocks->isVisible() && blocks->count() == 1; }, kShowLimitMs));

  EXPECT_EQ(open(ui().menuBlock).enabled, sorted(kProjectOnly));
  blocks->setCurrentRow(0);
  // The window loaded its own model from the copy, so the block to compare with is the one in its
  // project, not the fixture's `block`.
  EXPECT_EQ(window->currentItem(), window->currentProject()->blocks()[0].get());
  const QStringList withBlock = open(ui().menuBlock, "block menu of the chosen block").enabled;
  EXPECT_TRUE(withBlock.contains("actionSubmitAT"));
  EXPECT_TRUE(withBlock.contains("actionUnloadBlock"));
  lvx::testing::saveScreenshot(window.get(), "block chosen on the project page");
  // Row -1 clears the choice, which hands the current item back to the project.
  blocks->setCurrentRow(-1);
  EXPECT_EQ(window->currentItem(), window->currentProject());
  EXPECT_EQ(open(ui().menuBlock).enabled, sorted(kProjectOnly));
}

// The signal is due only when the production belongs to the reconstruction whose page is shown,
// and making a production current must not leave that page.
TEST_F(MenuState, AProductionMadeCurrentOnItsReconstructionsPageIsSelectedThere) {
  MasterKernel::Reconstruction* shown = addReconstruction();
  MasterKernel::Reconstruction* other = addReconstruction();
  MasterKernel::Production* onPage = addProduction(shown, {JobStatus::Completed});
  MasterKernel::Production* elsewhere = addProduction(other, {JobStatus::Completed});
  std::vector<MasterKernel::Production*> selected;
  QObject::connect(window.get(), &LVXMaster_mainWindow::productionSelectedOnShownPage,
                   [&](MasterKernel::Production* production) { selected.push_back(production); });
  window->showProjectItem(shown);
  // This production belongs to the other reconstruction, so the shown page has nothing to select.
  window->setCurrentProjectItem(elsewhere);
  EXPECT_TRUE(selected.empty());
  window->setCurrentProjectItem(onPage);
  // Equality with a one-element list also rules out a second signal for the same change.
  EXPECT_EQ(selected, std::vector<MasterKernel::Production*>{onPage});
  EXPECT_EQ(window->currentItem(), onPage);
  // Current and shown item differ here: the menus act on the production while the page stays with
  // its reconstruction.
  EXPECT_EQ(window->shownItem(), shown);
  // Leaves the page while the reconstruction it shows still exists.
  window->showProjectItem(nullptr);
}

// Takes the cancel through its outcomes: nothing active, a failure with a message box, and success
// for a pending job, first by the direct call and then by the menu's action.
TEST_F(MenuState, CancellingAnATThatIsNotActiveSaysNothingAndAFailedCancelIsReported) {
  window->setCurrentProjectItem(block);
  ModalDialogDriver driver;  // only the boxes expected below
  // No AT, then a completed one: nothing to cancel.
  EXPECT_FALSE(window->cancelBlockAT());
  setAT(JobStatus::Completed);
  EXPECT_FALSE(window->cancelBlockAT());

  // Running by its feedback, but the queue has no such job: the cancel fails.
  MasterKernel::AT& at = setAT(JobStatus::Running);
  writeFeedback(at.d().feedbackFilePath(), true);
  driver.expectMessageBox("Cancel failed",
                          "Failed to cancel AT processing.\nPlease try again later.", "OK");
  EXPECT_FALSE(window->cancelBlockAT(block));
  // Zero means that the expected box did appear and was answered.
  EXPECT_EQ(driver.pending(), 0);

  // Pending in the queue: the job goes to the cancelled jobs and the feedback says so.
  setAT(JobStatus::Pending);
  // `at` is still valid, as setAT gave the same AT a new job status instead of replacing it.
  writeFeedback(at.d().feedbackFilePath(), false);
  queueJob("job_at.xml", "Pending/Normal");
  EXPECT_TRUE(window->cancelBlockAT());
  EXPECT_TRUE(fs::exists(queue / "Cancelled" / "job_at.xml"));
  MasterKernel::JobFeedback feedback;
  ASSERT_TRUE(feedback.read(at.d().feedbackFilePath()));
  EXPECT_EQ(feedback.message, "The job has been cancelled while it was pending.");

  // The menu's Cancel runs the same command. (The refresh after a cancel shows the shown item
  // again, which becomes current.)
  window->setCurrentProjectItem(block);
  setAT(JobStatus::Pending);
  writeFeedback(at.d().feedbackFilePath(), false);
  // Moves the job file back to the pending ones. Without this the file left in Cancelled by the
  // first cancel would satisfy the last check even if the action did nothing.
  fs::rename(queue / "Cancelled" / "job_at.xml", queue / "Pending" / "Normal" / "job_at.xml");
  ui().actionCancelAT->trigger();
  EXPECT_TRUE(fs::exists(queue / "Cancelled" / "job_at.xml"));
}

// Uses one pending job twice: first with its move blocked, then with the queue repaired, so a
// failed cancel is shown to leave room for another try.
TEST_F(MenuState, CancellingAProductionReportsAFailureAndDisablesCancelOnceRequested) {
  MasterKernel::Reconstruction* reconstruction = addReconstruction();
  ModalDialogDriver driver;

  MasterKernel::Production* finished = addProduction(reconstruction, {JobStatus::Completed});
  window->setCurrentProjectItem(finished);
  EXPECT_FALSE(window->cancelProduction());
  // An explicit null is refused as well.
  EXPECT_FALSE(window->cancelProduction(nullptr));

  // A pending job whose file cannot move to the cancelled jobs.
  MasterKernel::Production* stuck = addProduction(reconstruction, {JobStatus::Pending});
  MasterKernel::ProductionJob& job = *stuck->jobs().front();
  writeFeedback(job.feedbackFilePath(), false);
  queueJob("job_tile_0.xml", "Pending/Normal");
  fs::remove_all(queue / "Cancelled");
  // A plain file takes the place of the Cancelled folder, so the job file cannot be moved into it
  // and the cancel has to fail.
  std::ofstream(queue / "Cancelled") << "not a folder";
  driver.expectMessageBox("Cancel failed",
                          "Failed to cancel reconstruction processing.\nPlease try again later.",
                          "OK");
  EXPECT_FALSE(window->cancelProduction(stuck));
  EXPECT_EQ(driver.pending(), 0);

  fs::remove(queue / "Cancelled");
  fs::create_directories(queue / "Cancelled");
  window->setCurrentProjectItem(stuck);
  // A pending job is enough to offer Cancel, even though none is running.
  EXPECT_EQ(open(ui().menuProduction).enabled.contains("actionCancelProduction"), true);
  ui().actionCancelProduction->trigger();
  EXPECT_TRUE(fs::exists(queue / "Cancelled" / "job_tile_0.xml"));
  EXPECT_TRUE(stuck->cancelRequested());
  // The job winds down: Cancel stays off meanwhile.
  EXPECT_FALSE(open(ui().menuProduction).enabled.contains("actionCancelProduction"));
}

// A recorder stands in for the desktop, so the test sees what would be opened without starting a
// file manager.
TEST_F(MenuState, AProductionsOutputFolderOpensWithTheDesktopAndOneThatCannotIsReported) {
  MasterKernel::Production* production = addProduction(addReconstruction(), {JobStatus::Completed});
  const fs::path output = folders().temp / "model";
  fs::create_directories(output);
  lvx::testing::DesktopRecorder recorder;
  ScopedDesktopHandler recording(recorder.handler());
  ModalDialogDriver driver;  // only the boxes expected below

  EXPECT_FALSE(window->openProductionOutputDirectory());  // nothing current
  production->setDestination(output.string());
  window->setCurrentProjectItem(production);
  EXPECT_TRUE(window->openProductionOutputDirectory());
  // Fatal on purpose: the next check indexes the first call.
  ASSERT_EQ(recorder.calls().size(), 1u);
  EXPECT_EQ(recorder.calls()[0],
            (lvx::testing::DesktopCall{"open", QString::fromStdString(output.string())}));

  // Two destinations that cannot be opened: a folder that does not exist and an empty path. Each
  // must bring up its own message box.
  for (const fs::path& destination : {folders().temp / "gone", fs::path()}) {
    SCOPED_TRACE(destination.string());
    production->setDestination(destination.string());
    driver.expectMessageBox("Open failed", "Failed to open directory.", "OK");
    EXPECT_FALSE(window->openProductionOutputDirectory(production));
    EXPECT_EQ(driver.pending(), 0);
  }
  // Still the single call from the successful opening, so both failures were caught before the
  // handler was asked.
  EXPECT_EQ(recorder.calls().size(), 1u);  // nothing reached the desktop
}

}  // namespace
}  // namespace lvx::master
