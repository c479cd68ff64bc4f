// The whole road of a production in the desktop program: the wizard defines it on a reconstruction
// of the herz-jesus photos, it is submitted, the local engine runs its jobs with a scripted worker
// in place of the reconstruction worker, and the production page follows them to the end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <signal.h>

#include "core/child_process.h"
#include "jobs/engine_lock.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/job_queue_testing.h"
#include "jobs/local_engine_controller.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/tiling_settings.h"
#include "master/pages/production/production_definition_dialog.h"
#include "master/pages/production/production_ui.h"
#include "master/pages/reconstruction/productions_list.h"
#include "master/pages/reconstruction/reconstruction_ui.h"
#include "master/pages/reconstruction/tile_tools_testing.h"
#include "master/shell/block_at_testing.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/local_engine_start.h"
#include "master/toolkit/log_files.h"
#include "testing/capture.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/scoped_variable.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;
using MasterKernel::JobStatus;
using MasterKernel::Production;

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProductionRun : public testing::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    survey = lvx::testing::HerzJesusProject::make(true);
    if (!survey) GTEST_SKIP() << "the herz-jesus photos are not there";
    // The install's reconstruction worker is the scripted one.
    const fs::path worker = lvx::testing::guiInstallDirectory() / "bin" / "LVXReconstruction";
    fs::remove(worker);
    fs::create_symlink(TEST_WORKER, worker);

    MasterKernel::Block* block = survey->prepared->block;
    lvx::testing::capture([&] {
      auto* recons =
          block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
      EXPECT_TRUE(recons->setSrs("EPSG:32632"));
      MasterKernel::TilingSettings tiling = recons->tiling();
      tiling.mode = MasterKernel::TilingMode::RegularPlanarGrid;
      tiling.tileSize = 8;
      recons->setTiling(tiling);
      recons->updateLayout();
    });
    // The project's jobs go to the local queue, which the local engine serves.
    const auto local = KVT::localJobQueueDirectory({});
    ASSERT_TRUE(local);
    survey->prepared->project.setJobQueuePath(*local);
    ASSERT_TRUE(survey->prepared->project.save().ok());
    // The prepared project keeps its file locked: the window opens a copy of the file beside it,
    // which shares its folders.
    const fs::path saved = survey->prepared->project.filePath();
    const fs::path path = saved.parent_path() / "Survey.lvp";
    fs::copy_file(saved, path);
    showWindow({1200, 850});
    if (HasFatalFailure()) return;
    {
      ModalDialogDriver unexpected;  // any box the opening shows fails the test
      window->openProject(QString::fromStdString(path.string()));
    }
    ASSERT_TRUE(window->currentProject());
    reconstruction = window->currentProject()->blocks()[0]->reconstructions()[0];
  }
  void TearDown() override {
    setLocalEngineStarter({});
    MasterKernel::LocalEngineController::process().waitForEngine();
    MainWindowTest::TearDown();
  }

  // "Submit new production..." on the reconstruction page, every page of the wizard as it comes.
  void submitThroughTheWizard() {
    window->showProjectItem(reconstruction);
    ModalDialogDriver driver;
    driver.expect("wizard", [](QWidget* dialog) {
      ASSERT_TRUE(qobject_cast<Dlg_productionDefinition*>(dialog));
      auto* next = dialog->findChild<QPushButton*>("ppbNext");
      while (next->isEnabled()) QTest::mouseClick(next, Qt::LeftButton);
      QTest::mouseClick(dialog->findChild<QPushButton*>("ppbOk"), Qt::LeftButton);
    });
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbNewProduction"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilAnswered());
    ASSERT_EQ(reconstruction->productions().size(), 1u);
  }
  QString title() { return w<QLabel>("production_plblProcessMainInstruction")->text(); }
  bool waitForTitle(const QString& text, int seconds) {
    return QTest::qWaitFor([&] { return title() == text; }, seconds * 1000);
  }
  QStandardItemModel& jobs() { return *window->productionPage()->jobModel(); }
  int rowOf(const std::string& name) {
    for (int row = 0; row < jobs().rowCount(); ++row)
      if (jobs().item(row, 0)->text() == QString::fromStdString(name)) return row;
    return -1;
  }
  QString jobStatusText(const std::string& name) {
    const int row = rowOf(name);
    return row < 0 ? QString() : jobs().item(row, 2)->text();
  }
  // Right-clicks the job's row and chooses the entry of its menu, once the menu shows.
  void chooseFromJobMenu(const std::string& job, const QString& entry) {
    QTableView* table = w<QTableView>("production_pTableViewJobs");
    const int row = rowOf(job);
    ASSERT_GE(row, 0) << job;
    const QPoint at = table->visualRect(jobs().index(row, 0)).center();
    bool chosen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      poll.stop();
      for (QAction* action : menu->actions())
        if (action->text() == entry && action->isEnabled()) {
          chosen = true;
          menu->close();
          action->trigger();
          return;
        }
      menu->close();
    });
    poll.start(20);
    window->productionPage()->treeViewModelJobContextMenu(at);
    EXPECT_TRUE(chosen) << entry.toStdString() << " for " << job;
  }

  std::unique_ptr<lvx::testing::HerzJesusProject> survey;
  MasterKernel::Reconstruction* reconstruction = nullptr;
};

TEST_F(ProductionRun, FromTheWizardToCompletedJobs) {
  ASSERT_GE(reconstruction->tileCount(), 3);
  const fs::path scratch = folders().root;
  lvx::testing::ViewerStandIn viewer(scratch / "viewer");

  // The engine's start is held back at first.
  int held = 0;
  setLocalEngineStarter([&](const std::string&) {
    ++held;
    return false;
  });

  // "Submit new production..." on the reconstruction page, through every page of the wizard.
  window->showProjectItem(reconstruction);
  ModalDialogDriver driver;
  driver.expect("wizard", [](QWidget* dialog) {
    auto* wizard = qobject_cast<Dlg_productionDefinition*>(dialog);
    ASSERT_TRUE(wizard);
    auto* name = wizard->findChild<QLineEdit*>("pleName");
    auto* next = wizard->findChild<QPushButton*>("ppbNext");
    auto* pages = wizard->findChild<QListWidget*>("pwListCategories");
    name->clear();
    QTest::keyClicks(name, "Facade");
    saveScreenshot(wizard, "wizard name");
    while (next->isEnabled()) {
      QTest::mouseClick(next, Qt::LeftButton);
      saveScreenshot(wizard, "wizard " + pages->currentItem()->text().replace('/', ' '));
    }
    QTest::mouseClick(wizard->findChild<QPushButton*>("ppbOk"), Qt::LeftButton);
  });
  QTest::mouseClick(w<QPushButton>("reconstruction_ppbNewProduction"), Qt::LeftButton);
  ASSERT_TRUE(driver.waitUntilAnswered());
  ASSERT_EQ(reconstruction->productions().size(), 1u);
  Production* production = reconstruction->productions().front();
  EXPECT_EQ(held, 1);
  EXPECT_EQ(window->shownItem(), reconstruction);
  EXPECT_EQ(window->currentItem(), production);
  EXPECT_EQ(production->driverName(), "LVX");
  // Its row of the list is the current one, which the delete button acts on.
  ProductionsList& list = *window->reconstructionPage()->productionsList();
  EXPECT_EQ(list.productionAt(list.view()->currentIndex()), production);
  EXPECT_TRUE(list.view()->selectionModel()->isRowSelected(list.view()->currentIndex().row(), {}));
  EXPECT_TRUE(w("reconstruction_pFrameDeleteProduction")->isEnabled());
  const auto& all = production->jobs();
  ASSERT_EQ(static_cast<int>(all.size()), reconstruction->tileCount());
  EXPECT_EQ(production->destination(),
            (window->currentProject()->productionsDirectory() / "Facade").string());

  // Pending, and nothing runs the jobs: the list's row says so.
  const auto rowStatus = [&] {
    return list.model()->rowCount() == 1 ? list.model()->item(0, 2)->text() : QString();
  };
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return rowStatus() == "Pending. Warning: No engine listening to the job queue."; },
      10000))
      << rowStatus().toStdString();
  saveScreenshot(window.get(), "productions list pending");

  // A double click on the row opens the production's page.
  QTableView* rows = list.view();
  const QPoint row = rows->visualRect(list.model()->index(0, 0)).center();
  // The press of a double click's first click makes the row the one double-clicked.
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, row);
  QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, row);
  ASSERT_EQ(window->shownItem(), production);
  EXPECT_TRUE(waitForTitle("Pending...", 10));
  EXPECT_TRUE(w<QLabel>("production_plblProcessReport")
                  ->text()
                  .contains("There is no engine currently listening to the job queue."));
  EXPECT_TRUE(w<QLabel>("production_plblProcessCmd")->text().contains("Monitor job queue"));
  saveScreenshot(window.get(), "pending");

  // The workers: 10 %, then 45 % until the test lets them go; the job whose folder holds "fail"
  // fails, the one whose folder lacks "release" waits until it is cancelled.
  writeFile(scratch / "script",
            "on-interrupt exit\n"
            "send Running 10\n"
            "send Running 45 Exporting\n"
            "wait-for " +
                (scratch / "go").string() +
                "\n"
                "exit-if-exists fail 1\n"
                "wait-for release\n"
                "send Completed\n");
  lvx::testing::ScopedVariable script("LVX_TEST_WORKER_SCRIPT", (scratch / "script").c_str());
  MasterKernel::ProductionJob& failing = *all[1];
  MasterKernel::ProductionJob& waiting = *all.back();
  for (const auto& job : all) {
    fs::create_directories(job->directory());
    if (job.get() != &waiting) writeFile(job->directory() / "release", "");
  }
  writeFile(failing.directory() / "fail", "");

  // The submission's start of the engine, now let through.
  setLocalEngineStarter({});
  EXPECT_EQ(startLocalEngineAfterSubmission(*window->currentProject()), EngineStart::Started);
  EXPECT_TRUE(waitForTitle("Running...", 60));
  QTest::mouseClick(w<QPushButton>("production_ppbViewJobs"), Qt::LeftButton);
  const std::string first = all.front()->name();
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return jobStatusText(first) == "Running (45%): Exporting"; }, 30000));
  EXPECT_EQ(jobs().item(rowOf(first), 2)->foreground().color(), QColor("#0000FF"));
  // The true mean: 45 over all jobs.
  EXPECT_EQ(w<QProgressBar>("production_pProcessProgressBar")->value(),
            static_cast<int>(45.0 / static_cast<double>(all.size())));
  // A second start while the engine runs starts nothing.
  EXPECT_EQ(startLocalEngineAfterSubmission(*window->currentProject()),
            EngineStart::EngineListening);
  saveScreenshot(window.get(), "running");

  writeFile(scratch / "go", "");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return jobStatusText(failing.name()).startsWith("Failed") &&
               jobStatusText(waiting.name()) == "Running (45%): Exporting";
      },
      60000));
  // The engine's own words for a worker that ended with an error.
  EXPECT_EQ(jobStatusText(failing.name()), "Failed: The job failed.");
  EXPECT_EQ(jobs().item(rowOf(failing.name()), 2)->foreground().color(), QColor("#FF0000"));
  saveScreenshot(window.get(), "one failed, one held");

  // The failed job's log, exported from its menu, is a copy of the log.
  const fs::path exported = scratch / "exported.log";
  driver.expect("log file name", [&](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_TRUE(files);
    EXPECT_EQ(QFileInfo(files->selectedFiles().value(0)).fileName().toStdString(),
              "Facade - " + failing.name() + ".log");
    lvx::testing::fillFileDialog(files, QString::fromStdString(exported.string()));
    QMetaObject::invokeMethod(files, "accept");
  });
  driver.expect("file created", [](QWidget* dialog) {
    EXPECT_TRUE(qobject_cast<Dlg_fileCreated*>(dialog));
    dialog->close();
  });
  chooseFromJobMenu(failing.name(), "Export log file for technical support...");
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(readFile(exported), readFile(failing.logFilePath()));
  EXPECT_FALSE(readFile(exported).empty());

  // The held job is cancelled from its menu.
  chooseFromJobMenu(waiting.name(), "Cancel job processing");
  EXPECT_TRUE(waitForTitle("Failed", 60));
  EXPECT_TRUE(QTest::qWaitFor([&] { return jobStatusText(waiting.name()).startsWith("Cancelled"); },
                              30000));
  saveScreenshot(window.get(), "failed");
  MasterKernel::LocalEngineController::process().waitForEngine();

  // Resubmitted, the cancelled job from its menu and the failed one with the production, they
  // complete.
  writeFile(waiting.directory() / "release", "");
  chooseFromJobMenu(waiting.name(), "Resubmit job processing");
  EXPECT_TRUE(QTest::qWaitFor([&] { return jobStatusText(waiting.name()) == "Completed"; }, 60000))
      << jobStatusText(waiting.name()).toStdString();
  fs::remove(failing.directory() / "fail");
  QTest::mouseClick(w<QPushButton>("production_ppbResubmitProduction"), Qt::LeftButton);
  EXPECT_TRUE(waitForTitle("Completed", 90));
  saveScreenshot(window.get(), "completed");
  for (const auto& job : all) EXPECT_EQ(job->status(), JobStatus::Completed) << job->name();

  // The viewer opens the production's scene.
  const QString links = w<QLabel>("production_plblProcessCmd")->text();
  ASSERT_TRUE(links.contains("CMD_OPEN_WITH_VIEWER")) << links.toStdString();
  emit w<QLabel>("production_plblProcessCmd")->linkActivated("CMD_OPEN_WITH_VIEWER");
  const QStringList arguments = viewer.arguments();
  ASSERT_EQ(arguments.size(), 1) << arguments.join(' ').toStdString();
  EXPECT_TRUE(arguments[0].endsWith(".lvx")) << arguments[0].toStdString();
  EXPECT_EQ(arguments[0].toStdString(), production->sceneFilePath().string());
  EXPECT_TRUE(fs::is_regular_file(production->sceneFilePath()));
}

// The machine's one engine already runs for another queue when the production is submitted: the
// page says so, naming that queue, and the local engine starts as soon as that one ends.
TEST_F(ProductionRun, TheMachinesEngineOfAnotherQueueIsWaitedFor) {
  const fs::path scratch = folders().root;
  const fs::path otherQueue = scratch / "other queue";
  lvx::testing::TestJobDescription held;
  held.name = "held";
  held.type = "TileProduction";
  held.itemPath = "Block_1/Reconstruction_1/Production_1/Tile_1";
  held.definition = "wait-for " + (scratch / "other done").string() + "\n";
  lvx::testing::submitTestJob(otherQueue, scratch / "other project" / "p.lvp", held);
  KVT::ChildProcess other;
  ASSERT_TRUE(other.createOutputFile(scratch / "other engine.log"));
  ASSERT_TRUE(other.start(false,
                          {(lvx::testing::guiInstallDirectory() / "bin" / "LVXEngine").string(),
                           otherQueue.string(), "--type", "TileProduction"},
                          ""));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return KVT::EngineLock::runningEngineQueue() == fs::absolute(otherQueue); }, 30000));

  writeFile(scratch / "script", "send Running 50\nsend Completed\n");
  lvx::testing::ScopedVariable script("LVX_TEST_WORKER_SCRIPT", (scratch / "script").c_str());
  ASSERT_NO_FATAL_FAILURE(submitThroughTheWizard());
  Production& production = *reconstruction->productions().front();
  window->showProjectItem(&production);
  EXPECT_TRUE(waitForTitle("Pending...", 10));
  const auto report = [&] { return w<QLabel>("production_plblProcessReport")->text(); };
  const QString expected =
      QString(
          "An engine already runs on this machine for the job queue \"%1\", and a machine "
          "runs one engine at a time. The local engine starts as soon as that one ends.")
          .arg(QString::fromStdString(fs::absolute(otherQueue).string()))
          .toHtmlEscaped();
  EXPECT_TRUE(QTest::qWaitFor([&] { return report().contains(expected); }, 10000))
      << report().toStdString();
  EXPECT_FALSE(report().contains("There is no engine currently listening"));
  EXPECT_TRUE(MasterKernel::LocalEngineController::process().waitingForMachineEngine());
  saveScreenshot(window.get(), "waiting for the machine's engine");

  // The other engine's job ends, and with it that engine: the local one takes the production.
  writeFile(scratch / "other done", "");
  const auto ended = other.waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 0) << readFile(scratch / "other engine.log");
  EXPECT_TRUE(waitForTitle("Completed", 120)) << title().toStdString();
  for (const auto& job : production.jobs()) EXPECT_EQ(job->status(), JobStatus::Completed);
}

// The local engine killed while the production runs: its waiting jobs fail with the controller's
// "Engine failure.", and resubmitted with the production, all of them, the one that ran among
// them, are completed by a new engine.
TEST_F(ProductionRun, AKilledEngineFailsItsJobsAndANewEngineCompletesThemOnResubmission) {
  ASSERT_GE(reconstruction->tileCount(), 3);
  const fs::path scratch = folders().root;
  // A worker runs until the test lets it go.
  writeFile(scratch / "script",
            "on-interrupt exit\n"
            "send Running 45\n"
            "wait-for " +
                (scratch / "go").string() +
                "\n"
                "send Completed\n");
  lvx::testing::ScopedVariable script("LVX_TEST_WORKER_SCRIPT", (scratch / "script").c_str());
  ASSERT_NO_FATAL_FAILURE(submitThroughTheWizard());
  Production& production = *reconstruction->productions().front();
  const auto& all = production.jobs();
  window->showProjectItem(&production);
  QTest::mouseClick(w<QPushButton>("production_ppbViewJobs"), Qt::LeftButton);
  const std::string first = all.front()->name();
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobStatusText(first) == "Running (45%)"; }, 60000))
      << jobStatusText(first).toStdString();

  const std::vector<pid_t> engines = testing::childEngines();
  ASSERT_EQ(engines.size(), 1u);
  ASSERT_EQ(::kill(engines.front(), SIGKILL), 0);
  MasterKernel::LocalEngineController::process().waitForEngine();
  const auto waitingJobsFailed = [&] {
    for (const auto& job : all)
      if (job->name() != first && jobStatusText(job->name()) != "Failed: Engine failure.")
        return false;
    return true;
  };
  EXPECT_TRUE(QTest::qWaitFor(waitingJobsFailed, 60000));
  // The job the engine was running stays in the queue's "Running" until an engine takes it back.
  EXPECT_EQ(jobStatusText(first), "Running (45%)");
  saveScreenshot(window.get(), "engine killed");
  EXPECT_TRUE(testing::childEngines().empty());

  writeFile(scratch / "go", "");
  auto* resubmit = w<QPushButton>("production_ppbResubmitProduction");
  ASSERT_TRUE(resubmit->isEnabled());
  QTest::mouseClick(resubmit, Qt::LeftButton);
  EXPECT_TRUE(waitForTitle("Completed", 120)) << title().toStdString();
  saveScreenshot(window.get(), "completed by a new engine");
  for (const auto& job : all) EXPECT_EQ(job->status(), JobStatus::Completed) << job->name();
}

}  // namespace
}  // namespace lvx::master
