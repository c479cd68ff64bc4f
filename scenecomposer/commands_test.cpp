/*
 * Drives the composer's main window through its commands on a small scene on disk, with one tile
 * and a known coordinate system. Modal dialogs block the call that opens them, so each test
 * registers its expected answers with a ModalDialogDriver first, then triggers the command and
 * checks that all were answered. The last test starts the real program as a separate process
 * instead and looks for its window from outside.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <string>

#include "kernel/production/lvx_scene.h"
#include "kernel/production/output_naming.h"
#include "scenecomposer/main_window.h"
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
using lvx::testing::saveScreenshot;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

class CommandsTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    scene = folders().root / "city";
    fs::create_directories(scene / "Data" / "Tile_1");
    lvx::testing::writeFile(scene / "Data" / "Tile_1" / "Tile_1.lvx", "tile");
    // The scene file is a container whose "args" entry holds the viewer's command line; the quotes
    // keep the three origin numbers together as one value.
    lvx::testing::writeContainer(
        scene / "city.lvx",
        "Data/Tile_1/Tile_1.lvx --srs EPSG:32631 --srs_origin \"448252 5372108 0\" ", "args");
  }
  fs::path scene;
};

TEST_F(CommandsTest, AMetadataOriginThatDiffersIsOfferedAndTaken) {
  // Only the height differs from the scene's origin: 10.5 against 0.
  ASSERT_TRUE(MasterKernel::writeModelMetadataFile(scene, "EPSG:32631", "448252,5372108,10.5"));
  LVXSceneComposer_mainWindow window;
  window.show();
  ModalDialogDriver driver;
  // The two expectations follow the order in which the dialogs appear: the question, then the
  // confirmation that pressing OK brings up.
  driver.expect("the question", [&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().startsWith("A different coordinate system was found"));
    EXPECT_EQ(window.m_pwStackedCategories->currentIndex(), 2);
    saveScreenshot(box, "question");
    box->button(QMessageBox::Ok)->click();
  });
  driver.expectMessageBox("Lumivox SceneComposer",
                          "The scene coordinate system has been successfully updated.", "OK");
  window.openSceneFile(q(scene / "city.lvx"));
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(window.scene().srsOrigin, "448252 5372108 10.5");
  // The scene keeps the short number form, while the field shows six decimals.
  EXPECT_EQ(window.m_pleSRSOrigin->text(), "448252.000000 5372108.000000 10.500000");
  EXPECT_TRUE(window.isModified());
  saveScreenshot(&window, "updated");

  // The same system and origin ask nothing.
  ASSERT_TRUE(MasterKernel::writeModelMetadataFile(scene, "EPSG:32631", "448252,5372108,0"));
  // A fresh window, since the first one is already modified. The metadata separates the numbers
  // with commas and the scene with spaces, which must not count as a difference.
  LVXSceneComposer_mainWindow same;
  same.openSceneFile(q(scene / "city.lvx"));
  EXPECT_FALSE(same.isModified());
}

TEST_F(CommandsTest, TheCommandLineDialogRebuildsTheScene) {
  LVXSceneComposer_mainWindow window;
  window.show();
  window.openSceneFile(q(scene / "city.lvx"));
  ModalDialogDriver driver;
  driver.expect("the command line", [](QWidget* dialog) {
    auto* text = dialog->findChild<QPlainTextEdit*>("commandLineText");
    ASSERT_TRUE(text);
    // The text is not the stored line word for word: the navigation mode is added although the
    // file has none.
    EXPECT_EQ(text->toPlainText(),
              "Data/Tile_1/Tile_1.lvx --srs EPSG:32631 --srs_origin \"448252 5372108 0\" "
              "--navigation_mode orbit");
    saveScreenshot(dialog, "command line");
    // The new text names no model, coordinate system or navigation mode. The scene is rebuilt from
    // it alone, so the checks below expect an empty list, "Undefined" and hand mode rather than
    // the old values.
    text->setPlainText("--title \"New title\" --max_height 50");
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  // The warning does not stop the rebuild: the title is still taken over.
  driver.expectMessageBox("Warning", "some errors occured", "OK");
  window.actionEditCommandLine->trigger();
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(window.m_pwListModels->count(), 0);
  EXPECT_EQ(window.m_pleTitle->text(), "New title");
  EXPECT_TRUE(window.m_prbHandMode->isChecked());
  EXPECT_EQ(window.m_pleSRS->text(), "Undefined");
  EXPECT_TRUE(window.isModified());
}

TEST_F(CommandsTest, FailedOpensChangeNothing) {
  LVXSceneComposer_mainWindow window;
  window.show();
  window.openSceneFile(q(scene / "city.lvx"));
  lvx::testing::writeFile(scene / "bad.LVX", "x");
  ModalDialogDriver driver;
  driver.expectMessageBox("Error", "File not handled. Only LVX scene files are supported.", "OK");
  window.openSceneFile(q(scene / "bad.LVX"));
  EXPECT_TRUE(driver.waitUntilAnswered());
  // The title and the model count show that the scene opened first is still in place.
  EXPECT_EQ(window.windowTitle(), "Lumivox SceneComposer [city.lvx]");
  EXPECT_EQ(window.m_pwListModels->count(), 1);
}

TEST_F(CommandsTest, TheProgramOpensOnlyItsFirstArgument) {
  // The second scene exists and lists the same tile, so it is not passed over for want of a file.
  lvx::testing::writeContainer(scene / "second.lvx", "Data/Tile_1/Tile_1.lvx ", "args");
  QProcess process;
  process.start(LVXSCENECOMPOSER_PROGRAM, {q(scene / "city.lvx"), q(scene / "second.lvx")});
  ASSERT_TRUE(process.waitForStarted());
  // The window shows the first scene in its title.
  bool found = false;
  // Starting takes an unknown time, so the window is searched for every 200 ms, with up to 20
  // seconds of waiting in total.
  for (int waited = 0; waited < 20000 && !found; waited += 200) {
    QProcess search;
    // xdotool reads the name as a regular expression, so the brackets are escaped to match
    // literally.
    search.start("xdotool", {"search", "--onlyvisible", "--name", "SceneComposer \\[city.lvx\\]"});
    search.waitForFinished();
    found = !search.readAllStandardOutput().trimmed().isEmpty();
    if (!found) QTest::qWait(200);
  }
  EXPECT_TRUE(found);
  lvx::testing::saveScreenScreenshot("program");
  process.terminate();
  process.waitForFinished();
}

}  // namespace
}  // namespace lvx::scenecomposer
