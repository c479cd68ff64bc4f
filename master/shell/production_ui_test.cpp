/*
 * Runs the production page inside a real main window and checks what its widgets say, finding them
 * by object name. The fixture builds a project holding one production; a test adds jobs with
 * chosen states, calls show(), and reads labels, buttons and the job table back. Job progress
 * comes in through feedback files on disk, just as the page's own refresh would find it. Actions
 * that open a modal dialog do not return until it closes, so the answer has to be registered with
 * a driver or timer before the action is called. State changed after show() appears once the page
 * is shown again or updateStatus() runs.
 */
#include "master/pages/production/production_ui.h"
#include "master/toolkit/viewer_program_testing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <filesystem>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fstream>

#include "core/property_tree.h"
#include "jobs/job_feedback.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/log_files.h"
#include "master/tools/sketchfab_dialog.h"
#include "testing/full_disk.h"
#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;
using MasterKernel::JobStatus;
using MasterKernel::Production;
using MasterKernel::ProductionJob;
using MasterKernel::TileProductionJob;

// Answers the save dialog with an existing file, as the user who confirmed replacing it (the
// dialog's own question would run inside the driver's answer).
void replaceWith(ModalDialogDriver& driver, const QString& path) {
  // This only registers the answer, which runs later, while the export call has its file dialog
  // open. The path is therefore captured by value: the caller's string may be a temporary that is
  // gone by then.
  driver.expect("file dialog", [path](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_TRUE(files);
    files->setOption(QFileDialog::DontConfirmOverwrite);
    lvx::testing::fillFileDialog(files, path);
    // QFileDialog::accept() is protected, so it is called by name through the meta-object system.
    QMetaObject::invokeMethod(files, "accept");
  });
}

// Fixture with the chain project, block, reconstruction, production already in place and the
// window visible. The production starts without jobs and is not yet the item on display, so a test
// adds its jobs and then calls show().
class ProductionPage : public testing::MainWindowTest {
 protected:
  // The base set-up has to come first, since the steps below use what it and newProject() prepare.
  // The window is opened last, when the tree it displays is complete.
  void SetUp() override {
    MainWindowTest::SetUp();
    newProject("survey", "survey");
    auto* block = project->addBlock(std::make_unique<MasterKernel::Block>(project, "Block_1"));
    reconstruction =
        block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
    production = reconstruction->addProduction(std::make_unique<Production>(reconstruction));
    production->setName("Facade");
    production->setDriverName("OBJ");
    // Only the path is set; the folder is not created here. A test that needs it on disk creates
    // it itself.
    production->setDestination((root / "out").string());
    showWindow({1100, 800});
  }

  // A job in the production's job folder, bound to a queue entry unless it is NotSubmitted.
  ProductionJob* addJob(const std::string& name, JobStatus status) {
    // The production takes ownership of the job and hands back a plain pointer, which stays usable
    // until clearJobs() or the end of the project. For "Tile_A" with Pending, the queue entry
    // becomes "job_Tile_A.xml".
    auto* job = production->addJob(std::make_unique<TileProductionJob>(production, name));
    if (status != JobStatus::NotSubmitted)
      job->setQueueEntry("job_" + name + ".xml", {}, status);
    else
      job->setStatus(status);
    return job;
  }

  // Makes the job's feedback file say what the engine reported, and reads it back.
  void writeFeedback(ProductionJob& job, const KVT::Feedback& feedback) {
    // The job's folder may not exist yet, and saving needs it.
    fs::create_directories(job.feedbackFilePath().parent_path());
    // An ASSERT leaves only this helper, not the test that called it. If saving fails,
    // updateStatus() is skipped and the job keeps its earlier status.
    ASSERT_TRUE(KVT::savePropertyTree(feedback, job.feedbackFilePath(), false));
    // Reading the file back is what moves the job on: one added as Pending becomes Running or
    // Failed according to the feedback.
    job.updateStatus();
  }

  // Besides selecting the production, this resets the page: the job list is folded away again, so
  // a test opens it after this call, not before.
  void show() { window->showProjectItem(production); }
  ProductionUi& page() { return *window->productionPage(); }
  QStandardItemModel& jobs() { return *page().jobModel(); }
  // The row of the job list that shows the named job.
  int rowOf(const QString& name) {
    // Rows move with the sort order, so tests look a job up by name each time instead of keeping a
    // row number. Callers use the result unchecked as a row, so the name must be in the list and
    // the list filled by show().
    for (int row = 0; row < jobs().rowCount(); ++row)
      if (jobs().item(row, 0)->text() == name) return row;
    return -1;
  }

  // Both point into the project tree, which owns the objects; the fixture never deletes them.
  MasterKernel::Reconstruction* reconstruction = nullptr;
  Production* production = nullptr;
};

// Each case replaces the production's jobs, shows it again and compares the whole dashboard:
// title, report, which command frames are enabled, and the progress bar.
TEST_F(ProductionPage, TheDashboardFollowsTheJobStates) {
  struct Case {
    const char* name;
    // One job is made for each entry, named by its index: the third state belongs to Tile_2.
    std::vector<JobStatus> states;
    // An index into the states above. The job keeps its status and is only marked as needing an
    // update.
    int obsoleteJob;  // -1 for none
    QString title;
    QString report;
    // The first three say whether the matching command frame is enabled, the last whether the
    // progress bar is visible.
    bool resubmit, update, cancel, progress;
  };
  using S = JobStatus;
  // Expected only while jobs are pending and none is running; the "running" case below has no such
  // paragraph.
  const QString engine =
      "<p><b>There is no engine currently listening to the job queue. You must run an engine now "
      "or later to start production.</b></p>";
  // The rows fix which state wins when jobs differ. Failed outranks cancelled in the title, and
  // one pending job outranks both: adding a sixth, pending job to the "failed" set changes the
  // title to "Pending..." and moves the counts of 1 cancelled and 2 failed into a warning. An
  // obsolete job leaves the count at 2/2 but turns the title to "Completed (outdated)" and enables
  // the update instead of the resubmission.
  const Case cases[] = {
      {"no job",
       {},
       -1,
       "Not submitted",
       "<p>0/0 job(s) completed.</p>",
       false,
       false,
       false,
       false},
      {"incomplete",
       {S::Completed, S::Completed, S::NotSubmitted},
       -1,
       "Incomplete",
       "<p>2/3 job(s) completed.</p>",
       true,
       false,
       false,
       false},
      {"failed",
       {S::Completed, S::Completed, S::Cancelled, S::Failed, S::Failed},
       -1,
       "Failed",
       "<p>2/5 job(s) completed, 1 job(s) cancelled, 2 job(s) failed.</p>",
       true,
       false,
       false,
       false},
      {"pending",
       {S::Completed, S::Completed, S::Cancelled, S::Failed, S::Failed, S::Pending},
       -1,
       "Pending...",
       "<p>2/6 job(s) completed.</p><p><b><u>Warning:</u></b></p><p><b>1 job(s) cancelled, 2 "
       "job(s) failed.</b></p>" +
           engine,
       true,
       false,
       true,
       true},
      {"outdated",
       {S::Completed, S::Completed},
       1,
       "Completed (outdated)",
       "<p>2/2 job(s) completed.</p><p><b><u>Warning:</u></b></p><p><b>1 job(s) requiring "
       "update.</b></p>",
       false,
       true,
       false,
       false},
      {"completed",
       {S::Completed},
       -1,
       "Completed",
       "<p>1/1 job(s) completed.</p>",
       false,
       false,
       false,
       false},
      {"running",
       {S::Completed, S::Running},
       -1,
       "Running...",
       "<p>1/2 job(s) completed.</p>",
       false,
       false,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the jobs of the previous case would stay and be counted, and the names Tile_0,
    // Tile_1 and so on would repeat.
    production->clearJobs();
    for (std::size_t i = 0; i < c.states.size(); ++i)
      addJob("Tile_" + std::to_string(i), c.states[i]);
    // Has to follow the loop, as the index refers to jobs that it has just added.
    if (c.obsoleteJob >= 0) production->jobs()[c.obsoleteJob]->setObsolete(true);
    show();
    EXPECT_EQ(w<QLabel>("production_plblProcessMainInstruction")->text(), c.title);
    EXPECT_EQ(w<QLabel>("production_plblProcessReport")->text(), c.report);
    EXPECT_EQ(w<QWidget>("production_pFrameResubmitProduction")->isEnabled(), c.resubmit);
    EXPECT_EQ(w<QWidget>("production_pFrameSubmitUpdate")->isEnabled(), c.update);
    EXPECT_EQ(w<QWidget>("production_pFrameCancelProduction")->isEnabled(), c.cancel);
    EXPECT_EQ(w<QProgressBar>("production_pProcessProgressBar")->isVisible(), c.progress);
    // The status icon is animated only for a running production; under the other titles the label
    // holds no movie.
    EXPECT_EQ(w<QLabel>("production_lblStatusIcon")->movie() != nullptr, c.title == "Running...");
    EXPECT_EQ(w<QLabel>("production_plblPropertiesCol1")->text(),
              QString("Format: OBJ wavefront format\n%1 job(s)").arg(c.states.size()));
    saveScreenshot(window.get(), c.name);
  }
}

// Reads the command links out of the label's HTML and compares them, order included, with what the
// format and job states allow.
TEST_F(ProductionPage, CommandLinksDependOnTheFormatAndTheJobs) {
  struct Case {
    const char* name;
    const char* driver;
    std::vector<JobStatus> states;
    QStringList commands;
  };
  using S = JobStatus;
  // An OBJ production gets the viewer and publishing links with its single completed job and loses
  // both with two. An LVX production keeps the viewer link with several jobs as long as one is
  // completed. The queue monitor link appears in the case with a pending job, and the output
  // folder link in all four.
  const Case cases[] = {
      {"single OBJ",
       "OBJ",
       {S::Completed},
       {"CMD_OPEN_WITH_VIEWER", "CMD_PUBLISH_TO_SKETCHFAB", "CMD_OPEN_OUTPUT_FOLDER"}},
      {"two OBJ", "OBJ", {S::Completed, S::Completed}, {"CMD_OPEN_OUTPUT_FOLDER"}},
      {"LVX",
       "LVX",
       {S::Completed, S::Pending},
       {"CMD_OPEN_WITH_VIEWER", "CMD_OPEN_OUTPUT_FOLDER", "CMD_OPEN_JOBQUEUEMONITOR"}},
      {"LVX none completed", "LVX", {S::Failed}, {"CMD_OPEN_OUTPUT_FOLDER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    production->clearJobs();
    production->setDriverName(c.driver);
    for (std::size_t i = 0; i < c.states.size(); ++i)
      addJob("Tile_" + std::to_string(i), c.states[i]);
    show();
    QStringList commands;
    const QString links = w<QLabel>("production_plblProcessCmd")->text();
    // The text href=" is six characters long, so a target starts at at + 6 and runs to the next
    // quote. With a match at 10 and the closing quote at 21, the target starts at 16 and is 21 -
    // 10 - 6 = 5 characters long. Searching on from at + 1 finds the next link, and -1 ends the
    // loop.
    for (int at = links.indexOf("href=\""); at >= 0; at = links.indexOf("href=\"", at + 1))
      commands << links.mid(at + 6, links.indexOf('"', at + 6) - at - 6);
    EXPECT_EQ(commands, c.commands);
  }
}

// Follows four jobs in different states through the list, the dashboard and a change of sort
// order.
TEST_F(ProductionPage, JobListShowsProgressMessagesAndKeepsTheCurrentJob) {
  ProductionJob* running = addJob("Tile_A", JobStatus::Pending);
  ProductionJob* failed = addJob("Tile_B", JobStatus::Pending);
  ProductionJob* outdated = addJob("Tile_C", JobStatus::Completed);
  addJob("Tile_D", JobStatus::Pending);
  outdated->setObsolete(true);
  KVT::Feedback runningFeedback;
  KVT::setFeedbackRunning(runningFeedback, 45, "Matching photos pairwise...");
  writeFeedback(*running, runningFeedback);
  KVT::Feedback failedFeedback;
  // The angle brackets check that a worker's message reaches the table as it is, neither escaped
  // nor taken as markup.
  KVT::makeFailureFeedback(failedFeedback, "Not enough <memory>");
  writeFeedback(*failed, failedFeedback);
  // Both jobs were added as Pending, so these states can only come from the feedback files. The
  // texts checked below depend on them.
  ASSERT_EQ(running->status(), JobStatus::Running);
  ASSERT_EQ(failed->status(), JobStatus::Failed);

  show();
  EXPECT_EQ(w<QPushButton>("production_ppbViewJobs")->text(), "More details");
  QTest::mouseClick(w<QPushButton>("production_ppbViewJobs"), Qt::LeftButton);
  EXPECT_EQ(w<QPushButton>("production_ppbViewJobs")->text(), "Fewer details");
  // Fatal on purpose: with fewer rows, the item() calls below would return null and be
  // dereferenced.
  ASSERT_EQ(jobs().rowCount(), 4);
  // Sorted on the job name, descending.
  EXPECT_EQ(jobs().item(0, 0)->text(), "Tile_D");
  // Beside the percentage, the step the worker reports; the dashboard says it too.
  EXPECT_EQ(jobs().item(rowOf("Tile_A"), 2)->text(), "Running (45%): Matching photos pairwise...");
  // The percentage and step come from the one running job; the pending and failed ones are not
  // listed here.
  EXPECT_EQ(w<QLabel>("production_plblProcess")->text(),
            "The production is running.\nTile_A (45%): Matching photos pairwise...");
  EXPECT_EQ(jobs().item(rowOf("Tile_A"), 2)->foreground().color(), itemColor(JobStatus::Running));
  EXPECT_EQ(jobs().item(rowOf("Tile_B"), 2)->text(), "Failed: Not enough <memory>");
  EXPECT_EQ(jobs().item(rowOf("Tile_C"), 2)->text(), "Completed (update required)");
  EXPECT_EQ(jobs().item(rowOf("Tile_C"), 1)->text(), "TileProduction");
  // The mean over all jobs: (45 + 0 + 100 + 0) / 4.
  EXPECT_EQ(w<QProgressBar>("production_pProcessProgressBar")->value(), 36);
  saveScreenshot(window.get(), "job list");

  // The current cell follows its job through a new sort order.
  w<QTableView>("production_pTableViewJobs")->setCurrentIndex(jobs().index(rowOf("Tile_C"), 1));
  // A header receives its mouse events on its viewport, so the click goes there, 10 pixels inside
  // the left edge of the first section. That column is already sorted descending, so the click
  // flips it to ascending and Tile_A comes to the top.
  QTest::mouseClick(w<QTableView>("production_pTableViewJobs")->horizontalHeader()->viewport(),
                    Qt::LeftButton, {},
                    QPoint(w<QTableView>("production_pTableViewJobs")
                                   ->horizontalHeader()
                                   ->sectionViewportPosition(0) +
                               10,
                           5));
  // A refresh must keep both the new order and the selected job, so the checks come after it.
  page().updateStatus();
  EXPECT_EQ(jobs().item(0, 0)->text(), "Tile_A");
  // Read only now, since the row number from before the sort would point to a different job.
  const QModelIndex current = w<QTableView>("production_pTableViewJobs")->currentIndex();
  EXPECT_EQ(jobs().item(current.row(), 0)->text(), "Tile_C");
  EXPECT_EQ(current.column(), 1);

  // A production is shown again with its job list hidden.
  show();
  EXPECT_FALSE(w<QPushButton>("production_ppbViewJobs")->isChecked());
  EXPECT_EQ(w<QStackedWidget>("production_pStackedWidgetTiles")->currentWidget(), w("pageEmpty"));
}

// Ordered by the progress of their status and by their dates, not by the texts that show them.
TEST_F(ProductionPage, ProgressAndDatesSortAsValues) {
  const struct {
    const char* job;
    int progress;
    const char* submitted;
  } jobs_[] = {{"Tile_A", 45, "2026-12-10 08:00:00"},
               {"Tile_B", 5, "2027-01-01 08:00:00"},
               {"Tile_C", 100, "2026-12-09 08:00:00"}};
  for (const auto& j : jobs_) {
    ProductionJob* job = addJob(j.job, JobStatus::Pending);
    KVT::Feedback running;
    KVT::setFeedbackRunning(running, j.progress, "");
    // The job is Pending until this call, which makes it Running with its own percentage.
    writeFeedback(*job, running);
    job->setLastSubmittedDateTime(boost::posix_time::time_from_string(j.submitted));
  }
  show();
  QTest::mouseClick(w<QPushButton>("production_ppbViewJobs"), Qt::LeftButton);
  QTableView* table = w<QTableView>("production_pTableViewJobs");
  // Reads the model anew at each call, so one helper serves both sort orders.
  const auto order = [&] {
    QStringList names;
    for (int row = 0; row < jobs().rowCount(); ++row) names << jobs().item(row, 0)->text();
    return names;
  };
  // Column 2 holds the status. The refresh that follows shows that the order survives an update of
  // the rows.
  table->sortByColumn(2, Qt::AscendingOrder);
  page().updateStatus();
  EXPECT_EQ(order(), QStringList({"Tile_B", "Tile_A", "Tile_C"}));
  // Column 4 holds the submission date: 9 December, 10 December, then 1 January of the next year.
  table->sortByColumn(4, Qt::AscendingOrder);
  page().updateStatus();
  EXPECT_EQ(order(), QStringList({"Tile_C", "Tile_A", "Tile_B"}));
}

// Opens the menu on three jobs, one failed, one running and one never submitted, and records which
// actions are enabled.
TEST_F(ProductionPage, ContextMenuOffersWhatTheJobAllows) {
  // The menu reads the jobs' feedback files first.
  KVT::Feedback failed;
  KVT::makeFailureFeedback(failed, "Out of memory");
  writeFeedback(*addJob("Tile_F", JobStatus::Pending), failed);
  KVT::Feedback running;
  KVT::setFeedbackRunning(running, 10, "");
  writeFeedback(*addJob("Tile_R", JobStatus::Pending), running);
  addJob("Tile_N", JobStatus::NotSubmitted);
  show();
  // Checking the button unfolds the list just as a click does; the cell positions used below need
  // the table laid out.
  w<QPushButton>("production_ppbViewJobs")->setChecked(true);
  const QString actions[] = {"Open output directory...", "Resubmit job processing",
                             "Submit job update", "Cancel job processing"};
  struct Case {
    const char* job;
    std::vector<bool> enabled;
  };
  const Case cases[] = {{"Tile_F", {false, true, false, false}},
                        {"Tile_R", {false, false, false, true}},
                        {"Tile_N", {false, true, false, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    QTableView* table = w<QTableView>("production_pTableViewJobs");
    // Looked up for each job, since it is the position, not a selection, that tells the page which
    // job is meant.
    const QPoint at = table->visualRect(jobs().index(rowOf(c.job), 0)).center();
    std::vector<bool> seen;
    // The timer must be started before the menu opens, because the call below returns only when
    // the menu is closed; the lambda runs meanwhile in the menu's own event loop. That is also why
    // capturing the locals by reference works.
    QTimer::singleShot(200, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_TRUE(menu);
      // The outer loop goes over the expected texts, so the flags line up with the case whatever
      // the order in the menu. An action that is absent leaves the vector shorter than four, and
      // the comparison fails.
      for (const QString& text : actions)
        for (QAction* action : menu->actions())
          if (action->text() == text) seen.push_back(action->isEnabled());
      saveScreenshot(menu, QString("menu ") + c.job);
      // Lets the context menu call return; without it the test would hang here.
      menu->close();
    });
    page().treeViewModelJobContextMenu(at);
    EXPECT_EQ(seen, c.enabled);
    // The row clicked became the current one.
    EXPECT_EQ(jobs().item(table->currentIndex().row(), 0)->text(), c.job);
  }
}

// Exports the same log three times: to a new file, onto a read-only file and onto the log itself.
// The last two must fail with a message and leave the existing content alone.
TEST_F(ProductionPage, LogExportCopiesAndNeverLosesTheTarget) {
  // Slashes and dots in the name would lead out of the project's folder if they went unchanged
  // into the proposed file name.
  production->setName("a/../b");
  ProductionJob* job = addJob("Tile_L", JobStatus::Failed);
  const fs::path log = job->logFilePath();
  fs::create_directories(log.parent_path());
  {
    // The inner block closes the file, so its content is on disk before the export reads it.
    QFile file(QString::fromStdString(log.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("line 1\nline 2\n");
  }
  show();
  w<QPushButton>("production_ppbViewJobs")->setChecked(true);
  // The export works on the current row of the table, so one has to be selected first.
  w<QTableView>("production_pTableViewJobs")->setCurrentIndex(jobs().index(0, 0));
  const QString target = QString::fromStdString((root / "exported.log").string());

  {
    ModalDialogDriver driver;
    QString proposal;
    // The proposed name is only noted here and examined after the export, once the answer has
    // replaced it with the target.
    driver.expect("file dialog", [&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_TRUE(files);
      EXPECT_EQ(files->windowTitle(), "Choose log file name");
      proposal = files->selectedFiles().value(0);
      lvx::testing::fillFileDialog(files, target);
      QMetaObject::invokeMethod(files, "accept");
    });
    // Second in line: this dialog follows a successful copy, so the two answers are registered in
    // the order in which the dialogs appear.
    driver.expect("file created", [](QWidget* dialog) {
      EXPECT_TRUE(qobject_cast<Dlg_fileCreated*>(dialog));
      saveScreenshot(dialog, "log exported");
      dialog->close();
    });
    page().exportCurrentJobLogFile();
    // Zero means that every expected dialog really came up; without this check, an export that
    // opened none would pass.
    EXPECT_EQ(driver.pending(), 0);
    // The name stays a plain file name in the project's folder.
    EXPECT_EQ(QFileInfo(proposal).absolutePath(), QString::fromStdString(root.string()));
    EXPECT_FALSE(QFileInfo(proposal).fileName().contains('/'));
    EXPECT_TRUE(QFileInfo(proposal).fileName().endsWith(" - Tile_L.log"));
  }
  QFile exported(target);
  ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
  EXPECT_EQ(exported.readAll(), "line 1\nline 2\n");
  exported.close();

  // A read-only target stays as it was.
  const QString locked = QString::fromStdString((root / "locked.log").string());
  {
    QFile file(locked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
  }
  // Set after the content is written, since opening the file for writing would fail afterwards.
  QFile::setPermissions(locked, QFileDevice::ReadOwner);
  {
    ModalDialogDriver driver;
    replaceWith(driver, locked);
    driver.expectMessageBox("Error", "Failed to overwrite log file.", "OK");
    page().exportCurrentJobLogFile();
    EXPECT_EQ(driver.pending(), 0);
  }
  QFile old(locked);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "old");
  // A wait cursor left over from the failed export would still be on the override stack.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The job's own log is never its own target.
  {
    ModalDialogDriver driver;
    replaceWith(driver, QString::fromStdString(log.string()));
    driver.expectMessageBox("Error", "Failed to overwrite log file.", "OK");
    page().exportCurrentJobLogFile();
    EXPECT_EQ(driver.pending(), 0);
  }
  // Copying a file onto itself could empty it before it is read, so the full content is compared
  // again.
  QFile own(QString::fromStdString(log.string()));
  ASSERT_TRUE(own.open(QIODevice::ReadOnly));
  EXPECT_EQ(own.readAll(), "line 1\nline 2\n");
}

// A copy that meets a full disk keeps the file it would have replaced, and leaves no part behind.
TEST_F(ProductionPage, LogExportOntoAFullDiskKeepsTheOldTarget) {
  ProductionJob* job = addJob("Tile_D", JobStatus::Failed);
  const fs::path log = job->logFilePath();
  fs::create_directories(log.parent_path());
  {
    QFile file(QString::fromStdString(log.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(20000, 'x'));
  }
  const fs::path disk = root / "disk";
  fs::create_directories(disk);
  // Constructed before the target is written, so that the target lies on the mounted file system,
  // and kept until the end of the test, as the checks below read from it.
  const lvx::testing::FullDiskOnThisThread full(disk);
  // Mounting depends on what the machine permits, so the test is skipped there rather than failed.
  if (!full.mounted()) GTEST_SKIP() << "no file system can be mounted here";
  const QString target = QString::fromStdString((disk / "exported.log").string());
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("old"), 3);
  }
  show();
  w<QPushButton>("production_ppbViewJobs")->setChecked(true);
  w<QTableView>("production_pTableViewJobs")->setCurrentIndex(jobs().index(0, 0));
  {
    ModalDialogDriver driver;
    replaceWith(driver, target);
    // A different text from the one for a read-only target: here the copy itself breaks off.
    driver.expectMessageBox("Error", "Failed to export log file.", "OK");
    page().exportCurrentJobLogFile();
    EXPECT_EQ(driver.pending(), 0);
  }
  QFile old(target);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "old");
  // Any partly written helper file left beside the target would show up as a second entry.
  EXPECT_EQ(QDir(QString::fromStdString(disk.string())).entryList(QDir::Files),
            QStringList{"exported.log"});
}

// A job action that fails says so in its own words, and the wait cursor is gone by then.
TEST_F(ProductionPage, FailedJobActionsSayWhatFailedWithoutTheWaitCursor) {
  KVT::Feedback failed;
  KVT::makeFailureFeedback(failed, "Out of memory");
  writeFeedback(*addJob("Tile_F", JobStatus::Pending), failed);
  addJob("Tile_N", JobStatus::NotSubmitted);
  // The project has its file; its queue is a file, which no submission reaches.
  production->project()->setHasFile(true);
  const fs::path blocked = root / "blocked";
  // The temporary stream closes at the end of the statement, so the file exists before the queue
  // path refers to it.
  std::ofstream(blocked) << "not a folder";
  production->project()->setJobQueuePath(blocked);
  show();
  QTest::mouseClick(w<QPushButton>("production_ppbViewJobs"), Qt::LeftButton);
  struct Case {
    QString job;
    void (ProductionUi::*action)();
    QString title, text;
  };
  // The states decide the pairing: the failed job can be resubmitted, the one never submitted can
  // only be submitted.
  const Case cases[] = {
      {"Tile_F", &ProductionUi::resubmitCurrentJobProcessing, "Submission failed",
       "Failed to resubmit job processing."},
      {"Tile_N", &ProductionUi::submitCurrentJobProcessing, "Submission failed",
       "Failed to submit job processing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    w<QTableView>("production_pTableViewJobs")->setCurrentIndex(jobs().index(rowOf(c.job), 0));
    ModalDialogDriver driver;
    driver.expect("failure", [&c](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box);
      // Checked inside the answer, while the box is on screen, since a cursor restored only after
      // the box closed would pass the later check.
      EXPECT_EQ(QApplication::overrideCursor(), nullptr);
      EXPECT_EQ(box->windowTitle(), c.title);
      EXPECT_EQ(box->text(), c.text);
      box->button(QMessageBox::Ok)->click();
    });
    (page().*c.action)();
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

// Where the separate viewer program is absent, the scene-graph library's viewer opens the model,
// finding the suite's model plug-in in the installation.
TEST_F(ProductionPage, OpenWithViewerStartsTheStandInWithoutTheViewerProgram) {
  ProductionJob* job = addJob("Tile_1", JobStatus::Completed);
  show();
  lvx::testing::SceneGraphViewerRecorder recorder(root / "stand-in");
  const QString links = w<QLabel>("production_plblProcessCmd")->text();
  ASSERT_TRUE(links.contains("CMD_OPEN_WITH_VIEWER")) << links.toStdString();
  emit w<QLabel>("production_plblProcessCmd")->linkActivated("CMD_OPEN_WITH_VIEWER");
  const QStringList lines = recorder.lines();
  // Fatal because the lines are indexed up to 6 below. Entries 2 to 5, which follow "--window",
  // are not compared.
  ASSERT_EQ(lines.size(), 7) << lines.join(' ').toStdString();
  // The path has to be absolute, and the ".unlit" suffix is appended to the whole file name,
  // extension included.
  EXPECT_EQ(lines[0], QString::fromStdString(fs::absolute(job->outputPath()).string()) + ".unlit");
  EXPECT_EQ(lines[1], "--window");
  EXPECT_EQ(lines[6], "OSG_LIBRARY_PATH=" +
                          QString::fromStdString(lvx::testing::guiInstallDirectory().string()));
}

// Both failures end in a message box and not in silence; the unknown command keeps its angle
// brackets as text.
TEST_F(ProductionPage, CommandsReportUnknownLinksAndAMissingViewer) {
  addJob("Tile_1", JobStatus::Completed);
  show();
  ModalDialogDriver driver;
  driver.expectMessageBox("Application error", "Unknown command CMD_<b>", "OK");
  page().processCmd("CMD_<b>");
  {
    // The viewer is absent only while this object lives, so the command has to run inside the
    // block.
    const lvx::testing::NoViewerProgram none(root / "empty");
    driver.expectMessageBox("Error", "Failed to start Lumivox Viewer application.", "OK");
    page().processCmd("CMD_OPEN_WITH_VIEWER");
  }
  EXPECT_EQ(driver.pending(), 0);
}

// Sends the same command for three destinations: an existing folder, a web address and a missing
// folder.
TEST_F(ProductionPage, TheOutputLinkOpensTheFolderOrTheStoresAddress) {
  addJob("Tile_1", JobStatus::Completed);
  lvx::testing::DesktopRecorder recorder;
  // Declared after the recorder, so it is destroyed first and the handler never outlives the
  // object it records into.
  ScopedDesktopHandler recording(recorder.handler());
  fs::create_directories(root / "out");
  show();
  page().processCmd("CMD_OPEN_OUTPUT_FOLDER");
  production->setDestination("http://127.0.0.1:5984/layer");
  show();
  page().processCmd("CMD_OPEN_OUTPUT_FOLDER");
  // A folder that is not there: the window says so.
  production->setDestination((root / "missing").string());
  show();
  ModalDialogDriver driver;
  driver.expectMessageBox("Open failed", "Failed to open directory.", "OK");
  page().processCmd("CMD_OPEN_OUTPUT_FOLDER");
  EXPECT_EQ(driver.pending(), 0);
  // Exactly two calls: the missing folder ended in the message box and never reached the desktop
  // handler.
  EXPECT_EQ(recorder.calls(), (std::vector<lvx::testing::DesktopCall>{
                                  {"open", QString::fromStdString((root / "out").string())},
                                  {"openWebPage", "http://127.0.0.1:5984/layer"}}));
}

TEST_F(ProductionPage, PublishingRunsTheSketchfabDialogForASingleObjJob) {
  addJob("Tile_1", JobStatus::Completed);
  show();
  ModalDialogDriver driver;
  driver.expect("publishing", [](QWidget* dialog) {
    EXPECT_TRUE(qobject_cast<Dlg_sketchfab*>(dialog));
    saveScreenshot(dialog, "publish");
    dialog->close();
  });
  page().processCmd("CMD_PUBLISH_TO_SKETCHFAB");
  EXPECT_EQ(driver.pending(), 0);

  // Two jobs: nothing to publish.
  addJob("Tile_2", JobStatus::Completed);
  // Called directly, because the link is not offered for two jobs; the method has to refuse by
  // itself.
  page().publishToSketchfab();
  // The driver still counts only the dialog from the first part, so the second call opened none.
  EXPECT_TRUE(driver.seen().size() == 1);
}

// Feeds markup, a line break and an unknown format through the header and the properties.
TEST_F(ProductionPage, NamesAndValuesStayTextInTheProperties) {
  production->setName("<b>bold</b>");
  production->setDescription("First line\nsecond line");
  show();
  EXPECT_EQ(w<QLabel>("production_plblHeaderTitle")->text(), "Production - <b>bold</b>");
  // The text alone would not settle it: a label that detects rich text returns the same string but
  // draws it bold.
  EXPECT_EQ(w<QLabel>("production_plblHeaderTitle")->textFormat(), Qt::PlainText);
  // The label is limited to the first line, with dots for the rest; the tool tip carries the full
  // text.
  EXPECT_EQ(w<QLabel>("production_plblDescription")->text(), "First line... ");
  EXPECT_EQ(w<QLabel>("production_plblDescription")->toolTip(), "First line\nsecond line");
  const QString properties = w<QTextEdit>("production_pTextEditProperties")->toPlainText();
  EXPECT_TRUE(properties.contains("Production ID: Production_1")) << properties.toStdString();
  EXPECT_TRUE(properties.contains("Format: OBJ")) << properties.toStdString();
  EXPECT_TRUE(
      properties.contains("Destination: " + QString::fromStdString((root / "out").string())))
      << properties.toStdString();

  // With no known format to describe, the label falls back to the raw driver name, and the
  // properties say that it is unknown. No job was added, hence the count of 0.
  production->setDriverName("NoSuchFormat");
  show();
  EXPECT_TRUE(w<QTextEdit>("production_pTextEditProperties")
                  ->toPlainText()
                  .contains("Unknown production format"));
  EXPECT_EQ(w<QLabel>("production_plblPropertiesCol1")->text(), "Format: NoSuchFormat\n0 job(s)");
}

// Calls autoUpdateStatus() directly instead of waiting a second for the timer, so the result does
// not depend on timing.
TEST_F(ProductionPage, TicksWaitWhileTheWindowIsLocked) {
  ProductionJob* job = addJob("Tile_1", JobStatus::Pending);
  show();
  EXPECT_TRUE(page().refreshTimer()->isActive());
  EXPECT_EQ(page().refreshTimer()->interval(), 1000);
  window->lockAutoUpdate();
  // Changes the job behind the page's back; the label should go on saying "Pending..." until an
  // update gets through.
  job->setStatus(JobStatus::Completed);
  page().autoUpdateStatus();
  EXPECT_EQ(w<QLabel>("production_plblProcessMainInstruction")->text(), "Pending...");
  window->unlockAutoUpdate();
  // Unlocking alone is not relied on to refresh; the next tick picks up the change made meanwhile.
  page().autoUpdateStatus();
  EXPECT_EQ(w<QLabel>("production_plblProcessMainInstruction")->text(), "Completed");
  // Showing another item makes the page let go of its production and stop its timer, so no tick
  // works on an item that is no longer displayed.
  window->showProjectItem(reconstruction);
  EXPECT_FALSE(page().refreshTimer()->isActive());
  EXPECT_EQ(page().production(), nullptr);
  page().updateStatus();  // without a production: nothing
}

}  // namespace
}  // namespace lvx::master
