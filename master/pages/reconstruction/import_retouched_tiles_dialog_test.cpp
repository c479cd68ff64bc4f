/*
 * Drives the dialog against a project of four tiles and small tile folders written to disk for
 * each test. Folders are added through addTileDirectory or a synthetic drop, and the results are
 * read from the returned records, the tables and the label. Calls that open a message box do not
 * return until it is closed, so the expected boxes are registered with ModalDialogDriver before
 * the call. The viewer tests replace the external program and check its arguments or the error
 * shown.
 */
#include "master/pages/reconstruction/import_retouched_tiles_dialog.h"
#include "master/toolkit/viewer_program_testing.h"

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include "master/pages/reconstruction/tile_tools_testing.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

// The dialog is shown and given a size because dropEvent ignores invisible tables and compares
// positions with their real geometry.
class ImportRetouches : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    project = std::make_unique<lvx::testing::TileToolsProject>(4);
    root = project->dir / "retouched";
    dialog = std::make_unique<Dlg_importRetouchedTiles>(nullptr, project->recons, Qt::Dialog);
    dialog->resize(700, 540);
    dialog->show();
  }
  void TearDown() override {
    // The dialog goes first: it holds a plain pointer to the project's reconstruction.
    dialog.reset();
    project.reset();
    GuiTest::TearDown();
  }
  // A retouched tile folder "<folder>/<name>/<name>.obj" (or another OBJ name).
  fs::path tileFolder(const fs::path& folder, const std::string& name,
                      const std::string& obj = "") {
    fs::create_directories(folder / name);
    // The OBJ only has to exist, as the dialog never reads its content. tileFolder(root, "Tile_2",
    // "other") writes "Tile_2/other.obj", which breaks the rule that file and folder share a name.
    lvx::testing::writeFile(folder / name / ((obj.empty() ? name : obj) + ".obj"), "v 0 0 0\n");
    return folder / name;
  }
  QString q(const fs::path& path) { return QString::fromStdString(path.string()); }
  // Sorted because scans return folders in no fixed order. Duplicates are kept, so a tile found
  // twice would show.
  QStringList names(const std::vector<Dlg_importRetouchedTiles::RetouchedTile>& found) {
    QStringList list;
    for (const auto& tile : found) list << tile.tileName;
    list.sort();
    return list;
  }
  // Finds the tables by their object names in the form, with the same pairing of levels and tables
  // as updateTables.
  QTableWidget* table(int level) {
    return dialog->findChild<QTableWidget*>(level == 1
                                                ? "pTableWidgetRetouchedTiles_geometry"
                                                : "pTableWidgetRetouchedTiles_textureAndGeometry");
  }

  std::unique_ptr<lvx::testing::TileToolsProject> project;
  std::unique_ptr<Dlg_importRetouchedTiles> dialog;
  fs::path root;
};

// What a scan recognises: folders named after a tile of the reconstruction, beginning "Tile" or
// "Model", holding the OBJ of their own name; never inside a tile folder, never through a
// symbolic link, never in a hidden folder.
TEST_F(ImportRetouches, ScansRecogniseTileFoldersOnly) {
  tileFolder(root, "Tile_0");
  tileFolder(root, "tile_1");              // lower case
  tileFolder(root, "Tile_2", "other");     // OBJ of another name
  tileFolder(root, "Tile_7");              // no such tile
  tileFolder(root / "deeper", "Tile_3");   // one level down
  tileFolder(root / "Tile_0", "Tile_1");   // inside a tile folder
  tileFolder(root / ".hidden", "Tile_1");  // hidden
  fs::create_directories(root / "loop");
  fs::create_directory_symlink(root, root / "loop" / "back");  // a cycle
  fs::create_directory_symlink(root / "deeper", root / "linked");

  // One level down just "Tile_0" qualifies; "deeper" is looked at as a candidate but not entered.
  EXPECT_EQ(names(dialog->findRetouchedTiles(q(root), false)), QStringList{"Tile_0"});
  // "Tile_3" must appear once. Following the link "linked" would list it a second time, and
  // following "loop/back" would lead round in circles.
  EXPECT_EQ(names(dialog->findRetouchedTiles(q(root), true)), (QStringList{"Tile_0", "Tile_3"}));
  // Started on a tile folder, the scan returns that folder and does not reach the "Tile_1" inside
  // it, even with recursion.
  EXPECT_EQ(names(dialog->findRetouchedTiles(q(root / "Tile_0"), true)), QStringList{"Tile_0"});
  EXPECT_TRUE(dialog->findRetouchedTiles(q(root / "missing"), true).empty());
  const auto record = dialog->readTileDirectory(q(root / "Tile_0"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, q(fs::absolute(root / "Tile_0" / "Tile_0.obj")));
  // The level a record has before addTileDirectory assigns the chosen one.
  EXPECT_EQ(record->level, 1);
}

TEST_F(ImportRetouches, AddingAgainMovesATileToTheOtherLevel) {
  auto* import = dialog->findChild<QPushButton*>("ppbImport");
  auto* info = dialog->findChild<QLabel*>("plblTileListInfo");
  EXPECT_EQ(info->text(), "0/4 retouched tile(s).");
  EXPECT_FALSE(import->isEnabled());
  tileFolder(root, "Tile_0");
  // Has an accepted prefix and a matching OBJ but no tile in the reconstruction, so the scan below
  // reports 2 and not 3.
  tileFolder(root, "Model_x");
  tileFolder(root / "more", "Tile_1");

  lvx::testing::ModalDialogDriver driver;
  // The root is no tile folder and has subfolders, so the question comes first. Yes makes the scan
  // recursive, which is how "more/Tile_1" is reached.
  driver.expectMessageBox("", "Do you want to include subdirectories?", "Yes");
  driver.expectMessageBox("Information", "2 retouched tile(s) found.", "OK");
  dialog->addTileDirectory(q(root), 1, true);
  ASSERT_EQ(driver.pending(), 0);
  EXPECT_EQ(table(1)->rowCount(), 2);
  EXPECT_EQ(info->text(), "2/4 retouched tile(s).");
  EXPECT_TRUE(import->isEnabled());

  driver.expectMessageBox("Information", "1 retouched tile(s) found.", "OK");
  dialog->addTileDirectory(q(root / "Tile_0"), 2, true);  // a tile folder: no question
  // The record of "Tile_0" was replaced, not added: the first table drops from 2 rows to 1, the
  // second gains 1, and the total stays at 2.
  EXPECT_EQ(table(1)->rowCount(), 1);
  EXPECT_EQ(table(2)->rowCount(), 1);
  EXPECT_EQ(info->text(), "2/4 retouched tile(s).");
  const auto tiles = dialog->retouchedTiles();
  ASSERT_EQ(tiles.size(), 2u);
  for (const auto& tile : tiles) {
    EXPECT_EQ(tile.level, tile.tileName == "Tile_0" ? 2 : 1) << tile.tileName.toStdString();
    EXPECT_TRUE(tile.tileName == "Tile_0" || tile.tileName == "Tile_1");
  }
  lvx::testing::saveScreenshot(dialog.get(), "listed");

  driver.expectMessageBox("Information", "Could not find retouched tile.", "OK");
  // A missing folder has no subfolders, so no question is expected although asking is allowed.
  dialog->addTileDirectory(q(root / "nothing"), 1, true);
  EXPECT_EQ(driver.pending(), 0);
}

TEST_F(ImportRetouches, RemovingSelectedRowsOfASortedTable) {
  for (const char* name : {"Tile_2", "Tile_0", "Tile_3", "Tile_1"}) tileFolder(root, name);
  lvx::testing::ModalDialogDriver driver;
  driver.expectMessageBox("Information", "4 retouched tile(s) found.", "OK");
  dialog->addTileDirectory(q(root), 1, false);
  // Gives the rows Tile_3, Tile_2, Tile_1, Tile_0, an order unlike that of creation, so row
  // numbers cannot pass for list positions.
  table(1)->sortByColumn(0, Qt::DescendingOrder);
  for (int row = 0; row < 4; ++row)  // every row shows its own tile's path
    EXPECT_TRUE(table(1)->item(row, 1)->text().endsWith(table(1)->item(row, 0)->text() + ".obj"));
  table(1)->item(0, 0)->setSelected(true);  // Tile_3
  table(1)->item(2, 0)->setSelected(true);  // Tile_1
  // The chosen rows are not adjacent: removing the first must not shift which tile the second
  // stands for.
  dialog->removeSelectedTouchupTiles_geometry();
  QStringList left;
  for (const auto& tile : dialog->retouchedTiles()) left << tile.tileName;
  left.sort();
  EXPECT_EQ(left, (QStringList{"Tile_0", "Tile_2"}));
}

TEST_F(ImportRetouches, OpensARetouchedTileBesideTheTileModel) {
  lvx::testing::ViewerStandIn viewer(folders().root / "viewer");
  // The expected "--second_model" argument depends on tile 0 having geometry, since openWithViewer
  // leaves it out otherwise.
  project->giveModels(0, true, false);
  tileFolder(root, "Tile_0");
  lvx::testing::ModalDialogDriver driver;
  driver.expectMessageBox("Information", "1 retouched tile(s) found.", "OK");
  dialog->addTileDirectory(q(root / "Tile_0"), 1, false);
  // The slot acts on the current row; with none it would return without starting anything.
  table(1)->setCurrentCell(0, 0);
  dialog->openCurrentRetouchedTilesGeometryWithViewer();
  EXPECT_EQ(viewer.arguments(),
            (QStringList{q(fs::absolute(root / "Tile_0" / "Tile_0.obj")), "--second_model",
                         q(project->tile(0).geometryPath()), "--texture", "OFF"}));
}

TEST_F(ImportRetouches, WithoutAViewerProgramSaysSo) {
  const lvx::testing::NoViewerProgram none(folders().root / "empty");
  tileFolder(root, "Tile_0");
  lvx::testing::ModalDialogDriver driver;
  driver.expectMessageBox("Information", "1 retouched tile(s) found.", "OK");
  dialog->addTileDirectory(q(root / "Tile_0"), 2, false);
  // Registered after the folder was added, as this box belongs to the attempt to open the viewer.
  driver.expectMessageBox("Error", "Failed to start Lumivox Viewer application.", "OK");
  table(2)->setCurrentCell(0, 0);
  dialog->openCurrentRetouchedTilesTextureAndGeometryWithViewer();
  EXPECT_EQ(driver.pending(), 0);
}

// A drop on a table adds at that table's level; anywhere else it does nothing.
TEST_F(ImportRetouches, DropsOnATableAddAtItsLevel) {
  tileFolder(root, "Tile_1");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(q(root / "Tile_1"))});
  // Sends a drop at the centre of the target, mapped to dialog coordinates as dropEvent expects.
  // The call goes through QObject because event() is public there but protected in QWidget.
  const auto drop = [&](QWidget* target) {
    const QPoint at = target->mapTo(dialog.get(), target->rect().center());
    QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the dialog: the application delivers drops only during a real drag.
    static_cast<QObject*>(dialog.get())->event(&event);
  };
  // The button lies outside both tables, so the level is 0 and no message box opens; that is why
  // no driver is needed yet.
  drop(dialog->findChild<QPushButton*>("ppbImport"));
  EXPECT_TRUE(dialog->retouchedTiles().empty());
  lvx::testing::ModalDialogDriver driver;
  driver.expectMessageBox("Information", "1 retouched tile(s) found.", "OK");
  drop(table(2)->viewport());
  ASSERT_EQ(dialog->retouchedTiles().size(), 1u);
  EXPECT_EQ(dialog->retouchedTiles()[0].level, 2);
}

}  // namespace
}  // namespace lvx::master
