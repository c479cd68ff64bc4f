/*
 * Shows a project as nested lines, each built with its children and each able to redraw itself,
 * describe itself in a tool tip and open its own menu. A timer tick synchronises the job states
 * and then has every line update from its item. Menu entries and the Delete key leave as a command
 * signal, while selecting a line leaves as an activation signal. An edited name comes back through
 * itemChanged, which is why the code that changes lines itself blocks the tree's signals. Lines
 * keep plain pointers to project items, so a command that rebuilds the tree also ends the life of
 * the line that asked for it.
 */
#include "master/pages/project/project_tree_view.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalBlocker>

#include <filesystem>
#include <map>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/toolkit/delegates.h"
#include "master/toolkit/file_names.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/main_window_services.h"

namespace lvx::master {

namespace {

// The translation context is fixed to "QObject", so a new menu text has to be listed under that
// context to be translated.
QString menuText(const char* text) { return QCoreApplication::translate("QObject", text); }

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// A menu that remembers which command each of its entries stands for.
class CommandMenu {
 public:
  explicit CommandMenu(QWidget* parent) : menu_(parent) {}

  // Takes the menu as an argument so that entries of a submenu land in the same map: exec on the
  // top menu also returns an action chosen in one of its submenus. The actions belong to their
  // menu; the map only points to them.
  QAction* add(QMenu& menu, const char* text, ProjectItemCommand command, bool enabled = true) {
    QAction* action = menu.addAction(menuText(text));
    action->setEnabled(enabled);
    commands_[action] = command;
    return action;
  }
  QAction* add(const char* text, ProjectItemCommand command, bool enabled = true) {
    return add(menu_, text, command, enabled);
  }
  // Rename stands apart from the map because the tree handles it itself by opening an editor, and
  // no ProjectItemCommand exists for it.
  QAction* addRename(bool enabled = true) {
    rename_ = menu_.addAction(menuText("Rename"));
    rename_->setEnabled(enabled);
    return rename_;
  }
  QMenu& menu() { return menu_; }

  // Shows the menu; the chosen entry's command is run only after the menu is gone, on the tree,
  // with nothing of the line touched afterwards (the command may rebuild the tree).
  void run(W_projectTreeView* tree, MasterKernel::MasterItem* item, const QPoint& at) {
    // exec blocks until the menu closes and returns null when it is dismissed. In a menu without
    // Rename, `rename_` is still null and cannot match, since `chosen` is not null at that point.
    // Rename edits the tree's current line and does not look at `item`.
    if (menu_.actions().isEmpty()) return;
    QAction* chosen = menu_.exec(at);
    if (!chosen) return;
    if (chosen == rename_) {
      tree->renameCurrentItem();
      return;
    }
    const auto found = commands_.find(chosen);
    if (found != commands_.end()) tree->requestCommand(found->second, item);
  }

 private:
  QMenu menu_;
  std::map<QAction*, ProjectItemCommand> commands_;
  QAction* rename_ = nullptr;
};

class ProjectTreeWidgetItem;
class BlockTreeWidgetItem;
class ReconstructionTreeWidgetItem;
class ProductionTreeWidgetItem;

constexpr Qt::ItemFlags kEditableFlags =
    Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;

class ProductionTreeWidgetItem : public ProjectItemTreeWidgetItem {
 public:
  ProductionTreeWidgetItem(W_projectTreeView* tree, MasterKernel::Production* production)
      : ProjectItemTreeWidgetItem(tree, production), production_(production) {
    // Called here and not in the base constructor: there the virtual call would not reach this
    // class, and the base version is pure. The other kinds of line do the same.
    update();
  }

  void update() override {
    const QString name = fromUtf8(production_->name());
    show(name);
    if (tree_->statusDisplay()) {
      // Completed work that has gone out of date gets its own picture. Other states use their
      // number as the key, so a line whose status is unchanged since the last tick returns early
      // from showIcon.
      const MasterKernel::JobStatus status = production_->status();
      if (status == MasterKernel::JobStatus::Completed && production_->hasObsoleteCompletedJobs())
        showIcon("obsolete", [] { return QIcon(":/LVXMaster/obsolete.png"); });
      else
        showIcon(QString::number(static_cast<int>(status)),
                 [status] { return statusIcon(status); });
    } else {
      showIcon("none", [] { return QIcon(); });
    }
    // Colour and flags are written only when they differ, so that a tick without news does not
    // notify the view. The flags leave out ItemIsEditable: a production cannot be renamed in
    // place, which matches the disabled Rename in its menu.
    const QColor grey("#686868");
    if (foreground(0).color() != grey) setForeground(0, grey);
    if (flags() != (Qt::ItemIsSelectable | Qt::ItemIsEnabled))
      setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  }

  QString toolTipText() const override {
    return fromUtf8(production_->name()) + "\n" + productionSummary(*production_).join("\n");
  }

  void contextMenu(const QPoint& at) override {
    // The statuses are refreshed before the counts are read, because the counts decide which
    // entries are enabled. With 1 cancelled and 2 failed jobs the sum is 3 and Resubmit is
    // enabled; with 2 pending and 1 running, Cancel is enabled unless a cancellation was already
    // requested.
    production_->updateJobStatuses();
    const MasterKernel::ProductionJobCounts counts = production_->jobStatusCounts();
    CommandMenu menu(tree_);
    menu.add("Open output directory", ProjectItemCommand::OpenProductionOutputDirectory);
    menu.menu().addSeparator();
    menu.add("Resubmit", ProjectItemCommand::ResubmitProduction,
             counts.notSubmitted + counts.cancelled + counts.failed > 0);
    menu.add("Submit update", ProjectItemCommand::SubmitProductionUpdate, counts.obsolete > 0);
    menu.menu().addSeparator();
    menu.add("Cancel", ProjectItemCommand::CancelProduction,
             !counts.cancelRequested && counts.pending + counts.running > 0);
    menu.menu().addSeparator();
    menu.add("Delete", ProjectItemCommand::DeleteProduction);
    menu.addRename(false);
    menu.run(tree_, item_, at);
  }

 private:
  MasterKernel::Production* production_;
};

class ReconstructionTreeWidgetItem : public ProjectItemTreeWidgetItem {
 public:
  ReconstructionTreeWidgetItem(W_projectTreeView* tree,
                               MasterKernel::Reconstruction* reconstruction)
      : ProjectItemTreeWidgetItem(tree, reconstruction), reconstruction_(reconstruction) {
    // addChild hands the new line to its parent, which deletes it, so clearing the tree frees the
    // whole branch. The production itself stays with the project.
    for (const auto& production : reconstruction->productions())
      addChild(new ProductionTreeWidgetItem(tree, production));
    setFlags(kEditableFlags);
    update();
  }

  void update() override {
    const QString name = fromUtf8(reconstruction_->name());
    show(name);
  }

  QString toolTipText() const override {
    return fromUtf8(reconstruction_->name()) + "\n" + tilesSummary(*reconstruction_).join("\n");
  }

  void contextMenu(const QPoint& at) override {
    const bool tiles = reconstruction_->hasTiles();
    CommandMenu menu(tree_);
    menu.add("Submit new production...", ProjectItemCommand::SubmitNewProduction);
    menu.menu().addSeparator();
    menu.add("Inter-tile color equalization...",
             ProjectItemCommand::ReconstructionColorEqualization, tiles);
    menu.menu().addSeparator();
    menu.add("Quality control...", ProjectItemCommand::ReconstructionQualityControl);
    menu.menu().addSeparator();
    QMenu* exportMenu = menu.menu().addMenu(menuText("Export"));
    // Exporting the tiling needs both tiles and a georeference; either one missing disables the
    // entry.
    menu.add(*exportMenu, "Export tiling to KML...",
             ProjectItemCommand::ExportReconstructionTilingToKML,
             tiles && reconstruction_->isGeoreferenced());
    menu.menu().addSeparator();
    menu.add("Clone", ProjectItemCommand::CloneReconstruction);
    menu.add("Delete", ProjectItemCommand::DeleteReconstruction);
    menu.addRename();
    menu.run(tree_, item_, at);
  }

 private:
  MasterKernel::Reconstruction* reconstruction_;
};

class BlockTreeWidgetItem : public ProjectItemTreeWidgetItem {
 public:
  BlockTreeWidgetItem(W_projectTreeView* tree, MasterKernel::Block* block)
      : ProjectItemTreeWidgetItem(tree, block), block_(block) {
    for (const auto& reconstruction : block->reconstructions())
      addChild(new ReconstructionTreeWidgetItem(tree, reconstruction));
    setFlags(kEditableFlags);
    update();
  }

  void update() override {
    const QString name = fromUtf8(block_->name());
    show(name);
    // The resource path doubles as the icon's key: a block whose state leads to the same path
    // keeps its icon, and a new path loads its picture once.
    const QString picture =
        tree_->statusDisplay() ? blockIconPath(*block_) : QString(":/LVXMaster/block.png");
    showIcon(picture, [picture] { return QIcon(picture); });
  }

  QString toolTipText() const override {
    return fromUtf8(block_->name()) + "\n" + blockSummary(*block_).join("\n");
  }

  void contextMenu(const QPoint& at) override {
    CommandMenu menu(tree_);
    // A block that is not loaded offers only Load and Delete, and the method returns before asking
    // for its aerotriangulation or anything else the full menu needs.
    if (!block_->isLoaded()) {
      menu.add("Load", ProjectItemCommand::LoadBlock);
      menu.menu().addSeparator();
      menu.add("Delete", ProjectItemCommand::DeleteBlock);
      menu.run(tree_, item_, at);
      return;
    }
    // The status is updated before the two flags are taken from it. `incomplete` means an
    // aerotriangulation exists but has not completed, and it disables splitting, exporting to XML
    // or KML, cloning and new reconstructions. `inProgress` is narrower and only holds back
    // Unload: with an aerotriangulation neither completed nor active, Clone is disabled while
    // Unload stays enabled. Without an aerotriangulation both are false.
    auto& atItem = block_->at();
    if (atItem) atItem->updateStatus();
    const bool incomplete = atItem && !atItem->isCompleted();
    const bool inProgress = atItem && atItem->isJobActive();

    menu.add("Submit aerotriangulation...", ProjectItemCommand::SubmitNewBlockAT,
             !incomplete && block_->canSubmitAT());
    menu.menu().addSeparator();
    // These two entries are added only while there is an unfinished aerotriangulation; otherwise
    // they are absent, not greyed out.
    if (incomplete) {
      atItem->updateStatus();
      menu.add("Cancel aerotriangulation", ProjectItemCommand::CancelBlockAT,
               atItem->isJobActive());
      menu.add("Resubmit aerotriangulation", ProjectItemCommand::SubmitAgainBlockAT,
               atItem->canSubmitAgain());
      menu.menu().addSeparator();
    }
    const bool splittable =
        !incomplete && MasterKernel::Block::canSplit(*block_->parentProject(), *block_);
    menu.add("Split...", ProjectItemCommand::SplitBlock, splittable);
    menu.add("Extract...", ProjectItemCommand::ExtractBlock, splittable);
    menu.menu().addSeparator();
    QMenu* exportMenu = menu.menu().addMenu(menuText("Export"));
    menu.add(*exportMenu, "Export to XML...", ProjectItemCommand::ExportBlockToXML, !incomplete);
    menu.add(*exportMenu, "Export to KML...", ProjectItemCommand::ExportBlockToKML,
             block_->isGeoreferenced() && !incomplete);
    exportMenu->addSeparator();
    // With an error_code, a path that cannot be examined gives false instead of an exception, so
    // the entry is just disabled. The null and empty-path tests come first, and a block without an
    // aerotriangulation never reaches logFilePath.
    std::error_code error;
    const bool log = atItem && !atItem->logFilePath().empty() &&
                     std::filesystem::exists(atItem->logFilePath(), error);
    menu.add(*exportMenu, "Export log file for technical support...",
             ProjectItemCommand::ExportBlockATLogFile, log);
    menu.menu().addSeparator();
    menu.add("New reconstruction", ProjectItemCommand::NewReconstruction,
             !incomplete && block_->canCreateReconstruction());
    menu.menu().addSeparator();
    menu.add("Clone", ProjectItemCommand::CloneBlock, !incomplete);
    menu.add("Delete", ProjectItemCommand::DeleteBlock);
    menu.addRename();
    menu.menu().addSeparator();
    menu.add("Unload", ProjectItemCommand::UnloadBlock, !inProgress);
    menu.run(tree_, item_, at);
  }

 private:
  MasterKernel::Block* block_;
};

class ProjectTreeWidgetItem : public ProjectItemTreeWidgetItem {
 public:
  ProjectTreeWidgetItem(W_projectTreeView* tree, MasterKernel::Project* project)
      : ProjectItemTreeWidgetItem(tree, project), project_(project) {
    for (const auto& block : project->blocks())
      addChild(new BlockTreeWidgetItem(tree, block.get()));
    setFlags(kEditableFlags);
    update();
  }

  void update() override {
    const QString name = fromUtf8(project_->name());
    show(name);
    // The font is set on the first update only; later ticks find it bold already and leave the
    // line alone.
    if (!font(0).bold()) {
      QFont bold = font(0);
      bold.setBold(true);
      setFont(0, bold);
    }
    showIcon("project", [] { return QIcon(":/LVXMaster/project.png"); });
  }

  QString toolTipText() const override { return fromUtf8(project_->name()); }

  void contextMenu(const QPoint& at) override {
    CommandMenu menu(tree_);
    menu.add("New block", ProjectItemCommand::NewBlock);
    menu.add("Import blocks...", ProjectItemCommand::ImportBlocks);
    menu.menu().addSeparator();
    menu.add("Reference manager...", ProjectItemCommand::ShowReferenceManager);
    menu.menu().addSeparator();
    menu.addRename();
    menu.run(tree_, item_, at);
  }

 private:
  MasterKernel::Project* project_;
};

// The type number set by the base constructor identifies our lines, so a static cast is enough.
// Null is accepted and returned as null, which lets callers pass the result of itemAt or
// currentItem straight in.
ProjectItemTreeWidgetItem* asLine(QTreeWidgetItem* line) {
  return line && line->type() == ProjectItemTreeWidgetItem::kType
             ? static_cast<ProjectItemTreeWidgetItem*>(line)
             : nullptr;
}

// Visits a parent before its children, and lines inside collapsed branches too.
template <typename Function>
void forEachLine(QTreeWidget& tree, Function function) {
  for (QTreeWidgetItemIterator it(&tree); *it; ++it)
    if (ProjectItemTreeWidgetItem* line = asLine(*it)) function(*line);
}

}  // namespace

ProjectItemTreeWidgetItem::ProjectItemTreeWidgetItem(W_projectTreeView* tree,
                                                     MasterKernel::MasterItem* item)
    : QTreeWidgetItem(kType), tree_(tree), item_(item) {}

QVariant ProjectItemTreeWidgetItem::data(int column, int role) const {
  if (role == Qt::ToolTipRole && column == 0) return toolTipText();
  return QTreeWidgetItem::data(column, role);
}

void ProjectItemTreeWidgetItem::show(const QString& text) {
  if (this->text(0) != text) setText(0, text);
}

// The cache is shared by all lines of all kinds, so a key must stand for the same picture wherever
// it is used: "project", "none", a status number or a resource path. When two productions have the
// same status, the first calls `icon` and the second finds the result. A line's own key starts
// empty, so its first call with a real key sets the icon.
void ProjectItemTreeWidgetItem::showIcon(const QString& key, const std::function<QIcon()>& icon) {
  if (key == iconKey_) return;
  iconKey_ = key;
  // A few pictures serve thousands of lines: each is made once (on the GUI thread only).
  static QHash<QString, QIcon> icons;
  auto found = icons.find(key);
  if (found == icons.end()) found = icons.insert(key, icon());
  setIcon(0, *found);
}

// Trimming serves only the test for a blank name; the text itself is not changed, so surrounding
// spaces stay in an accepted name. "." and ".." are refused because they denote directories.
bool isValidProjectName(const QString& name) {
  return !name.trimmed().isEmpty() && name != "." && name != ".." &&
         !hasInvalidFileNameCharacter(name);
}

W_projectTreeView::W_projectTreeView(QWidget* parent, MainWindowServices& window,
                                     bool statusDisplay)
    : QTreeWidget(parent), window_(window), statusDisplay_(statusDisplay), timer_(this) {
  setObjectName("pProjectTreeView");
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setFocusPolicy(Qt::ClickFocus);
  auto* delegate = new LineEditDelegate(this);
  setItemDelegateForColumn(0, delegate);
  // While an editor is open the periodic refresh is held back, so that a tick does not redraw the
  // lines under the user's typing.
  connect(delegate, &LineEditDelegate::editionStarted, this, &W_projectTreeView::pauseTimer);
  connect(delegate, &LineEditDelegate::editionFinished, this, &W_projectTreeView::resumeTimer);
  connect(this, &QTreeWidget::itemSelectionChanged, this, &W_projectTreeView::activateSelectedItem);
  connect(this, &QTreeWidget::itemChanged, this, &W_projectTreeView::acceptItemChange);
  connect(this, &QWidget::customContextMenuRequested, this,
          static_cast<void (W_projectTreeView::*)(const QPoint&)>(&W_projectTreeView::contextMenu));
  connect(&timer_, &QTimer::timeout, this, &W_projectTreeView::autoUpdateStatus);
  timer_.start(window_.autoUpdateInterval());
}

void W_projectTreeView::setProject(MasterKernel::Project* project) {
  project_ = project;
  {
    // Clearing and filling would otherwise emit selection and item changes, and the slots would
    // treat them as the user's. Only the tree's own signals are blocked; its internal model still
    // tells the view what to draw.
    const QSignalBlocker blocker(this);
    clear();
    if (project) {
      // The constructor builds all the lines below before the top one is attached, so the view
      // receives the whole project as one insertion.
      addTopLevelItem(new ProjectTreeWidgetItem(this, project));
      expandAll();
      sortItems(0, Qt::AscendingOrder);
    }
  }
  if (!project || !statusDisplay_) return;
  auto& monitor = MasterKernel::MasterStatusMonitor::instance();
  // The monitor is a shared instance, so it is cleared before the new project is registered.
  // Despite its name, addBlock is used here for the project, reconstructions and productions as
  // well.
  monitor.clear();
  monitor.addBlock(project);
  for (const auto& block : project->blocks()) {
    monitor.addBlock(block.get());
    for (const auto& reconstruction : block->reconstructions()) {
      monitor.addBlock(reconstruction);
      for (const auto& production : reconstruction->productions()) monitor.addBlock(production);
    }
  }
}

// Blocking the signals keeps a selection made by the program from coming back as
// projectItemActivated. Null clears the selection and the current line. An item without a line
// also clears the selection, but leaves the current line as it was.
void W_projectTreeView::selectItem(MasterKernel::MasterItem* item) {
  const QSignalBlocker blocker(this);
  if (!item) setCurrentItem(nullptr);
  forEachLine(*this, [&](ProjectItemTreeWidgetItem& line) {
    if (item && line.item() == item) {
      line.update();
      line.setSelected(true);
      setCurrentItem(&line);
    } else {
      line.setSelected(false);
    }
  });
}

ProjectItemTreeWidgetItem* W_projectTreeView::lineOf(const MasterKernel::MasterItem* item) const {
  // The iterator takes a non-const tree, hence the cast; the search changes nothing. It walks the
  // lines one by one, so its cost grows with the size of the project.
  for (QTreeWidgetItemIterator it(const_cast<W_projectTreeView*>(this)); *it; ++it)
    if (ProjectItemTreeWidgetItem* line = asLine(*it); line && line->item() == item) return line;
  return nullptr;
}

// The tree runs nothing itself: whoever is connected does. That receiver may rebuild the tree
// before this returns, so callers must not use their line afterwards.
void W_projectTreeView::requestCommand(ProjectItemCommand command, MasterKernel::MasterItem* item) {
  emit commandRequested(command, item);
}

void W_projectTreeView::activateSelectedItem() {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  if (selected.isEmpty()) return;
  if (ProjectItemTreeWidgetItem* line = asLine(selected.front()))
    emit projectItemActivated(line->item());
}

void W_projectTreeView::activateItem(QTreeWidgetItem* current, QTreeWidgetItem*) {
  if (ProjectItemTreeWidgetItem* line = asLine(current)) emit projectItemActivated(line->item());
}

// Activates the current line even when the selection has not changed, a case itemSelectionChanged
// does not report.
void W_projectTreeView::openCurrentItem() {
  if (ProjectItemTreeWidgetItem* line = asLine(currentItem()))
    emit projectItemActivated(line->item());
}

void W_projectTreeView::renameCurrentItem() {
  if (ProjectItemTreeWidgetItem* line = asLine(currentItem())) editItem(line, 0);
}

void W_projectTreeView::contextMenu(const QPoint& position) {
  // The position is relative to the viewport, as itemAt expects, and is mapped to the screen for
  // the menu. A click on empty space opens nothing.
  if (ProjectItemTreeWidgetItem* line = asLine(itemAt(position)))
    line->contextMenu(viewport()->mapToGlobal(position));
}

void W_projectTreeView::acceptItemChange(QTreeWidgetItem* changed, int) {
  ProjectItemTreeWidgetItem* line = asLine(changed);
  if (!line) return;
  MasterKernel::MasterItem* item = line->item();
  const QString text = line->text(0);
  // itemChanged also reports new icons, fonts and flags. Comparing the text with the item's name
  // lets only a real rename through.
  if (text == QString::fromStdString(item->name())) return;
  const bool isProject = item->kind() == MasterKernel::ItemKind::Project;
  if (isProject) {
    // The project's name names its file: a name that is no plain file name is refused.
    if (isValidProjectName(text)) item->setName(text.toStdString());
    // The name is read back, not assumed. If ".." is typed for "Project", setName is skipped,
    // update puts "Project" back on the line, and the mismatch with the typed text ends the method
    // before any signal. The blocker keeps that restoring update from entering this slot again.
    const QSignalBlocker blocker(this);
    line->update();
    if (QString::fromStdString(item->name()) != text) return;
  } else {
    item->setName(text.toStdString());
  }
  sortItems(0, Qt::AscendingOrder);
  // An item that belongs to a block marks that block as modified and reports a changed project;
  // one without a block reports a renamed project. Activation comes last, when the name is set and
  // the lines are sorted.
  if (MasterKernel::Block* block = item->block()) {
    block->setModified(true);
    emit projectChanged();
  } else {
    emit projectRenamed();
  }
  emit projectItemActivated(item);
}

// Paired with resumeTimer: the window's lock is counted, so each pause needs one resume or
// automatic updates stay off. Resuming starts a full interval again.
void W_projectTreeView::pauseTimer() {
  timer_.stop();
  window_.lockAutoUpdate();
}

void W_projectTreeView::resumeTimer() {
  window_.unlockAutoUpdate();
  timer_.start(window_.autoUpdateInterval());
}

void W_projectTreeView::autoUpdateStatus() {
  // A lock held anywhere in the window skips the tick, not only one taken by this tree. Job states
  // are synchronised before updateAll, since the lines draw what the items hold. With the status
  // display off that step is skipped, but names are still refreshed.
  if (window_.autoUpdateLockCount() > 0 || !project_) return;
  if (statusDisplay_)
    for (const auto& block : project_->blocks()) {
      if (block->at()) block->at()->syncStatus();
      for (const auto& reconstruction : block->reconstructions())
        for (const auto& production : reconstruction->productions()) production->syncJobStatuses();
    }
  updateAll();
}

void W_projectTreeView::updateAll() {
  // Without the blocker, each text or icon that changed would emit itemChanged and run
  // acceptItemChange.
  const QSignalBlocker blocker(this);
  forEachLine(*this, [](ProjectItemTreeWidgetItem& line) { line.update(); });
}

void W_projectTreeView::keyPressEvent(QKeyEvent* event) {
  ProjectItemTreeWidgetItem* line = asLine(currentItem());
  // While a name is being edited, Delete is not taken as a command to delete the item. On the
  // project's line no command fits, and the key goes on to the base class.
  if (event->key() == Qt::Key_Delete && line && state() != QAbstractItemView::EditingState) {
    MasterKernel::MasterItem* item = line->item();
    // The command rebuilds the tree: nothing of the line is touched once it ran.
    switch (item->kind()) {
      case MasterKernel::ItemKind::Block:
        requestCommand(ProjectItemCommand::DeleteBlock, item);
        return;
      case MasterKernel::ItemKind::Reconstruction:
        requestCommand(ProjectItemCommand::DeleteReconstruction, item);
        return;
      case MasterKernel::ItemKind::Production:
        requestCommand(ProjectItemCommand::DeleteProduction, item);
        return;
      default:
        break;
    }
  }
  QTreeWidget::keyPressEvent(event);
}

void W_projectTreeView::focusOutEvent(QFocusEvent* event) { QTreeWidget::focusOutEvent(event); }

}  // namespace lvx::master
