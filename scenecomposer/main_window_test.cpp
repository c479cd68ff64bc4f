/*
 * Drives the real window through its widgets and actions and checks what reaches the disk, the
 * title and the viewer's command line. The fixture builds a scene folder with the production code
 * and puts a shell script in the viewer's place, so a preview can be read back as a list of
 * arguments. Dialogs are modal and block the call that opens them, so each test queues its answers
 * in a ModalDialogDriver before it triggers the action. The last test runs the built program as a
 * separate process instead.
 */
#include "scenecomposer/main_window.h"
#include "master/toolkit/viewer_program_testing.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTest>

#include <fstream>
#include <string>
#include <vector>

#include "kernel/production/lvx_scene.h"
#include "testing/container.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/temp_dir.h"

namespace lvx::scenecomposer {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::readContainer;
using lvx::testing::saveScreenshot;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Gives each test a fresh scene of two tiles, plus a model in a subfolder that the scene does not
// list yet. LVX_VIEWER points at the fake viewer between SetUp and TearDown.
class ComposerTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    scene = folders().root / "city";
    for (const char* tile : {"Tile_1", "Tile_2"}) {
      fs::create_directories(scene / "Data" / tile);
      lvx::testing::writeFile(scene / "Data" / tile / (std::string(tile) + ".lvx"), "tile");
    }
    fs::create_directories(scene / "sub");
    // The entry is tagged "osgb" and not "args", so the window takes this container for a model;
    // one with "args" is a scene and would be refused as a sub-scene.
    lvx::testing::writeContainer(scene / "sub" / "extra.lvx", "model", "osgb");
    KVT::ptree options;
    options.put("SRS", "EPSG:32631");
    options.put("SRSOrigin", "448252,5372108,0");
    const auto payload = MasterKernel::lvxScenePayload({"Tile_1", "Tile_2"}, options, true);
    ASSERT_TRUE(payload);
    ASSERT_TRUE(MasterKernel::writeLvxScene(scene, "city", *payload));
    // The viewer stand-in records its arguments (one per line) and its working folder.
    viewer = folders().root / "viewer";
    fs::create_directories(viewer / "bin");
    // The arguments go to a ".part" file that is renamed last, after the working folder is
    // written. Once "LVXViewer.args" exists, both records are therefore complete, which
    // viewerRun() relies on.
    lvx::testing::writeFile(
        viewer / "bin" / "LVXViewer",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\"\npwd > \"$0.cwd\"\n"
        "mv \"$0.args.part\" \"$0.args\"\n");
    fs::permissions(viewer / "bin" / "LVXViewer", fs::perms::owner_all);
    qputenv("LVX_VIEWER", QByteArray::fromStdString(viewer.string()));
  }
  void TearDown() override {
    // The variable belongs to the whole process, so leaving it set would carry this test's folder
    // into later tests.
    qunsetenv("LVX_VIEWER");
    GuiTest::TearDown();
  }

  // What the stand-in was started with: its arguments, then its working folder.
  QStringList viewerRun() {
    const fs::path args = viewer / "bin" / "LVXViewer.args";
    // The viewer runs detached, so its record is polled every 50 ms for up to 10 seconds; qWait
    // keeps the window's events running meanwhile.
    for (int waited = 0; waited < 10000 && !fs::exists(args); waited += 50) QTest::qWait(50);
    QFile file(q(args));
    if (!file.open(QIODevice::ReadOnly)) return {"not started"};
    // One argument per line keeps "A b" whole. Skipping empty parts drops the piece after the last
    // line break, but would also hide an empty argument.
    QStringList run = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    file.close();
    // Removed so that the next call waits for a new run and does not read this one again.
    fs::remove(args);
    QFile cwd(q(viewer / "bin" / "LVXViewer.cwd"));
    if (cwd.open(QIODevice::ReadOnly)) run << QString::fromUtf8(cwd.readAll()).trimmed();
    return run;
  }

  fs::path scene;
  fs::path viewer;
};

TEST_F(ComposerTest, StartsEmptyWithTheSceneCommandsDisabled) {
  LVXSceneComposer_mainWindow window;
  window.show();
  EXPECT_EQ(window.windowTitle(), "Lumivox SceneComposer");
  EXPECT_EQ(window.m_pwStackedCategories->currentIndex(), 0);
  EXPECT_FALSE(window.m_pwStackedCategories->isEnabled());
  for (QAction* action :
       {window.actionSaveSceneFileAs, window.actionCloseSceneFile, window.actionEditCommandLine,
        window.actionPreviewInViewer, window.actionSaveSceneOptimizedCopy}) {
    EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
  }
  EXPECT_TRUE(window.actionOpenSceneFile->isEnabled());
  // The category list still switches pages.
  window.m_pwListCategories->setCurrentRow(3);
  EXPECT_EQ(window.m_pwStackedCategories->currentIndex(), 3);
  saveScreenshot(&window, "empty");
}

TEST_F(ComposerTest, EditsSavesAndReopensAProductionScene) {
  LVXSceneComposer_mainWindow window;
  window.show();
  window.openSceneFile(q(scene / "city.lvx"));
  EXPECT_EQ(window.windowTitle(), "Lumivox SceneComposer [city.lvx]");
  EXPECT_EQ(window.m_pwListModels->count(), 2);
  EXPECT_EQ(window.m_plblModelCount->text(), "2 model(s)");
  EXPECT_EQ(window.m_pleSRS->text(), "EPSG:32631");
  // The origin was given as "448252,5372108,0"; the page shows it with six decimals, while saving
  // writes the short form again.
  EXPECT_EQ(window.m_pleSRSOrigin->text(), "448252.000000 5372108.000000 0.000000");
  // An option shown as free text here; it has to come back at the end of the saved arguments.
  EXPECT_EQ(window.m_pTextEditAdditionOptions->toPlainText(), "--max_paged_lod 200");
  EXPECT_TRUE(window.m_prbOrbitMode->isChecked());
  EXPECT_FALSE(window.m_pFrameInaccessibleLocalModels->isVisible());

  // A title with a blank and a quote; one model removed, one added from a subfolder.
  window.m_pleTitle->clear();
  // Typed key by key, as a user would, so the change signals that mark the scene as modified are
  // exercised.
  QTest::keyClicks(window.m_pleTitle, "My \"city\"");
  EXPECT_EQ(window.windowTitle(), "Lumivox SceneComposer [city.lvx*]");
  window.m_pwListModels->item(0)->setSelected(true);
  QTest::mouseClick(window.m_ppbRemoveModel, Qt::LeftButton);
  {
    ModalDialogDriver driver;
    // Queued before the click, because the click does not return until the file dialog has been
    // answered.
    driver.expectFileDialog(q(scene / "sub" / "extra.lvx"));
    QTest::mouseClick(window.m_ppbAddModel, Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // Removing Tile_1 moved Tile_2 up to row 0, so the new model is row 1. Its path is stored
  // relative to the scene folder.
  EXPECT_EQ(window.m_pwListModels->item(1)->text(), "sub/extra.lvx");
  window.m_pckMinimumHeightConstraint->setChecked(true);
  window.m_pspMinimumHeight->setValue(12.25);
  // The value 12.25 stays behind a cleared check box, so no height option may appear in the saved
  // arguments below.
  window.m_pckMinimumHeightConstraint->setChecked(false);
  EXPECT_FALSE(window.m_pspMinimumHeight->isEnabled());

  const char* pages[] = {"models",     "information",    "coordinate system",
                         "navigation", "web publishing", "advanced"};
  for (int page = 0; page < 6; ++page) {
    window.m_pwListCategories->setCurrentRow(page);
    saveScreenshot(&window, pages[page]);
  }
  {
    ModalDialogDriver driver;
    driver.expectFileDialog(q(scene / "edited.lvx"));
    window.actionSaveSceneFileAs->trigger();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(window.windowTitle(), "Lumivox SceneComposer [edited.lvx]");
  // A value with a blank is put in quotes and its own quotes get a backslash: My "city" becomes
  // "My \"city\"". Models come first, then the options, and a blank follows the last one. The
  // comparison is exact, so a change of order or spacing fails here.
  const std::string expected =
      "Data/Tile_2/Tile_2.lvx sub/extra.lvx --srs EPSG:32631 --srs_origin \"448252 5372108 0\" "
      "--title \"My \\\"city\\\"\" --navigation_mode orbit --max_paged_lod 200 ";
  EXPECT_EQ(readContainer(scene / "edited.lvx", "args"), expected);

  // Reopened, the pages show the same values, and saving again writes the same payload.
  LVXSceneComposer_mainWindow again;
  again.show();
  again.openSceneFile(q(scene / "edited.lvx"));
  EXPECT_EQ(again.m_pleTitle->text(), "My \"city\"");
  EXPECT_EQ(again.m_pwListModels->count(), 2);
  EXPECT_EQ(again.m_pleSRS->text(), "EPSG:32631");
  // Filling the pages from a file fires the same widget signals as typing, yet must not count as
  // an edit.
  EXPECT_FALSE(again.isModified());
  {
    ModalDialogDriver driver;
    driver.expectFileDialog(q(scene / "again.lvx"));
    again.actionSaveSceneFileAs->trigger();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(readContainer(scene / "again.lvx", "args"), expected);
}

TEST_F(ComposerTest, RefusesTitlesBeyondLatin1AndSavesOutsideTheSceneFolder) {
  LVXSceneComposer_mainWindow window;
  window.show();
  window.openSceneFile(q(scene / "city.lvx"));
  // One character beyond U+00FF, the last code that Latin-1 can hold.
  window.m_pleTitle->setText(QString::fromUtf8("\xE6\xBC\xA2"));
  {
    ModalDialogDriver driver;
    driver.expectFileDialog(q(scene / "other.lvx"));
    // Answers are consumed in order: the file dialog first, then the box that refuses the title.
    driver.expect("the refusal", [](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box);
      // showWarningBox pads its text with blanks to 80 characters, so the 26 characters of this
      // message are compared after trimming.
      EXPECT_EQ(box->text().trimmed(), "Could not save scene file.");
      EXPECT_TRUE(box->detailedText().contains("Latin-1"));
      saveScreenshot(box, "refused title");
      box->accept();
    });
    window.actionSaveSceneFileAs->trigger();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(fs::exists(scene / "other.lvx"));
  // A failed save must leave the scene modified, or closing would drop the edits without asking.
  EXPECT_TRUE(window.isModified());

  // A title that can be stored, so that the next refusal can only come from the folder.
  window.m_pleTitle->setText("t");
  {
    ModalDialogDriver driver;
    // Models are listed relative to the scene folder, so a scene file saved elsewhere would no
    // longer find them.
    driver.expectFileDialog(q(folders().root / "elsewhere.lvx"));
    driver.expectMessageBox("Error", "Invalid directory", "OK");
    window.actionSaveSceneFileAs->trigger();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(fs::exists(folders().root / "elsewhere.lvx"));
  // Closing asks first; "No" drops the changes.
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Warning", "has been modified", "No");
    window.actionCloseSceneFile->trigger();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(window.windowTitle(), "Lumivox SceneComposer");
  EXPECT_FALSE(window.m_pwStackedCategories->isEnabled());
}

TEST_F(ComposerTest, PreviewsStartTheViewerOnTheSceneArguments) {
  LVXSceneComposer_mainWindow window;
  window.show();
  window.openSceneFile(q(scene / "city.lvx"));
  window.m_pleTitle->setText("A b");
  window.actionPreviewInViewer->trigger();
  // The script reports its folder through pwd, so symbolic links in the temporary path are
  // resolved before comparing.
  const QString directory = QString::fromStdString(fs::canonical(scene).string());
  // The title arrives as the single argument A b, without quotes: quoting belongs to the scene
  // file, not to the command line.
  EXPECT_EQ(viewerRun(),
            (QStringList{"Data/Tile_1/Tile_1.lvx", "Data/Tile_2/Tile_2.lvx", "--srs", "EPSG:32631",
                         "--srs_origin", "448252 5372108 0", "--title", "A b", "--navigation_mode",
                         "orbit", "--max_paged_lod", "200", directory}));
  window.m_pwListModels->item(1)->setSelected(true);
  window.previewSelectedModelsInViewer();
  // Only the list of models shrinks to the selection; the options are the same as for the whole
  // scene.
  EXPECT_EQ(viewerRun(),
            (QStringList{"Data/Tile_2/Tile_2.lvx", "--srs", "EPSG:32631", "--srs_origin",
                         "448252 5372108 0", "--title", "A b", "--navigation_mode", "orbit",
                         "--max_paged_lod", "200", directory}));
  // The scene file itself is not written by a preview.
  EXPECT_TRUE(window.isModified());

  // Without the viewer the user is told.
  fs::remove(viewer / "bin" / "LVXViewer");
  // Stays in force until the test ends; the recorder created further down works on top of it and
  // is destroyed first.
  const lvx::testing::NoViewerProgram none(folders().root / "empty");
  ModalDialogDriver driver;
  driver.expectMessageBox("Error", "Failed to start Lumivox Viewer application.", "OK");
  window.actionPreviewInViewer->trigger();
  EXPECT_TRUE(driver.waitUntilAnswered());

  // The scene-graph library's viewer stands in for it when it is there: the selected model opens.
  lvx::testing::SceneGraphViewerRecorder standIn(folders().root / "stand-in");
  window.previewSelectedModelsInViewer();
  const QStringList lines = standIn.lines();
  // Stops the test here if too little was recorded, since lines[0] and lines[1] are read next.
  ASSERT_GE(lines.size(), 2) << lines.join(' ').toStdString();
  ASSERT_TRUE(lines[0].endsWith(".unlit")) << lines[0].toStdString();
  // Row 1 is still selected, so Tile_2 is expected. Cutting the six characters of ".unlit" leaves
  // the model's path, and canonicalFilePath() is empty for a file that does not exist, so this
  // also proves the file is there.
  EXPECT_EQ(QFileInfo(lines[0].chopped(6)).canonicalFilePath(),
            directory + "/Data/Tile_2/Tile_2.lvx");
  EXPECT_EQ(lines[1], "--window");
}

TEST_F(ComposerTest, AddingRefusesOutsideFilesAndSubScenes) {
  LVXSceneComposer_mainWindow window;
  window.show();
  window.openSceneFile(q(scene / "city.lvx"));
  lvx::testing::writeFile(folders().root / "outside.lvx", "x");
  QString errors;
  // One path outside the folder, one scene and one valid tile: the two refusals must not keep the
  // third path from being added.
  EXPECT_FALSE(window.addModels({q(folders().root / "outside.lvx"), q(scene / "city.lvx"),
                                 q(scene / "Data" / "Tile_1" / "Tile_1.lvx")},
                                errors));
  // Exactly two pieces means one line per refused path and no line break at the end.
  EXPECT_EQ(errors.split('\n').size(), 2);
  EXPECT_TRUE(errors.contains("File is outside scene directory"));
  EXPECT_TRUE(errors.contains("Sub-scenes are not supported."));
  EXPECT_EQ(window.m_pwListModels->count(), 3);  // the same tile may be listed twice
  // Moved tiles are drawn red and can be removed in one go.
  fs::remove_all(scene / "Data" / "Tile_2");
  window.checkInaccessibleLocalModels();
  // isVisible() is true only when the window and all parents of the frame are shown, which is why
  // the test calls show() first.
  EXPECT_TRUE(window.m_pFrameInaccessibleLocalModels->isVisible());
  EXPECT_EQ(window.m_pwListModels->item(1)->foreground().color(), QColor(Qt::red));
  window.removeInaccessibleLocalModels();
  // Three rows less the missing Tile_2 leaves two, both of them Tile_1.
  EXPECT_EQ(window.m_pwListModels->count(), 2);
  EXPECT_FALSE(window.m_pFrameInaccessibleLocalModels->isVisible());
}

// Passing a scene as well shows that --version wins over opening it. A program that opened its
// window would keep running and fail the 30 second wait.
TEST(ComposerProgram, VersionPrintsAndEndsWithoutAWindow) {
  QProcess process;
  process.start(LVXSCENECOMPOSER_PROGRAM, {"--version", "some.lvx"});
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_FALSE(process.readAllStandardOutput().trimmed().isEmpty());
}

}  // namespace
}  // namespace lvx::scenecomposer
