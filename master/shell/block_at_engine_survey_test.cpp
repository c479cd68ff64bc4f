// The whole road of an aerotriangulation from the desktop: the wizard on the castle block, the
// local engine started by the submission, the real AT worker, and the tree following the job
// until the output block holds the oriented photos.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSet>

#include <csignal>

#include "jobs/local_engine_controller.h"
#include "kernel/project/at_item.h"
#include "kernel/project/photo.h"
#include "master/pages/block/at_definition_dialog.h"
#include "master/shell/block_at_testing.h"
#include "master/toolkit/gui_helpers.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;
using MasterKernel::JobStatus;
using testing::childEngines;

// Same icon: the same picture at the tree's size.
bool sameIcon(const QIcon& a, const QIcon& b) {
  return a.pixmap(16).toImage() == b.pixmap(16).toImage();
}

using BlockATEngine = testing::CastleProjectTest;

TEST_F(BlockATEngine, TheSubmittedATRunsInTheStartedEngineAndTheTreeFollowsItToTheEnd) {
  window->showProjectItem(castle);
  {
    ModalDialogDriver driver;
    driver.expect("AT wizard", [](QWidget* dialog) {
      ASSERT_TRUE(qobject_cast<Dlg_ATDefinition*>(dialog));
      auto* next = dialog->findChild<QPushButton*>("ppbNext");
      QTest::mouseClick(next, Qt::LeftButton);
      QTest::mouseClick(next, Qt::LeftButton);
      saveScreenshot(dialog, "settings page");
      QTest::mouseClick(dialog->findChild<QPushButton*>("ppbOk"), Qt::LeftButton);
    });
    pick(castle, "Submit aerotriangulation...");
    ASSERT_TRUE(driver.waitUntilAnswered());
  }
  ASSERT_EQ(project->blocks().size(), 2u);
  MasterKernel::Block* output = project->blocks().back().get();
  ASSERT_TRUE(output->at());
  MasterKernel::AT& at = *output->at();
  EXPECT_TRUE(MasterKernel::LocalEngineController::instance()) << "no engine ran: one started";
  saveScreenshot(window.get(), "submitted");

  // The tree's own refresh follows the job; the test only watches the line.
  QSet<QString> seen;
  bool shotRunning = false;
  const bool ended = QTest::qWaitFor(
      [&] {
        const JobStatus status = at.jobState().status;
        seen << jobStatusName(status);
        if (status == JobStatus::Running && !shotRunning) {
          shotRunning = true;
          saveScreenshot(window.get(), "running");
        }
        return status == JobStatus::Completed || status == JobStatus::Failed ||
               status == JobStatus::Cancelled;
      },
      1100 * 1000);
  ASSERT_TRUE(ended) << "still " << jobStatusName(at.jobState().status).toStdString();
  ASSERT_EQ(at.jobState().status, JobStatus::Completed) << at.jobMessage();
  EXPECT_TRUE(seen.contains(jobStatusName(JobStatus::Running)));
  QTest::qWait(1200);  // one more tick of the tree
  saveScreenshot(window.get(), "completed");

  std::size_t posed = 0;
  for (const auto& group : output->photogroups().list())
    for (const auto& photo : group->photos())
      if (photo->hasCompletePose() && photo->component == 1) ++posed;
  EXPECT_EQ(posed, 11u);
  EXPECT_TRUE(sameIcon(tree().lineOf(output)->icon(0), blockIcon(*output)));
  EXPECT_FALSE(sameIcon(tree().lineOf(output)->icon(0), QIcon(":/LVXMaster/at_running.png")));

  // The engine waits for more jobs until it is told to stop.
  for (pid_t engine : childEngines()) ::kill(engine, SIGTERM);
  MasterKernel::LocalEngineController::process().waitForEngine();
}

}  // namespace
}  // namespace lvx::master
