// The AT submission from the project tree: the wizard on the castle block, the job in the
// project's queue, and whether the local engine is started for it.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextDocument>

#include <fstream>

#include "jobs/local_engine_controller.h"
#include "kernel/project/at_item.h"
#include "kernel/project/photo_testing.h"
#include "master/pages/block/at_definition_dialog.h"
#include "master/shell/block_at_testing.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;
using MasterKernel::JobStatus;

// Drives the submission through the real window: a test tells a ModalDialogDriver which dialogs to
// expect, picks the menu entry on the castle block, and the driver answers while the command runs.
// The expectations must be set before the pick, and waitUntilAnswered must come before any check
// of the outcome. Results are then compared in the project's block list, the tree and shown page,
// and the queue's Pending folder. The engine controller is looked at too, and the tests that do so
// expect no instance of it. The castle fixture supplies window, project and the 11 photos, or
// skips the test when the photo sets are absent.
class BlockATSubmission : public testing::CastleProjectTest {
 protected:
  // Answers the wizard: checks its pages as the castle block makes them, then submits or
  // cancels it.
  void expectWizard(ModalDialogDriver& driver, bool submit) {
    // The answer runs later, when the dialog is open and this method has returned, so the flag is
    // captured by value. A failed ASSERT in it leaves the answer, not the test.
    driver.expect("AT wizard", [submit](QWidget* dialog) {
      auto* wizard = qobject_cast<Dlg_ATDefinition*>(dialog);
      ASSERT_TRUE(wizard);
      // Reads the stacked widget at each call, so the same lambda names the new page after each
      // click on Next.
      auto page = [wizard] {
        return wizard->findChild<QStackedWidget*>("pwStackedCategories")
            ->currentWidget()
            ->objectName();
      };
      auto* next = wizard->findChild<QPushButton*>("ppbNext");
      // The button sits on a page not shown yet; findChild reaches it because a stacked widget
      // keeps its hidden pages as children.
      auto* photos = wizard->findChild<QRadioButton*>("prbPos_rigidRegistrationFromGPSMetadata");
      // The wizard edits the AT of the output block, which already exists: the name proposed here
      // is the one the output block carries after submission.
      EXPECT_EQ(wizard->findChild<QLineEdit*>("pleName")->text(), "Castle - AT");
      EXPECT_FALSE(wizard->findChild<QListWidget*>("pwListCategories")->item(1)->flags() &
                   Qt::ItemIsEnabled)
          << "one component: grey";
      // Every page's header has the wizard's look, the first one shown too.
      for (auto* label : wizard->findChild<QWidget*>("pPageBlockName")->findChildren<QLabel*>())
        if (label->property("customStyle").toString() == "CategoryHeaderTitle") {
          // The palette gives the colour in effect on the label, and name() writes it as
          // lower-case "#rrggbb".
          EXPECT_EQ(label->palette().color(QPalette::WindowText).name(), "#003399");
          // pointSizeF is -1 for a font sized in pixels, so this also holds the header to a size
          // given in points.
          EXPECT_EQ(label->font().pointSizeF(), 12);
        }
      saveScreenshot(wizard, "name page");
      QTest::mouseClick(next, Qt::LeftButton);
      EXPECT_EQ(page(), "pPagePositioning");
      // None of the 11 castle photos has a position, so the choice is disabled and its text counts
      // 0/11.
      EXPECT_FALSE(photos->isEnabled());
      EXPECT_EQ(photos->text(), "Use photo positioning data (0/11 photos have positioning data)");
      saveScreenshot(wizard, "positioning page");
      QTest::mouseClick(next, Qt::LeftButton);
      EXPECT_EQ(page(), "pPageSettings");
      EXPECT_EQ(wizard->findChild<QComboBox*>("pcbPreset")->currentText(), "Default");
      saveScreenshot(wizard, "settings page");
      // Either button ends the wizard's exec. Only the accepted result goes on to write a job.
      QTest::mouseClick(wizard->findChild<QPushButton*>(submit ? "ppbOk" : "ppbCancel"),
                        Qt::LeftButton);
    });
  }

  // The first block that is not the castle, or null. This is enough because a test submits once;
  // the project keeps ownership.
  MasterKernel::Block* outputBlock() {
    for (const auto& block : project->blocks())
      if (block.get() != castle) return block.get();
    return nullptr;
  }

  fs::path queue() { return project->jobQueuePath(); }
};

// The command adds its output block before the wizard opens, so a cancel has to take it out again:
// the count must be back at 1, not merely never have grown.
TEST_F(BlockATSubmission, CancellingTheWizardLeavesTheBlocksAsBefore) {
  // Shown first, so that the check of the shown item can tell whether the command switched pages.
  window->showProjectItem(castle);
  ModalDialogDriver driver;
  expectWizard(driver, false);
  pick(castle, "Submit aerotriangulation...");
  ASSERT_TRUE(driver.waitUntilAnswered());
  ASSERT_EQ(project->blocks().size(), 1u);
  EXPECT_EQ(tree().topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(window->shownItem(), castle);
  EXPECT_TRUE(pendingJobs(queue()).empty());
}

TEST_F(BlockATSubmission, AFailedSubmissionIsReportedAndLeavesNoOutputBlock) {
  // The project's queue lies under a file: no job can be written there.
  std::ofstream(root / "not a folder") << "x";
  project->setJobQueuePath(root / "not a folder" / "queue");
  window->showProjectItem(castle);
  ModalDialogDriver driver;
  // The wizard itself is accepted. The failure comes from the submission after it closes, so the
  // message box is the second dialog.
  expectWizard(driver, true);
  // The box names the cause below the failure.
  driver.expectMessageBox("Submission failed",
                          "Failed to submit aerotriangulation.\n\nThe job queue \"" +
                              QString::fromStdString((root / "not a folder" / "queue").string()) +
                              "\" cannot be created: Not a directory.",
                          "OK");
  pick(castle, "Submit aerotriangulation...");
  ASSERT_TRUE(driver.waitUntilAnswered());
  ASSERT_EQ(project->blocks().size(), 1u);
  EXPECT_EQ(tree().topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(window->shownItem(), castle);
  // The engine start is reached only after a job was written.
  EXPECT_FALSE(MasterKernel::LocalEngineController::instance());
}

// Photos of a camera the database does not know, without focal-plane tags: the block page says
// which photogroup lacks what and where to give it, above the submission it keeps disabled.
TEST_F(BlockATSubmission, ABlockOfAnUnknownCameraSaysWhatItsPhotogroupLacks) {
  MasterKernel::Block* unknown =
      project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  unknown->setName("Unknown camera");
  // The three files agree in make, model and focal length and end up in one photogroup. They give
  // a focal length of 18/1 but no sensor size, so that is the single thing lacking.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(unknown->photogroups().addPhoto(
        lvx::testing::writeJpeg(root / "unknown" / ("IMG_" + std::to_string(i) + ".JPG"), 600, 400,
                                {{"Exif.Image.Make", "Acme"},
                                 {"Exif.Image.Model", "Shooter <X1>"},
                                 {"Exif.Photo.FocalLength", "18/1"}})));
  // The block was added straight to the project, so the tree is given the project again before the
  // block is shown.
  tree().setProject(project);
  window->showProjectItem(unknown);
  auto* instruction = window->findChild<QLabel*>("block_plblMainInstruction");
  auto* info = window->findChild<QLabel*>("block_plblInfo");
  ASSERT_TRUE(instruction && info);
  EXPECT_EQ(instruction->text(), "Incomplete photogroups");
  // The label holds HTML; rendering it gives what the user reads. "<X1>" survives only if the page
  // escaped it, otherwise it would vanish as an unknown tag.
  QTextDocument shown;
  shown.setHtml(info->text());
  EXPECT_EQ(shown.toPlainText().toStdString(),
            "Please go to the 'Photos' tab to fill out missing focal lengths and sensor sizes "
            "before proceeding.\n\nPhotogroup 1 lacks a sensor size: the camera database does "
            "not know \"Acme Shooter <X1>\" and its photos give no focal-plane resolution.");
  EXPECT_FALSE(window->findChild<QWidget*>("block_ppbSubmitAT")->isEnabled());
  saveScreenshot(window.get(), "unknown camera");
}

TEST_F(BlockATSubmission, AnEngineThatServesTheQueueGetsTheJobAndNoneIsStarted) {
  // Another engine listens to the queue.
  fs::create_directories(queue() / "Engines");
  std::ofstream(queue() / "Engines" / "otherhost.xml") << "<Engine/>";
  window->showProjectItem(castle);
  ModalDialogDriver driver;
  expectWizard(driver, true);
  pick(castle, "Submit aerotriangulation...");
  ASSERT_TRUE(driver.waitUntilAnswered());

  MasterKernel::Block* output = outputBlock();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->name(), "Castle - AT");
  const auto jobs = pendingJobs(queue());
  ASSERT_EQ(jobs.size(), 1u);
  // Ties the one file in the queue to this AT, not just to some job.
  EXPECT_EQ(jobs.front().filename().string(), output->at()->jobFileName());
  EXPECT_TRUE(fs::exists(output->at()->d().definitionFilePath()));
  EXPECT_EQ(output->at()->d().definitionFilePath().parent_path(), output->directory())
      << "beside the output block's files";
  EXPECT_EQ(output->at()->jobState().status, JobStatus::Pending);
  EXPECT_FALSE(MasterKernel::LocalEngineController::instance());
  // The castle was shown when the command ran, so its output takes its place on the page.
  EXPECT_EQ(window->shownItem(), output) << "the source block was shown";
  ASSERT_TRUE(tree().lineOf(output));
  EXPECT_EQ(tree().lineOf(output)->text(0), "Castle - AT");
  saveScreenshot(window.get(), "pending AT");
}

TEST_F(BlockATSubmission, WithoutAnEngineProgramTheJobStaysPending) {
  const fs::path engine = lvx::testing::guiInstallDirectory() / "bin" / "LVXEngine";
  const fs::path away = engine.string() + ".away";
  fs::rename(engine, away);
  ModalDialogDriver driver;
  expectWizard(driver, true);
  pick(castle, "Submit aerotriangulation...");
  // Kept in a variable so that the program is moved back before any ASSERT: a failed ASSERT
  // returns at once and would leave the installation without its engine for later tests.
  const bool answered = driver.waitUntilAnswered();
  fs::rename(away, engine);
  ASSERT_TRUE(answered);
  MasterKernel::Block* output = outputBlock();
  ASSERT_TRUE(output);
  EXPECT_FALSE(MasterKernel::LocalEngineController::instance());
  // Lets the event loop run, so that anything the attempted start left behind could still change
  // the job before its status is read again.
  QTest::qWait(200);
  output->at()->updateStatus();
  EXPECT_EQ(output->at()->jobState().status, JobStatus::Pending) << "not failed by the start";
  EXPECT_EQ(pendingJobs(queue()).size(), 1u);
  // The block page tells the user that nothing serves the queue.
  window->showProjectItem(output);
  auto* running = window->findChild<QLabel*>("block_plblATRunning");
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->text().contains("no engine currently listening to the job queue"))
      << running->text().toStdString();
  saveScreenshot(window.get(), "pending without engine");
}

}  // namespace
}  // namespace lvx::master
