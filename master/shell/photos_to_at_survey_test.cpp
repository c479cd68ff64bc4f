// The road of a user from photos to a completed aerotriangulation, in the real main window: a new
// project, the photos of a real photo set added through "Add photos...", the block page's texts,
// the previews, the AT wizard, the local engine running the real AT, and the completed block.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "master/pages/block/block_ui.h"
#include "master/pages/block/photo_details.h"
#include "master/pages/block/photos_definition.h"
#include "master/pages/project/new_project_dialog.h"
#include "master/shell/block_at_testing.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/local_engine_start.h"
#include "testing/datasets.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"
#include "ui_w_photoDetails.h"
#include "ui_w_photosDefinition.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;
using testing::filesUnder;
using testing::isWhite;

// The icon of the project tree's line that names the item.
QImage treeIcon(QWidget* window, const QString& name) {
  // Searches each tree widget of the window at any depth and takes the first line whose text is
  // exactly the name. Its icon is drawn at 16 by 16 so that it can be compared with iconImage().
  for (auto* view : window->findChildren<QTreeWidget*>())
    for (QTreeWidgetItem* item : view->findItems(name, Qt::MatchExactly | Qt::MatchRecursive))
      return item->icon(0).pixmap(16, 16).toImage();
  // A null image differs from a drawn icon, so a caller that polls keeps waiting until the line
  // exists.
  return QImage();
}

// Same size and conversion as in treeIcon(), because QImage's == compares size and pixel content.
QImage iconImage(const QString& path) { return QIcon(path).pixmap(16, 16).toImage(); }

class PhotosToAT : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Must come before the test body makes the main window, so that no graphics report opens at
    // start.
    lvx::testing::seedGpuScore(50);
    const auto datasets = lvx::testing::datasetsDir();
    // A skip in SetUp() also keeps the test body from running, so the body can rely on both paths
    // being set.
    if (!datasets || !fs::is_directory(*datasets / "sceaux-castle" / "images"))
      GTEST_SKIP() << "the sceaux-castle photo set is absent";
    images = *datasets / "sceaux-castle" / "images";
    location = scratchPath("projects");
    ASSERT_TRUE(QDir().mkpath(location));
  }

  fs::path images;
  QString location;
};

TEST_F(PhotosToAT, TheRoadFromPhotosToACompletedAerotriangulation) {
  LVXMaster_mainWindow window;
  window.resize(1400, 950);
  window.show();

  // 1. A new project through the new-project dialog, a block, then "Add photos...".
  {
    ModalDialogDriver driver;
    // The answer is registered before newProject() is called, since a modal dialog holds up its
    // caller until it is closed. ASSERT_TRUE inside the lambda leaves only the lambda, so the test
    // itself checks waitUntilAnswered() afterwards.
    driver.expect("new project", [this](QWidget* dialog) {
      ASSERT_TRUE(qobject_cast<Dlg_newProject*>(dialog));
      dialog->findChild<QLineEdit*>("pleLocation")->setText(location);
      dialog->findChild<QLineEdit*>("pleName")->setText("castle");
      saveScreenshot(dialog, "new project");
      dialog->findChild<QDialogButtonBox*>("pButtonBox")->button(QDialogButtonBox::Ok)->click();
    });
    window.newProject();
    ASSERT_TRUE(driver.waitUntilAnswered());
  }
  MasterKernel::Project* project = window.currentProject();
  ASSERT_TRUE(project);
  // Ends with exactly one block whether or not the new project already came with one. The count of
  // two after the submission depends on this.
  MasterKernel::Block* block =
      project->blocks().empty() ? window.newBlock() : project->blocks().front().get();
  ASSERT_TRUE(block);
  window.showProjectItem(block);
  auto* tabs = window.findChild<QTabWidget*>("block_pTabWidget");
  tabs->setCurrentWidget(window.findChild<QWidget*>("block_tabPhotos"));
  W_photosDefinition& editor = *window.blockPage()->photosEditor();
  {
    ModalDialogDriver driver;
    driver.expect("add photos", [this](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_TRUE(files);
      EXPECT_EQ(files->windowTitle(), "Add photos");
      files->setDirectory(QString::fromStdString(images.string()));
      QStringList names;
      // Both ends are included, which gives 11 names from 100_7100.JPG to 100_7110.JPG. Each is
      // put in quotes and they are joined by spaces, the form in which Qt's file dialog takes
      // several files.
      for (int i = 7100; i <= 7110; ++i) names << QString("\"100_%1.JPG\"").arg(i);
      lvx::testing::fillFileDialog(files, names.join(' '));
      saveScreenshot(dialog, "add photos");
      // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
      // possible, and as the method is virtual, the file dialog's own version still runs.
      static_cast<QDialog*>(files)->accept();
    });
    editor.form().ppbAddPhotos->click();
    ASSERT_TRUE(driver.waitUntilAnswered());
  }

  // 2. One photogroup from EXIF, as the model's addPhoto gives it.
  auto& photogroups = block->photogroups();
  // These two checks stop the test on failure, because the code below takes the front group and
  // the photo at index 3.
  ASSERT_EQ(photogroups.numPhotos(), 11u);
  ASSERT_EQ(photogroups.list().size(), 1u);
  const MasterKernel::Photogroup& group = *photogroups.list().front();
  // The first photo is added to a separate set of photogroups, so the expected camera values come
  // from the same file and need not be written here. The set owns the group that `expected` refers
  // to and must outlive it.
  MasterKernel::Photogroups reference;
  const MasterKernel::Photogroup& expected = *reference.addPhoto(images / "100_7100.JPG")->owner;
  EXPECT_EQ(group.imageDimensions, (MasterKernel::ImageSize{2832, 2128}));
  EXPECT_EQ(group.focalLength, expected.focalLength);
  EXPECT_EQ(group.sensorSize, expected.sensorSize);
  EXPECT_EQ(group.exifSummary.cameraName(), expected.exifSummary.cameraName());
  QStandardItemModel& table = *editor.photogroupModel();
  EXPECT_EQ(table.item(0, 2)->text(), "11 photo(s)");
  EXPECT_EQ(table.item(0, 4)->text(), QString::fromStdString(expected.exifSummary.cameraName()));
  // The camera is in the database and the photos have no position yet: one uncounted warning.
  QListWidget* status = editor.form().pListWidgetPhotogroupsErrors;
  ASSERT_EQ(status->count(), 1);
  EXPECT_EQ(status->item(0)->text(),
            "Incomplete photos. You can estimate missing photo information by aerotriangulation. "
            "Go to the 'General' tab to proceed.");
  EXPECT_EQ(editor.form().plblPhotogroupsErrorsSummary->text(), "0 error(s), 0 warning(s)");
  saveScreenshot(&window, "photos added");

  // 3. Thumbnails in the project's previews folder, and the panel's preview of a photo.
  const QString previews =
      QString::fromStdString((project->projectFilesDirectory() / "previews").string());
  // The thumbnails appear while the event loop runs, so the folder is polled for up to two minutes
  // until it holds at least one file per photo.
  EXPECT_TRUE(QTest::qWaitFor([&] { return filesUnder(previews) >= 11; }, 120000))
      << filesUnder(previews) << " files in " << previews.toStdString();
  window.setPreviewEnabled(true);
  editor.selectPhoto(group.photos()[3].get());
  QElapsedTimer shown;
  // Started after selectPhoto() has returned, so the printed time leaves out the work done inside
  // that call.
  shown.start();
  QLabel* preview = editor.details()->form().plblPhotoPreview;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !isWhite(preview); }, 30000));
  std::printf("preview drawn after %lld ms\n", static_cast<long long>(shown.elapsed()));
  saveScreenshot(&window, "preview");

  // 4. "Submit aerotriangulation..." with the engine held back: the job waits.
  tabs->setCurrentIndex(0);
  int heldStarts = 0;
  // Returning false reports that no engine was started, which keeps the job pending long enough to
  // check its texts. The lambda refers to the local counter, so it must be replaced before the
  // test ends.
  setLocalEngineStarter([&heldStarts](const std::string&) {
    ++heldStarts;
    return false;
  });
  {
    ModalDialogDriver driver;
    driver.expect("AT wizard", [](QWidget* dialog) {
      saveScreenshot(dialog, "at wizard");
      auto* submit = dialog->findChild<QPushButton*>("ppbOk");
      ASSERT_TRUE(submit);
      // Queued, so the wizard closes only after this callback has returned to the event loop. The
      // button is only checked to exist; accept() is called in place of a click.
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    window.findChild<QPushButton*>("block_ppbSubmitAT")->click();
    ASSERT_TRUE(driver.waitUntilAnswered(30000));
  }
  // An empty starter lifts the hold, so that step 5 can start the real engine.
  setLocalEngineStarter({});
  EXPECT_EQ(heldStarts, 1) << "the submission asked for the local engine";
  // The submission leaves the source block in place and adds an output block at the back of the
  // list. The page must then have moved to that output block, since the labels read below describe
  // the block on show.
  ASSERT_EQ(project->blocks().size(), 2u);
  MasterKernel::Block* output = project->blocks().back().get();
  ASSERT_TRUE(output->at());
  ASSERT_EQ(window.blockPage()->block(), output);
  // Looks the label up and reads it anew at each call, so the polling below sees the current text.
  auto text = [&](const char* name) { return window.findChild<QLabel*>(name)->text(); };
  EXPECT_EQ(text("block_plblATRunningMainInstruction"), "Aerotriangulation pending...");
  EXPECT_TRUE(text("block_plblATRunning").contains("<b>Warning: There is no engine currently"));
  saveScreenshot(&window, "pending");

  // 5. The local engine runs the real AT.
  ASSERT_EQ(startLocalEngineAfterSubmission(*project), EngineStart::Started);
  auto* progress = window.findChild<QProgressBar*>("block_pATProgressBar");
  // -1 stands for no progress value seen yet.
  int firstProgress = -1, lastProgress = -1;
  bool sawRunning = false;
  // The condition also serves as the observer: each poll notes the progress before it asks whether
  // the job is completed. The limit of 1,800,000 ms is 30 minutes.
  const bool completed = QTest::qWaitFor(
      [&] {
        if (text("block_plblATRunningMainInstruction") == "Aerotriangulation processing..." &&
            progress->isVisible()) {
          // Only the first poll that finds the job running takes a picture.
          if (!sawRunning) saveScreenshot(&window, "processing");
          sawRunning = true;
          if (firstProgress < 0) firstProgress = progress->value();
          lastProgress = progress->value();
        }
        return output->at()->isCompleted();
      },
      1800000);
  // On a time-out the message shows what the page last said about the job.
  ASSERT_TRUE(completed) << text("block_plblATRunning").toStdString();
  // Needed beside the next check: with no sample taken both values would still be -1 and the
  // comparison would pass. That comparison covers the first and last samples only, not those
  // between them.
  EXPECT_TRUE(sawRunning);
  EXPECT_GE(lastProgress, firstProgress);
  std::printf("progress seen from %d%% to %d%%\n", firstProgress, lastProgress);

  // 6. Completed: the tree, the dashboard and the report.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return text("block_plblMainInstruction") == "Complete photos"; }, 30000))
      << text("block_plblMainInstruction").toStdString();
  // The tree's line of the new block shows the completed state.
  const QString outputName = QString::fromStdString(output->name());
  EXPECT_EQ(output->at()->jobState().status, MasterKernel::JobStatus::Completed);
  // The job can be completed before the tree has redrawn its line, so the icon is awaited for up
  // to 10 s.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return treeIcon(&window, outputName) == iconImage(":/LVXMaster/block.png"); }, 10000));
  const QString col1 = text("block_plblPropertiesCol1");
  EXPECT_TRUE(col1.startsWith("11 photo(s) in 1 photogroup(s), ")) << col1.toStdString();
  EXPECT_TRUE(col1.contains("\n11 photo(s) in the main component\n")) << col1.toStdString();
  // The expected number is read from the block, so the test fixes no tie point count of its own.
  // The check for more than zero below keeps an empty result from passing.
  EXPECT_TRUE(col1.contains(QString("\n%1 tie point(s)\n").arg(output->tiePointCount())))
      << col1.toStdString();
  EXPECT_GT(output->tiePointCount(), 0u);
  saveScreenshot(&window, "completed");
  // Checked before the report is opened, so a missing file shows up apart from a failure of the
  // viewer.
  EXPECT_TRUE(fs::exists(output->directory() / "ATReport.html"));
  {
    ModalDialogDriver driver;
    driver.expect("AT report", [](QWidget* dialog) {
      EXPECT_EQ(dialog->objectName(), "dlg_viewReport");
      saveScreenshot(dialog, "report");
      static_cast<QDialog*>(dialog)->accept();
    });
    // Runs the page's link command directly, without a click on a link. The answer registered
    // above closes the report.
    window.blockPage()->linkCommand("CMD_VIEW_AT_REPORT");
    ASSERT_TRUE(driver.waitUntilAnswered());
  }
}

}  // namespace
}  // namespace lvx::master
