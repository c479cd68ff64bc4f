// The "Reference 3D model" tab of the reconstruction page in the main window, on hand-made tiles.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "data/jpeg_file.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "master/pages/reconstruction/import_retouched_tiles_dialog.h"
#include "master/pages/reconstruction/reconstruction_ui.h"
#include "master/pages/reconstruction/reset_tiles_dialog.h"
#include "master/pages/reconstruction/tile_tools_testing.h"
#include "master/pages/reconstruction/w_internal_tiles_selection.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/main_window_services.h"
#include "master/toolkit/viewer_program_testing.h"
#include "master/views3d/internal_tiles_3d_view.h"
#include "master/views3d/tile_inspection.h"
#include "testing/capture.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;
using MasterKernel::TileStatus;
using MasterKernel::TouchupLevel;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Fixture shared by the tests below: a main window open on a project of four tiles, with Tile_0
// holding geometry only, Tile_1 geometry and texture, and Tile_2 and Tile_3 nothing. The tests
// rely on this mix for their expected states, so changing it here changes the expected texts,
// menus and counts too.
class ReferenceModelTab : public testing::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    tiles = std::make_unique<lvx::testing::TileToolsProject>(4);
    tiles->giveModels(0, true, false);  // geometry only
    tiles->giveModels(1, true, true);   // completed
    viewer = std::make_unique<lvx::testing::ViewerStandIn>(folders().root / "viewer");
    showWindow({1100, 750});
    // A fatal assertion inside showWindow() leaves only that function, so it has to be checked
    // here before the window is used. GoogleTest then skips the test body but still runs
    // TearDown(), where resetting the members not yet created does nothing.
    if (HasFatalFailure()) return;
    // The project is handed to the window, yet the tests go on reaching it through tiles->recons
    // and tiles->block. Those pointers are good only while the window keeps the project open.
    window->setCurrentProject(tiles->release());
    // The hand-made layout is never written: the page's save requests are only counted.
    saves = std::make_unique<lvx::testing::ScopedKernelLog>();
    window->showProjectItem(tiles->recons);
    tabs()->setCurrentWidget(window->findChild<QWidget*>("reconstruction_pTabReference3dModel"));
  }
  // The window goes before the tiles, because its page still shows their reconstruction. The base
  // class cleans up last, once everything built on top of it is gone.
  void TearDown() override {
    saves.reset();
    window.reset();
    viewer.reset();
    tiles.reset();
    MainWindowTest::TearDown();
  }
  QTabWidget* tabs() { return window->findChild<QTabWidget*>("reconstruction_pTabWidget"); }
  ReconstructionUi& page() { return *window->reconstructionPage(); }
  QStandardItemModel* model() { return page().tileModel(); }
  QTableView* table() {
    return window->findChild<QTableView*>("reconstruction_pTableViewInternalTiles");
  }
  // Finds a row by the name in column 0. Sorting moves the rows, so callers look the row up again
  // each time instead of keeping a number. An unlisted name gives -1, for which item() returns
  // null, so pass only names that are in the list.
  int rowOf(const QString& name) {
    for (int row = 0; row < model()->rowCount(); ++row)
      if (model()->item(row, 0)->text() == name) return row;
    return -1;
  }
  // Gives one string per action, "+" for enabled and "-" for disabled. Separators are left out, so
  // positions here differ from those in actions(): "Reset" is the second string but actions()[2].
  QStringList menuState(QMenu& menu) {
    QStringList state;
    for (QAction* action : menu.actions())
      if (!action->isSeparator()) state << (action->isEnabled() ? "+" : "-") + action->text();
    return state;
  }

  std::unique_ptr<lvx::testing::TileToolsProject> tiles;
  std::unique_ptr<lvx::testing::ViewerStandIn> viewer;
  std::unique_ptr<lvx::testing::ScopedKernelLog> saves;
};

TEST_F(ReferenceModelTab, ListsTheTilesWithTheirState) {
  // Fatal, because the lines below dereference items of these rows.
  ASSERT_EQ(model()->rowCount(), 4);
  EXPECT_EQ(model()->item(rowOf("Tile_0"), 1)->text(), "Processed geometry");
  EXPECT_EQ(model()->item(rowOf("Tile_1"), 1)->text(), "Completed");
  EXPECT_EQ(model()->item(rowOf("Tile_1"), 1)->foreground().color(), QColor("#005500"));
  EXPECT_EQ(model()->item(rowOf("Tile_2"), 1)->text(), "Unprocessed");
  // Only Tile_1 counts: Tile_0 has geometry but no texture, so it is not completed.
  EXPECT_EQ(window->findChild<QLabel*>("reconstruction_plblInternalTilesInfo")->text(),
            "<p>1/4 tile(s) completed.</p>");
  EXPECT_TRUE(window->findChild<QWidget*>("reconstruction_pFrameReset")->isEnabled());
  saveScreenshot(window.get(), "tiles");

  // A tick keeps the user's order and current row, found by its tile.
  table()->sortByColumn(0, Qt::DescendingOrder);
  table()->setCurrentIndex(model()->index(rowOf("Tile_2"), 0));
  tiles->recons->tile(2).setTag("Type 3");
  page().updateInternalTiles();
  // Descending by name gives Tile_3, Tile_2, Tile_1, Tile_0, so Tile_3 at row 0 shows that the
  // refresh did not fall back to ascending order.
  EXPECT_EQ(model()->item(0, 0)->text(), "Tile_3");
  EXPECT_EQ(model()->item(table()->currentIndex().row(), 0)->text(), "Tile_2");
  EXPECT_EQ(model()->item(rowOf("Tile_2"), 3)->text(), "Type 3");
  // A tile completed since: its whole row turns green.
  tiles->giveModels(2, true, true);
  page().updateInternalTiles();
  EXPECT_EQ(model()->item(rowOf("Tile_2"), 1)->text(), "Completed");
  for (int column = 0; column < 6; ++column)
    EXPECT_EQ(model()->item(rowOf("Tile_2"), column)->foreground().color(), QColor("#005500"));
  EXPECT_FALSE(model()->item(rowOf("Tile_2"), 1)->icon().isNull());
  // Dates sort as dates.
  EXPECT_EQ(model()->item(0, 5)->data(Qt::DisplayRole).type(), QVariant::DateTime);
}

// Closing the project while its tiles are listed: the page lets go of the reconstruction
// before the project is gone, whatever the tab changes on the way do.
TEST_F(ReferenceModelTab, ClosingTheProjectLetsGoOfItsTilesFirst) {
  // Set if any tab change finds the page still holding its reconstruction after the log has
  // recorded the close. A check after the call alone would miss such a passing state.
  bool heldWhileClosed = false;
  QObject::connect(tabs(), &QTabWidget::currentChanged, [&] {
    if (page().reconstruction() && saves->count("Project closed") > 0) heldWhileClosed = true;
  });
  window->setCurrentProject(nullptr);
  EXPECT_EQ(saves->count("Project closed"), 1);
  EXPECT_FALSE(heldWhileClosed);
  EXPECT_EQ(page().reconstruction(), nullptr);
  EXPECT_FALSE(page().autoUpdateTimer()->isActive());
}

TEST_F(ReferenceModelTab, OpensTilesInTheViewer) {
  // Builds a new menu on each call. The temporary lives to the end of the full expression, which
  // is long enough to read its state or trigger an action.
  const auto menu = [&](int tile) { return page().tileContextMenu(tiles->recons->tile(tile)); };
  EXPECT_EQ(menuState(*menu(2)),
            (QStringList{"-Open with Lumivox Viewer", "-Reset", "-Reset texture only"}));
  EXPECT_EQ(menuState(*menu(0)),
            (QStringList{"+Open with Lumivox Viewer", "+Reset", "-Reset texture only"}));
  // A tile without texture is opened by its geometry file with texturing switched off; the
  // completed tile further down is passed as its textured file alone.
  menu(0)->actions()[0]->trigger();
  EXPECT_EQ(viewer->arguments(),
            (QStringList{q(tiles->recons->tile(0).geometryPath()), "--texture", "OFF"}));
  // Column 4 rather than the name column, so the double click has to find the tile from its row.
  const QModelIndex cell = model()->index(rowOf("Tile_1"), 4);
  table()->setCurrentIndex(cell);
  emit table()->doubleClicked(cell);
  EXPECT_EQ(viewer->arguments(), QStringList{q(tiles->recons->tile(1).texturedGeometryPath())});

  viewer.reset();  // no viewer program named, and no stand-in
  const lvx::testing::NoViewerProgram none(folders().root / "empty");
  ModalDialogDriver driver;
  // Registered before the double click, since the message box would block inside the signal until
  // something answers it.
  driver.expectMessageBox("Error", "Failed to start Lumivox Viewer application.", "OK");
  emit table()->doubleClicked(cell);
  EXPECT_EQ(driver.pending(), 0);
}

// The menu's actions act on the tile right-clicked, whatever the list did meanwhile.
TEST_F(ReferenceModelTab, MenuActionsHitTheTileTheyWereOpenedFor) {
  std::unique_ptr<QMenu> menu = page().tileContextMenu(tiles->recons->tile(0));
  // Sorting moves Tile_0 from the first row to the last, and the current row becomes Tile_1. An
  // action that went by row number or by the current row would now reset the wrong tile.
  table()->sortByColumn(0, Qt::DescendingOrder);
  table()->setCurrentIndex(model()->index(rowOf("Tile_1"), 0));
  page().updateInternalTiles();
  ModalDialogDriver driver;       // no box
  menu->actions()[2]->trigger();  // "Reset"
  EXPECT_TRUE(driver.seen().isEmpty()) << driver.seen().join("; ").toStdString();
  EXPECT_EQ(tiles->recons->tile(0).status(), TileStatus::Unprocessed);
  EXPECT_FALSE(tiles->recons->tile(0).hasGeometry());
  EXPECT_EQ(tiles->recons->tile(1).status(), TileStatus::Completed);
}

// "Quality control..." of the Reconstruction menu shows the reconstruction's tiles in the tile
// inspection dialog, without waiting for it.
TEST_F(ReferenceModelTab, QualityControlShowsTheTilesIn3d) {
  QAction* action = window->findChild<QAction*>("actionReconstructionQualityControl");
  ASSERT_TRUE(action);
  // Returns with the dialog still open; a dialog run in its own loop would hold the test here.
  action->trigger();
  Dlg_internalTiles3dView& dialog = tileInspectionDialog();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.reconstruction(), tiles->recons);
  saveScreenshot(&dialog, "quality control");
  dialog.reject();
}

TEST_F(ReferenceModelTab, ResetDialogFromTheCurrentTile) {
  table()->setCurrentIndex(model()->index(rowOf("Tile_1"), 0));
  ModalDialogDriver driver;
  driver.expect("reset", [](QWidget* dialog) {
    auto* reset = qobject_cast<Dlg_resetTiles*>(dialog);
    ASSERT_TRUE(reset);
    // The dialog starts with just the table's current tile selected.
    EXPECT_EQ(reset->tilesSelection()->selectedTiles().size(), 1u);
    EXPECT_GT(MainWindowServices::instance()->autoUpdateLockCount(), 0)
        << "no refresh underneath the dialog";
    // These two choices give the results checked at the end: the texture is dropped while the
    // geometry stays, and the tag becomes "Type 3".
    reset->findChild<QComboBox*>("pcbResetMode")->setCurrentIndex(1);
    reset->findChild<QComboBox*>("pcbTagChangeChoice")->setCurrentIndex(6);
    saveScreenshot(reset, "reset");
    // Deferred to the dialog's event loop, so that this callback has returned before the reset
    // runs and closes the dialog.
    QTimer::singleShot(0, reset, &Dlg_resetTiles::reset);
  });
  QTest::mouseClick(window->findChild<QPushButton*>("reconstruction_ppbReset"), Qt::LeftButton);
  EXPECT_EQ(driver.pending(), 0);
  EXPECT_EQ(tiles->recons->tile(1).status(), TileStatus::GeometryProcessed);
  EXPECT_EQ(tiles->recons->tile(1).tag(), "Type 3");
  // The test does not call updateInternalTiles() here, so the page has to refresh the list itself
  // after the dialog.
  EXPECT_EQ(model()->item(rowOf("Tile_1"), 3)->text(), "Type 3");
}

// A tile exported for retouching as "Tile_3/Tile_3.obj" comes back at either level.
TEST_F(ReferenceModelTab, ImportsRetouchedTiles) {
  MasterKernel::InternalTile& tile = tiles->recons->tile(3);
  const fs::path work = tiles->dir / "work";
  fs::create_directories(work);
  // A plain grey image of 64 x 64 pixels at three bytes each, 12288 bytes in all.
  std::vector<std::uint8_t> pixels(64 * 64 * 3, 128);
  ASSERT_TRUE(KVT::writeJpeg(work / "tex.jpg", pixels.data(), 64, 64, 95));
  lvx::testing::writeFile(work / "quad.mtl", "newmtl m\nmap_Kd tex.jpg\n");
  // A square from (1, 1) to (9, 9) at height 1, cut into triangles 1-2-3 and 1-3-4. OBJ indices
  // start at 1, and each corner has its own texture coordinate. The material "m" must match the
  // name in quad.mtl.
  lvx::testing::writeFile(work / "quad.obj",
                          "mtllib quad.mtl\nv 1 1 1\nv 9 1 1\nv 9 9 1\nv 1 9 1\nvt 0 0\nvt 1 0\n"
                          "vt 1 1\nvt 0 1\nusemtl m\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
  {
    lvx::testing::Quiet quiet;
    ASSERT_EQ(tile.testTouchupFile(work / "quad.obj", TouchupLevel::GeometryAndTexture), 0);
    // The tile lies one directory below "export", which is what the dialog is given, so the scan
    // has to descend to find it.
    fs::create_directories(work / "export" / "Tile_3");
    ASSERT_TRUE(tile.exportForRetouching(work / "export" / "Tile_3" / "Tile_3.obj",
                                         TouchupLevel::GeometryAndTexture));
  }
  // Both passes import into the same tile, so the second one also covers replacing an earlier
  // import.
  for (const int level : {1, 2}) {
    SCOPED_TRACE(level);
    lvx::testing::ScopedKernelLog log;
    // The dialog's scan brings up boxes of its own inside the dialog's loop: one timer answers
    // whatever comes, in order, and keeps what each box said.
    QStringList said;
    // The timer keeps firing while the import dialog is up; this makes it queue the import only
    // once per pass.
    bool added = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* import = qobject_cast<Dlg_importRetouchedTiles*>(modal); import && !added) {
        added = true;
        // Out of this slot, so that the timer answers the boxes the scan opens.
        QTimer::singleShot(0, import, [&, import] {
          import->addTileDirectory(q(work / "export"), level, true);
          saveScreenshot(import, "import");
          import->accept();
        });
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        said << box->text();
        // A question is answered with Yes; a box that only informs has no such button and gets OK.
        QAbstractButton* button = box->button(QMessageBox::Yes);
        if (!button) button = box->button(QMessageBox::Ok);
        if (button) button->click();
      }
    });
    answer.start();
    {
      lvx::testing::Quiet quiet;
      // Blocks until the import dialog closes, so the timer has to be running already.
      QTest::mouseClick(window->findChild<QPushButton*>("reconstruction_ppbImportRetouches"),
                        Qt::LeftButton);
    }
    answer.stop();
    // Comparing the whole list also fails the test on any additional box, such as an error
    // message.
    EXPECT_EQ(said, (QStringList{"Do you want to include subdirectories?",
                                 "1 retouched tile(s) found."}));
    EXPECT_EQ(static_cast<int>(tile.touchupLevel()), level);
    EXPECT_TRUE(tiles->block->isModified());
    EXPECT_GE(log.saveRequests, 2);  // before the dialog, and after the import
  }
}

}  // namespace
}  // namespace lvx::master
