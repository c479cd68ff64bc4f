/*
 * Drives the tile selection widget through its buttons, menus, check boxes and file dialogs, then
 * checks the chosen tiles, the count label and the number of announcements. The fixture builds a
 * project of four tiles, shows the widget over it and attaches a signal spy last. Expected
 * selections are written as tile indices and turned into pointers, which are compared one by one
 * with the widget's answer, so they must follow the reconstruction's order. Rows are looked up by
 * tile name because sorting moves them.
 */
#include "master/pages/reconstruction/w_internal_tiles_selection.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTreeView>

#include "master/pages/reconstruction/tile_rows.h"
#include "master/pages/reconstruction/tile_tools_testing.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

using MasterKernel::InternalTile;

class TilesSelection : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    project = std::make_unique<lvx::testing::TileToolsProject>(4);
    project->tile(1).setTag("Type 3");
    project->tile(3).setTag("Type 3");
    // Tile 2 is the one whose status the first test expects to read "Completed".
    project->giveModels(2, true, true);
    widget = std::make_unique<W_internalTilesSelection>(nullptr, project->recons);
    widget->resize(700, 400);
    widget->show();
    // Attached after the widget is built and shown, so signals from that phase would not enter the
    // counts.
    spy =
        std::make_unique<QSignalSpy>(widget.get(), &W_internalTilesSelection::tileSelectionChanged);
  }
  // The widget keeps a raw pointer to the reconstruction, so it must go before the project that
  // holds it; the spy watches the widget and goes first.
  void TearDown() override {
    spy.reset();
    widget.reset();
    project.reset();
    GuiTest::TearDown();
  }
  // Keeps the order of the indices: {3, 1} would not compare equal to a selection of tiles 1 and
  // 3.
  std::vector<InternalTile*> tiles(std::initializer_list<int> indices) {
    std::vector<InternalTile*> list;
    for (int i : indices) list.push_back(&project->tile(i));
    return list;
  }
  QString label() { return widget->findChild<QLabel*>("plblTileListInfo")->text(); }
  void click(const char* button) {
    QTest::mouseClick(widget->findChild<QPushButton*>(button), Qt::LeftButton);
  }
  QTreeView* view() { return widget->findChild<QTreeView*>("pTreeViewTiles"); }
  // Gives the row as the view is sorted now, so a result must not be kept across a sort. Callers
  // pass names that exist, since item(-1, 0) is null.
  int rowOf(const QString& name) {
    for (int row = 0; row < widget->model()->rowCount(); ++row)
      if (widget->model()->item(row, 0)->text() == name) return row;
    return -1;
  }

  std::unique_ptr<lvx::testing::TileToolsProject> project;
  std::unique_ptr<W_internalTilesSelection> widget;
  std::unique_ptr<QSignalSpy> spy;
};

TEST_F(TilesSelection, StartsWithEveryTileInLayoutOrderWhateverTheViewOrder) {
  EXPECT_EQ(label(), "4/4 tile(s) selected");
  // Descending names bring Tile_3 to the first row, while the selection read below still comes out
  // as 0, 1, 2, 3.
  view()->sortByColumn(0, Qt::DescendingOrder);
  EXPECT_EQ(widget->model()->item(0, 0)->text(), "Tile_3");
  EXPECT_EQ(widget->selectedTiles(), tiles({0, 1, 2, 3}));
  EXPECT_EQ(widget->model()->item(rowOf("Tile_2"), 1)->text(), "Completed");
  lvx::testing::saveScreenshot(widget.get(), "all");

  // One check box: that tile only, one announcement.
  widget->model()->item(rowOf("Tile_1"), 0)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(spy->count(), 1);
  EXPECT_EQ(widget->selectedTiles(), tiles({0, 2, 3}));
  EXPECT_EQ(label(), "3/4 tile(s) selected");
}

// Each tool announces its change once, however many tiles it changes.
TEST_F(TilesSelection, ToolsChangeTheSelectionAndAnnounceItOnce) {
  struct Case {
    const char* button;
    std::vector<int> selected;
  };
  // A selection set from code is not announced, unlike the same change made with a button.
  widget->setSelectedTiles(tiles({0, 1}));
  EXPECT_EQ(spy->count(), 0);
  // The cases run in order on one widget, each starting from what the last one left: inverting {0,
  // 1} gives {2, 3}, then nothing is ticked, then all four are.
  for (const Case& c : {Case{"ppbInvertSelection", {2, 3}}, Case{"ppbUnselectAllTiles", {}},
                        Case{"ppbSelectAllTiles", {0, 1, 2, 3}}}) {
    SCOPED_TRACE(c.button);
    spy->clear();
    click(c.button);
    EXPECT_EQ(spy->count(), 1);
    std::vector<InternalTile*> expected;
    for (int i : c.selected) expected.push_back(&project->tile(i));
    EXPECT_EQ(widget->selectedTiles(), expected);
    // The check marks must agree with the selection: after the inversion the rows of Tile_2 and
    // Tile_3 are ticked and the other two are not.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(
          widget->model()->item(rowOf(QString("Tile_%1").arg(i)), 0)->checkState() == Qt::Checked,
          std::count(c.selected.begin(), c.selected.end(), i) == 1);
  }

  // A tile of another reconstruction is ignored.
  lvx::testing::TileToolsProject other(1);
  // Entries are found by the tile's address. The call also replaces the whole selection, so the
  // four tiles left by the last case shrink to tile 3.
  widget->setSelectedTiles({&other.tile(0), &project->tile(3)});
  EXPECT_EQ(widget->selectedTiles(), tiles({3}));
}

TEST_F(TilesSelection, TagMenuAddsTheTilesOfATag) {
  widget->setSelectedTiles({});
  widget->showMenuSelectByTag();
  // "Type n" stands at index n + 1, so actions[4] is "Type 3". An entry is enabled only when some
  // tile has that tag.
  const QList<QAction*> actions = widget->tagMenu()->actions();
  ASSERT_EQ(actions.size(), 7);           // "No tag", separator, five types
  EXPECT_TRUE(actions[0]->isEnabled());   // tiles 0 and 2 have no tag
  EXPECT_FALSE(actions[2]->isEnabled());  // nobody is "Type 1"
  EXPECT_TRUE(actions[4]->isEnabled());   // "Type 3"
  actions[4]->trigger();
  EXPECT_EQ(widget->selectedTiles(), tiles({1, 3}));
  // A tag adds to the selection instead of replacing it: tiles 1 and 3 stay when the untagged 0
  // and 2 join them.
  actions[0]->trigger();
  EXPECT_EQ(widget->selectedTiles(), tiles({0, 1, 2, 3}));
  EXPECT_EQ(spy->count(), 2);
}

TEST_F(TilesSelection, HighlightedRowsBecomeTheSelection) {
  EXPECT_FALSE(widget->makeContextMenu());  // nothing highlighted: no menu
  // Highlighting is separate from ticking: all four tiles are still ticked here. Select without
  // Clear keeps the first row highlighted when the second is added.
  view()->selectionModel()->select(widget->model()->index(rowOf("Tile_0"), 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view()->selectionModel()->select(widget->model()->index(rowOf("Tile_3"), 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  std::unique_ptr<QMenu> menu = widget->makeContextMenu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Use as selection");
  // Replaces the four ticked tiles with the two highlighted ones, as a single announced change.
  menu->actions()[0]->trigger();
  EXPECT_EQ(widget->selectedTiles(), tiles({0, 3}));
  EXPECT_EQ(spy->count(), 1);
}

TEST_F(TilesSelection, SelectionFilesLoadAndSave) {
  const auto file = [&](const char* name, const std::string& text) {
    return QString::fromStdString(lvx::testing::writeFile(project->dir / name, text).string());
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> selected;
    int announcements;
  };
  // Each case starts from the selection before it. Blanks, the carriage return and the empty line
  // are dropped around "Tile_2"; the empty file leaves {2} in place. Names match by case, so
  // "tile_1" finds nothing, and a file with only unknown names empties the selection and announces
  // it.
  for (const Case& c : {Case{"one.txt", "  Tile_2 \r\n\n", {2}, 1},
                        Case{"empty.txt", "", {2}, 0},  // nothing read: nothing changes
                        Case{"strangers.txt", "tile_1\nTile_9\n", {}, 1}}) {
    SCOPED_TRACE(c.name);
    spy->clear();
    lvx::testing::ModalDialogDriver driver;
    // The answer is queued first because loadSelection() waits for the dialog; pending() at 0 then
    // proves that the dialog was opened.
    driver.expectFileDialog(file(c.name, c.text));
    widget->loadSelection();
    EXPECT_EQ(driver.pending(), 0);
    std::vector<InternalTile*> expected;
    for (int i : c.selected) expected.push_back(&project->tile(i));
    EXPECT_EQ(widget->selectedTiles(), expected);
    EXPECT_EQ(spy->count(), c.announcements);
  }

  // Given as 3 then 1, but saved in the reconstruction's order, one name per line.
  widget->setSelectedTiles(tiles({3, 1}));
  const QString saved = QString::fromStdString((project->dir / "saved.txt").string());
  lvx::testing::ModalDialogDriver driver;
  driver.expectFileDialog(saved);
  widget->saveSelection();
  EXPECT_EQ(lvx::testing::readFile(saved.toStdString()), "Tile_1\nTile_3\n");
}

TEST_F(TilesSelection, AReconstructionWithoutTiles) {
  lvx::testing::TileToolsProject empty(0);
  W_internalTilesSelection none(nullptr, empty.recons);
  // The fixture's spy watches another widget, so this one needs its own. The tools announce even
  // when there is no tile to change.
  QSignalSpy announced(&none, &W_internalTilesSelection::tileSelectionChanged);
  EXPECT_EQ(none.findChild<QLabel*>("plblTileListInfo")->text(), "0/0 tile(s) selected");
  none.selectAllTiles();
  none.invertSelection();
  EXPECT_EQ(announced.count(), 2);
  none.showMenuSelectByTag();
  // "No tag" is disabled too, as there is no untagged tile either.
  for (QAction* action : none.tagMenu()->actions())
    if (!action->isSeparator()) {
      EXPECT_FALSE(action->isEnabled());
    }
}

}  // namespace
}  // namespace lvx::master
