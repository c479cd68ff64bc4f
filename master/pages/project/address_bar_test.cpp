/*
 * Drives the bar with a small item tree: project Survey holds the blocks North and South, North
 * holds the reconstructions Draft and Final, and Final holds the production Mesh. One test reads
 * the visible buttons and menu entries back for an item of every level, the other collects what
 * projectItemActivated sends. Both reach the widgets through form().
 */
#include "master/pages/project/address_bar.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "ui_W_addressBar.h"

namespace lvx::master {
namespace {

using MasterKernel::MasterItem;

class AddressBar : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    project.setName("Survey");
    // The tree takes ownership of each added item; the fixture keeps the returned pointers for
    // comparing.
    first = project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
    first->setName("North");
    second = project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
    second->setName("South");
    bare = first->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(first, ""));
    bare->setName("Draft");
    full = first->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(first, ""));
    full->setName("Final");
    mesh = full->addProduction(std::make_unique<MasterKernel::Production>(full));
    mesh->setName("Mesh");
    bar.resize(600, 24);
    // isVisible() is false for children of a window that is not shown, so shown() would return an
    // empty list without this.
    bar.show();
  }

  // Visible buttons with their texts and whether they have a menu ("+").
  QStringList shown() {
    QStringList buttons;
    for (QToolButton* button :
         {ui().pBtnProject, ui().pBtnBlock, ui().pBtnReconstruction, ui().pBtnProduction})
      if (button->isVisible()) buttons << button->text() + (button->menu() ? "+" : "");
    return buttons;
  }
  // Needs a button that has a menu; check for the "+" of shown() first.
  static QStringList entries(QToolButton* button) {
    QStringList texts;
    for (QAction* action : button->menu()->actions()) texts << action->text();
    return texts;
  }
  Ui::W_addressBar& ui() { return bar.form(); }

  // Declared before the bar, so that the bar, which points into this tree, is destroyed first.
  MasterKernel::Project project;
  MasterKernel::Block* first = nullptr;
  MasterKernel::Block* second = nullptr;
  MasterKernel::Reconstruction* bare = nullptr;
  MasterKernel::Reconstruction* full = nullptr;
  MasterKernel::Production* mesh = nullptr;
  W_addressBar bar;
};

TEST_F(AddressBar, ShowsTheLevelsOfTheItemWithMenusOfTheirChildren) {
  // South and Draft have no children, hence no "+" on the last button. One bar serves all the
  // cases, so buttons or menus left over from the case before would show up too.
  const struct {
    MasterItem* item;
    QStringList buttons;
  } cases[] = {
      {nullptr, {}},
      {&project, {"Survey+"}},
      {second, {"Survey+", "South"}},
      {bare, {"Survey+", "North+", "Draft"}},
      {full, {"Survey+", "North+", "Final+"}},
      {mesh, {"Survey+", "North+", "Final+", "Mesh"}},
  };
  for (const auto& c : cases) {
    bar.setItem(c.item);
    EXPECT_EQ(shown(), c.buttons) << (c.item ? c.item->name() : "none");
  }
  lvx::testing::saveScreenshot(&bar, "production");
  EXPECT_EQ(entries(ui().pBtnProject), QStringList({"North", "South"}));
  EXPECT_EQ(entries(ui().pBtnBlock), QStringList({"Draft", "Final"}));
  EXPECT_EQ(entries(ui().pBtnReconstruction), QStringList({"Mesh"}));

  MasterKernel::Project empty;
  empty.setName("Empty");
  bar.setItem(&empty);
  EXPECT_EQ(shown(), QStringList({"Empty"})) << "no blocks: no menu";
  EXPECT_NE(ui().pBtnProject->popupMode(), QToolButton::MenuButtonPopup) << "and no arrow";
  lvx::testing::saveScreenshot(&bar, "empty project");
}

TEST_F(AddressBar, ButtonsAndMenusAskForTheirItems) {
  std::vector<MasterItem*> asked;
  QObject::connect(&bar, &W_addressBar::projectItemActivated,
                   [&](MasterItem* item) { asked.push_back(item); });
  bar.setItem(mesh);
  // The click lands near the left edge, on the text part; the arrow part at the other end would
  // open the menu instead.
  QTest::mouseClick(ui().pBtnBlock, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(ui().pBtnProject, Qt::LeftButton, {}, QPoint(5, 5));
  // Emitting triggered directly stands for a choice without opening a popup. Entry 1 of the
  // project menu is South. Nothing here answers the signal with setItem(), so the menus of Mesh
  // stay in place for the next line.
  emit ui().pBtnProject->menu()->triggered(ui().pBtnProject->menu()->actions().at(1));
  emit ui().pBtnReconstruction->menu()->triggered(ui().pBtnReconstruction->menu()->actions().at(0));
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], first) << "the production's block";
  EXPECT_EQ(asked[1], &project);
  EXPECT_EQ(asked[2], second);
  EXPECT_EQ(asked[3], mesh) << "the item shown, asked again";

  // An action of a menu that was replaced names nothing any more.
  QAction stray("stray");
  // The stray action is in no map, so the count stays at 4.
  bar.blockMenuActionTriggered(&stray);
  EXPECT_EQ(asked.size(), 4u);
}

}  // namespace
}  // namespace lvx::master
