#pragma once

// Menus of the main window as the user meets them: an entry of a menu of the menu bar, and an
// entry of a project tree line's context menu.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QString>
#include <QTest>
#include <QTimer>

#include "master/pages/project/project_tree_view.h"

namespace lvx::testing {

// Picks the entry of a menu of the menu bar, which sets its entries up as it opens; fails the
// test when the entry is not in the menu or not enabled.
inline void pickFromMenu(QMenu* menu, QAction* action) {
  emit menu->aboutToShow();
  ASSERT_TRUE(menu->actions().contains(action)) << action->text().toStdString();
  ASSERT_TRUE(action->isEnabled()) << action->text().toStdString() << " is disabled";
  action->trigger();
}

// Right-clicks the item's line of the tree and picks the entry of its menu, as the user does;
// returns at once while the command's dialogs run in the menu's place.
inline void pickFromTreeMenu(lvx::master::W_projectTreeView& tree,
                             const MasterKernel::MasterItem* item, const QString& entry) {
  QTimer::singleShot(50, [entry] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions())
      if (action->text() == entry) {
        EXPECT_TRUE(action->isEnabled()) << entry.toStdString() << " is disabled";
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
        return;
      }
    menu->close();
    FAIL() << entry.toStdString();
  });
  const QRect rect = tree.visualItemRect(tree.lineOf(item));
  emit tree.customContextMenuRequested(rect.center());
}

}  // namespace lvx::testing
