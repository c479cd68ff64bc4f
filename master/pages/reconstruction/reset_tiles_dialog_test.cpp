/*
 * Drives the reset dialog through its real widgets against a small project with model files on
 * disk. The fixture builds the tiles anew for each test. The tests set the mode and tag boxes by
 * index, click the reset button, and then check the files, statuses and tags of the tiles. A box
 * that opens during the click is answered by a handler registered beforehand, because the click
 * does not return until the box closes.
 */
#include "master/pages/reconstruction/reset_tiles_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QToolButton>

#include "kernel/reconstruction/reconstruction_testing.h"
#include "master/pages/reconstruction/tile_tools_testing.h"
#include "master/pages/reconstruction/w_internal_tiles_selection.h"
#include "testing/capture.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using MasterKernel::TileStatus;

class ResetTiles : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Four tiles, of which the first three get both models and the last stays without any. Tile 0
    // also starts with a tag, so a tag policy has something to clear or to leave alone.
    project = std::make_unique<lvx::testing::TileToolsProject>(4);
    for (int i = 0; i < 3; ++i) project->giveModels(i, true, true);
    project->tile(0).setTag("Type 1");
  }
  void TearDown() override {
    project.reset();
    GuiTest::TearDown();
  }
  QToolButton* resetButton(Dlg_resetTiles& dialog) {
    return dialog.findChild<QToolButton*>("ppbReset");
  }
  std::unique_ptr<lvx::testing::TileToolsProject> project;
};

TEST_F(ResetTiles, TheResetButtonFollowsTheSelection) {
  Dlg_resetTiles dialog(nullptr, project->recons, {});
  dialog.show();
  // An empty initial selection unchecks every tile, although the selection widget itself starts
  // with all of them checked.
  EXPECT_FALSE(resetButton(dialog)->isEnabled());
  dialog.tilesSelection()->selectAllTiles();
  EXPECT_TRUE(resetButton(dialog)->isEnabled());
  dialog.tilesSelection()->unselectAllTiles();
  EXPECT_FALSE(resetButton(dialog)->isEnabled());
}

// Tile_1 cannot lose its textured model (a folder stands in its place): the others are reset,
// every selected tile takes the tag policy, and the failure is listed.
TEST_F(ResetTiles, ResetsWhatItCanAndListsTheRest) {
  // The file must go first, as a folder cannot be created at a path that a file occupies.
  fs::remove(project->tile(1).texturedGeometryPath());
  fs::create_directories(project->tile(1).texturedGeometryPath());
  // A folder with something in it cannot be deleted by a plain remove, which makes the reset of
  // this tile fail.
  lvx::testing::writeFile(project->tile(1).texturedGeometryPath() / "in-use", "x");
  lvx::testing::ScopedKernelLog log;
  Dlg_resetTiles dialog(nullptr, project->recons,
                        {&project->tile(0), &project->tile(1), &project->tile(2)});
  dialog.resize(700, 520);
  dialog.show();
  dialog.findChild<QComboBox*>("pcbTagChangeChoice")->setCurrentIndex(2);  // clear tags
  lvx::testing::saveScreenshot(&dialog, "selection");
  lvx::testing::ModalDialogDriver driver;
  QString details;
  driver.expect("failure summary", [&](QWidget* box) {
    auto* message = qobject_cast<QMessageBox*>(box);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->windowTitle(), "Error");
    EXPECT_EQ(message->text(), "Failed to reset 1/3 tile(s).");
    EXPECT_FALSE(QApplication::overrideCursor()) << "no wait cursor over a box";
    // Kept for a check after the click, since the box is gone by then.
    details = message->detailedText();
    lvx::testing::saveScreenshot(message, "failure");
    message->accept();
  });
  {
    lvx::testing::Quiet quiet;
    QTest::mouseClick(resetButton(dialog), Qt::LeftButton);
  }
  // Zero pending expectations show that the box really appeared; otherwise the checks in the
  // handler would never have run.
  EXPECT_EQ(driver.pending(), 0);
  EXPECT_EQ(details, "Failed to reset tile Tile_1");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  for (int i : {0, 2}) {
    EXPECT_EQ(project->tile(i).status(), TileStatus::Unprocessed) << i;
    EXPECT_FALSE(project->tile(i).hasGeometry()) << i;
  }
  EXPECT_EQ(project->tile(1).status(), TileStatus::Completed) << "its state is not lowered";
  // Tile_1 is included: the tags are applied to the whole selection, not just to the tiles that
  // were reset.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(project->tile(i).tag(), "") << i;
  // The reset and the new tags are saved.
  EXPECT_GE(log.saveRequests, 1);
  EXPECT_TRUE(project->block->isModified());
}

TEST_F(ResetTiles, TextureOnlyKeepsTheGeometry) {
  Dlg_resetTiles dialog(nullptr, project->recons, {&project->tile(2)});
  // A mode index other than 0 makes reset() pass textureOnly as true.
  dialog.findChild<QComboBox*>("pcbResetMode")->setCurrentIndex(1);
  dialog.findChild<QComboBox*>("pcbTagChangeChoice")->setCurrentIndex(6);  // "Type 3"
  lvx::testing::ScopedKernelLog log;
  QTest::mouseClick(resetButton(dialog), Qt::LeftButton);
  EXPECT_TRUE(project->tile(2).hasGeometry());
  EXPECT_FALSE(project->tile(2).hasTexturedGeometry());
  EXPECT_EQ(project->tile(2).status(), TileStatus::GeometryProcessed);
  EXPECT_EQ(project->tile(2).tag(), "Type 3");
  EXPECT_EQ(project->tile(0).tag(), "Type 1");  // not selected
}

}  // namespace
}  // namespace lvx::master
