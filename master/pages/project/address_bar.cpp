/*
 * Rebuilds the bar from nothing for each shown item: setItem() clears it through reset(), then
 * fills the buttons from the project downwards and stops at the item's own level. Filling a button
 * also records which child each menu entry stands for, in a map kept per level. A click takes its
 * target from item_, a menu choice from that map; both end in projectItemActivated and leave the
 * bar unchanged. Items are held as plain pointers, so they have to outlive their use here;
 * setItem() with another item or none drops them.
 */
#include "master/pages/project/address_bar.h"

#include <QMenu>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "ui_W_addressBar.h"

namespace lvx::master {

W_addressBar::W_addressBar(QWidget* parent)
    : QFrame(parent), ui_(std::make_unique<Ui::W_addressBar>()) {
  ui_->setupUi(this);
  reset();
  connect(ui_->pBtnProject, &QToolButton::clicked, this, &W_addressBar::projectClicked);
  connect(ui_->pBtnBlock, &QToolButton::clicked, this, &W_addressBar::blockClicked);
  connect(ui_->pBtnReconstruction, &QToolButton::clicked, this,
          &W_addressBar::reconstructionClicked);
  connect(ui_->pBtnProduction, &QToolButton::clicked, this, &W_addressBar::productionClicked);
}

W_addressBar::~W_addressBar() = default;

void W_addressBar::reset() {
  for (QToolButton* button :
       {ui_->pBtnProject, ui_->pBtnBlock, ui_->pBtnReconstruction, ui_->pBtnProduction})
    button->hide();
  // The replaced menus go at once: their actions name items that may be gone.
  for (QToolButton* button : {ui_->pBtnProject, ui_->pBtnBlock, ui_->pBtnReconstruction}) {
    // Deferred deletion, because a slot on projectItemActivated may call setItem() while this menu
    // is still emitting triggered.
    if (QMenu* menu = button->menu()) menu->deleteLater();
    button->setMenu(nullptr);
  }
  blockActions_.clear();
  reconstructionActions_.clear();
  productionActions_.clear();
}

void W_addressBar::setChildMenu(QToolButton* button, MasterKernel::MasterItem* parent,
                                Actions& actions, void (W_addressBar::*slot)(QAction*)) {
  button->setText(QString::fromStdString(parent->name()));
  button->show();
  actions.clear();
  // Without children no arrow is drawn: the button is a plain one then.
  button->setPopupMode(parent->childCount() ? QToolButton::MenuButtonPopup
                                            : QToolButton::DelayedPopup);
  // The button then keeps the null menu that reset() left on it.
  if (parent->childCount() == 0) return;
  auto* menu = new QMenu(button);
  for (int i = 0; i < parent->childCount(); ++i) {
    MasterKernel::MasterItem* child = parent->child(i);
    // Keyed by the action and not by its text, so siblings with equal names still lead to
    // different items.
    actions[menu->addAction(QString::fromStdString(child->name()))] = child;
  }
  connect(menu, &QMenu::triggered, this, slot);
  button->setMenu(menu);
}

// For a block, the project and block buttons are filled and the second kind check returns, leaving
// the two lower buttons hidden.
void W_addressBar::setItem(MasterKernel::MasterItem* item) {
  item_ = item;
  reset();
  if (!item) return;
  setChildMenu(ui_->pBtnProject, item->project(), blockActions_,
               &W_addressBar::blockMenuActionTriggered);
  if (item->kind() == MasterKernel::ItemKind::Project) return;
  setChildMenu(ui_->pBtnBlock, item->block(), reconstructionActions_,
               &W_addressBar::reconstructionMenuActionTriggered);
  if (item->kind() == MasterKernel::ItemKind::Block) return;
  setChildMenu(ui_->pBtnReconstruction, item->reconstruction(), productionActions_,
               &W_addressBar::productionMenuActionTriggered);
  if (item->kind() == MasterKernel::ItemKind::Reconstruction) return;
  // What passes the three kind checks is treated as a production, which gets a text but no menu.
  ui_->pBtnProduction->setText(QString::fromStdString(item->name()));
  ui_->pBtnProduction->show();
}

void W_addressBar::projectClicked() {
  if (item_) emit projectItemActivated(item_->project());
}

void W_addressBar::blockClicked() {
  if (item_) emit projectItemActivated(item_->block());
}

void W_addressBar::reconstructionClicked() {
  if (item_) emit projectItemActivated(item_->reconstruction());
}

void W_addressBar::productionClicked() {
  if (item_) emit projectItemActivated(item_->production());
}

// An action missing from the map is ignored. The item pointer is copied into the signal's
// argument, so a slot may call setItem() and clear the map meanwhile.
void W_addressBar::activateFrom(const Actions& actions, QAction* action) {
  const auto found = actions.find(action);
  if (found != actions.end()) emit projectItemActivated(found->second);
}

void W_addressBar::blockMenuActionTriggered(QAction* action) {
  activateFrom(blockActions_, action);
}

void W_addressBar::reconstructionMenuActionTriggered(QAction* action) {
  activateFrom(reconstructionActions_, action);
}

void W_addressBar::productionMenuActionTriggered(QAction* action) {
  activateFrom(productionActions_, action);
}

}  // namespace lvx::master
