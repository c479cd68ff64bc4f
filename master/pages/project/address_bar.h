#pragma once

// The bar above the pages: one button per level of the shown item (project, block,
// reconstruction, production); a click asks for that level's page, and the drop-down of a button
// lists the children of the item it names.

#include <QFrame>

#include <map>
#include <memory>

namespace MasterKernel {
class MasterItem;
}  // namespace MasterKernel

namespace Ui {
class W_addressBar;
}  // namespace Ui

class QAction;
class QMenu;
class QToolButton;

namespace lvx::master {

class W_addressBar : public QFrame {
  Q_OBJECT

 public:
  explicit W_addressBar(QWidget* parent = nullptr);
  ~W_addressBar() override;

  // Shows the path of the item; none empties the bar. The menus are made anew at each call.
  void setItem(MasterKernel::MasterItem* item);
  Ui::W_addressBar& form() { return *ui_; }

 signals:
  void projectItemActivated(MasterKernel::MasterItem* item);

 public slots:
  void projectClicked();
  void blockClicked();
  void reconstructionClicked();
  void productionClicked();
  void blockMenuActionTriggered(QAction* action);
  void reconstructionMenuActionTriggered(QAction* action);
  void productionMenuActionTriggered(QAction* action);

 private:
  using Actions = std::map<QAction*, MasterKernel::MasterItem*>;
  void reset();
  // A menu of the item's children on the button, or none without children.
  void setChildMenu(QToolButton* button, MasterKernel::MasterItem* parent, Actions& actions,
                    void (W_addressBar::*slot)(QAction*));
  void activateFrom(const Actions& actions, QAction* action);

  std::unique_ptr<Ui::W_addressBar> ui_;
  MasterKernel::MasterItem* item_ = nullptr;
  Actions blockActions_;
  Actions reconstructionActions_;
  Actions productionActions_;
};

}  // namespace lvx::master
