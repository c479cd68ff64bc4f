#pragma once

// The project tree of the main window: project, blocks, reconstructions and productions, one line
// each, refreshed from the job states on a timer; a context menu per kind of line, renaming in
// place and the Delete key. The tree holds only pointers into the project, valid until the next
// setProject.

#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <functional>

#include "master/pages/project/project_item_command.h"

namespace MasterKernel {
class MasterItem;
class Project;
}  // namespace MasterKernel

namespace lvx::master {

class MainWindowServices;
class W_projectTreeView;

// A line of the tree: one item of the project.
class ProjectItemTreeWidgetItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = 1001;

  ProjectItemTreeWidgetItem(W_projectTreeView* tree, MasterKernel::MasterItem* item);
  // Text, tool tip, icon, colour and flags from the item's current state.
  virtual void update() = 0;
  MasterKernel::MasterItem* item() const { return item_; }
  // Builds and runs the line's menu at a global position; the chosen command runs after the menu
  // closed, and may delete this line.
  virtual void contextMenu(const QPoint& globalPosition) = 0;

 protected:
  // The tool tip is made when it is shown, from the item's state then: the summaries cost
  // nothing to the rebuilds and ticks.
  QVariant data(int column, int role) const override;
  virtual QString toolTipText() const = 0;
  // Each tick refreshes every line: only what changed is set, so that an unchanged line costs
  // the view nothing.
  void show(const QString& text);
  // `key` names the picture: the icon is made anew only when it changes.
  void showIcon(const QString& key, const std::function<QIcon()>& icon);

  W_projectTreeView* tree_;
  MasterKernel::MasterItem* item_;

 private:
  QString iconKey_;
};

class W_projectTreeView : public QTreeWidget {
  Q_OBJECT

 public:
  // `statusDisplay` off: plain block icons, no production icons, and nothing registered with
  // the status monitor.
  W_projectTreeView(QWidget* parent, MainWindowServices& window, bool statusDisplay);

  void setProject(MasterKernel::Project* project);
  // Highlights the item's line without emitting anything.
  void selectItem(MasterKernel::MasterItem* item);
  MasterKernel::Project* project() const { return project_; }
  bool statusDisplay() const { return statusDisplay_; }
  // The line of an item, or null.
  ProjectItemTreeWidgetItem* lineOf(const MasterKernel::MasterItem* item) const;

  // Runs the command (for the lines' menus).
  void requestCommand(ProjectItemCommand command, MasterKernel::MasterItem* item);

 signals:
  void projectItemActivated(MasterKernel::MasterItem* item);
  void commandRequested(lvx::master::ProjectItemCommand command, MasterKernel::MasterItem* item);
  // A block, reconstruction or production was renamed: the project is modified.
  void projectChanged();
  // The project was renamed (its file too, when it has one).
  void projectRenamed();

 public slots:
  void activateSelectedItem();
  void activateItem(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void openCurrentItem();
  void renameCurrentItem();
  void contextMenu(const QPoint& position);
  void acceptItemChange(QTreeWidgetItem* line, int column);
  void pauseTimer();
  void resumeTimer();
  void autoUpdateStatus();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void updateAll();

  MainWindowServices& window_;
  bool statusDisplay_;
  MasterKernel::Project* project_ = nullptr;
  QTimer timer_;
};

// Whether a typed text may become the project's name, which names its file.
bool isValidProjectName(const QString& name);

}  // namespace lvx::master
