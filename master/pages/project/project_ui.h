#pragma once

// The project page: name, description and block count, a dashboard message, the blocks with their
// commands, and the project's options (UNC warnings, proxy path of the project file, job queue).
// The widgets belong to the main window's form; the page finds them by their object names and
// asks the window for every command through its signals.

#include <QListWidgetItem>
#include <QObject>
#include <QTimer>

#include "master/pages/project/project_item_command.h"

namespace MasterKernel {
class Block;
class MasterItem;
class Project;
}  // namespace MasterKernel

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace lvx::master {

class MainWindowServices;

// A block of the list: its name and summary under its status icon.
class BlockListWidgetItem : public QListWidgetItem {
 public:
  explicit BlockListWidgetItem(MasterKernel::Block* block);
  virtual void update();
  MasterKernel::Block* block() const { return block_; }

 private:
  MasterKernel::Block* block_;
};

class ProjectUi : public QObject {
  Q_OBJECT

 public:
  // `window` holds the page's widgets.
  ProjectUi(QWidget* window, MainWindowServices& services);
  ~ProjectUi() override;

  // Fills the page from the project; none empties and disables it.
  void setProject(MasterKernel::Project* project);
  MasterKernel::Project* project() const { return project_; }
  // The block of the list's current item, or null.
  MasterKernel::Block* currentBlock() const;

 signals:
  void commandRequested(lvx::master::ProjectItemCommand command, MasterKernel::MasterItem* item);
  void projectItemActivated(MasterKernel::MasterItem* item);
  void editDescriptionRequested(MasterKernel::MasterItem* item);
  // An option of the project changed: the project is modified.
  void projectChanged();
  // The block chosen in the list becomes the item the window's commands act on (the project
  // when none is).
  void currentItemChanged(MasterKernel::MasterItem* item);

 public slots:
  void editDescription();
  void activateBlockItem(QListWidgetItem* item);
  void openCurrentBlock();
  void currentBlockChanged(QListWidgetItem* item);
  void blockContextMenu(const QPoint& position);
  void createAdjustedBlockFromCurrentBlock();
  void createInheritedBlockFromCurrentBlock();
  void splitCurrentBlock();
  void extractCurrentBlock();
  void deleteCurrentBlock();
  void loadCurrentBlock();
  void unloadCurrentBlock();
  void updateStatus();
  void autoUpdateStatus();
  void openProjectDirectory();
  void enableWarnNonUNCPath(bool enabled);
  void enableProjectFileProxyUNCPath(bool enabled);
  void acceptProjectFileProxyUNCPath();
  void browseProjectFileProxyUNCPath();
  void acceptJobQueuePath();
  void browseJobQueuePath();

 private:
  template <typename T>
  T* child(const char* name) const;
  void requestOnCurrentBlock(ProjectItemCommand command);
  // The warnings of the option fields, from the texts they show (typed or stored).
  void updatePathWarnings();

  QWidget* window_;
  QWidget* page_;  // the project page of the window's form
  MainWindowServices& services_;
  MasterKernel::Project* project_ = nullptr;
  QTimer timer_;
  QListWidget* blocks_;
  QLineEdit* proxyPath_;
  QLineEdit* jobQueuePath_;
  QCheckBox* warnNonUNC_;
  QCheckBox* proxyEnabled_;
};

// The text the description labels show for an empty description.
QString descriptionPlaceholderHtml();

}  // namespace lvx::master
