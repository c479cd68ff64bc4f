/*
 * Shows one row per resource of the manager, where the resource holds the real state and the row
 * is written from it. A new location comes from a cell edit, a browse or a text replacement, goes
 * into the resource, and the row is then refreshed. Cell edits and replacements arrive through the
 * model's dataChanged signal, which is cut off while rows are refreshed. The view shows a sorted
 * and filtered proxy, so view rows are mapped to model rows before a resource is looked up.
 * Nothing reaches the project until an apply, and closing with changes pending asks first.
 */
#include "master/tools/reference_manager_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "master/toolkit/delegates.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/standard_boxes.h"
#include "ui_dlg_referenceManager.h"
#include "ui_dlg_replaceInPaths.h"

namespace fs = std::filesystem;

namespace lvx::master {

namespace {

// Items carry under this role a bare pointer to their resource, which manager_ owns. The rows
// would have to be rebuilt if the manager's resource list ever were.
constexpr int kResourceRole = Qt::UserRole + 1;
constexpr int kPathColumn = 3;

QString toText(const fs::path& path) { return QString::fromStdString(path.string()); }
fs::path toPath(const QString& text) { return fs::path(text.toStdString()); }

// The Path column's text: "\" shown as "/".
QString displayPath(const fs::path& path) {
  return toText(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// A new location must be a whole path: an empty or relative one would make the project depend
// on the folder the program runs in.
bool acceptablePath(const QString& text, QString& refusal) {
  // Trimming serves this test alone: "  " counts as empty, while " /a.jpg" keeps its space and is
  // refused below as not absolute.
  if (text.trimmed().isEmpty()) {
    refusal = QCoreApplication::translate("Dlg_referenceManager", "A path cannot be empty.");
    return false;
  }
  if (!toPath(text).is_absolute()) {
    refusal = QCoreApplication::translate("Dlg_referenceManager",
                                          "The path \"%1\" is not an absolute path.")
                  .arg(text);
    return false;
  }
  return true;
}

// The deepest folder on the way up from the path that exists, else the topmost element.
fs::path existingStart(fs::path path) {
  std::error_code error;
  // With only /p on disk, /p/gone/d.jpg becomes /p/gone and then /p. The other two tests end the
  // walk at a relative path's first element, whose parent is empty, and at a root, which is its
  // own parent.
  while (!fs::exists(path, error) && !path.parent_path().empty() && path.parent_path() != path)
    path = path.parent_path();
  return path;
}

}  // namespace

Dlg_referenceManager::Dlg_referenceManager(QWidget* parent, MasterKernel::Project* project)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::dlg_referenceManager>()),
      project_(project) {
  ui_->setupUi(this);
  ui_->plblFilterResult->hide();
  ui_->pFrameRepairBrokenLinks->hide();
  ui_->pTreeViewResources->setContextMenuPolicy(Qt::CustomContextMenu);
  // The manager needs the project before the rows are made from its resources, and the tree must
  // exist by then to take the model.
  manager_.setProject(project_);
  buildResourcesModel();
  filterTimer_.setSingleShot(true);

  connect(ui_->pTreeViewResources, &QWidget::customContextMenuRequested, this,
          &Dlg_referenceManager::resourcesContextMenu);
  connect(ui_->ppbUpdateStatus, &QPushButton::clicked, this, &Dlg_referenceManager::updateStatus);
  connect(ui_->ppbClearStringFilter, &QPushButton::clicked, this,
          &Dlg_referenceManager::clearStringFilter);
  connect(ui_->ppbReplaceInPaths, &QPushButton::clicked, this,
          &Dlg_referenceManager::showReplaceInPaths);
  connect(ui_->ppbRepairBrokenLinks, &QPushButton::clicked, this,
          &Dlg_referenceManager::repairBrokenLinks);
  connect(ui_->ppbApplyChanges, &QPushButton::clicked, this, &Dlg_referenceManager::applyChanges);
  connect(ui_->ppbCancelChanges, &QPushButton::clicked, this, &Dlg_referenceManager::cancelChanges);
  // Leads to closeEvent, as Escape does by way of reject, so pending changes are asked about on
  // both ways.
  connect(ui_->ppbClose, &QPushButton::clicked, this, &QWidget::close);
  connect(ui_->pleStringFilter, &QLineEdit::textChanged, this,
          &Dlg_referenceManager::stringFilterChanged);
  connect(&filterTimer_, &QTimer::timeout, this, &Dlg_referenceManager::applyFilter);
}

// Defined here, where the form class is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
Dlg_referenceManager::~Dlg_referenceManager() = default;

void Dlg_referenceManager::buildResourcesModel() {
  model_ = new QStandardItemModel(0, 4, this);
  model_->setHorizontalHeaderLabels({tr("Resource"), tr("Type"), tr("Status"), tr("Path")});
  QStandardItem* pathHeader = model_->horizontalHeaderItem(kPathColumn);
  QFont bold = pathHeader->font();
  bold.setWeight(75);
  pathHeader->setFont(bold);
  pathHeader->setIcon(QIcon(QStringLiteral(":/LVXMaster/editable10.png")));
  // The new items hold just the pointer; texts, icons and flags come from updateAllRows below.
  for (const auto& resource : manager_.resources()) {
    QList<QStandardItem*> items;
    for (int column = 0; column < 4; ++column) {
      auto* item = new QStandardItem;
      item->setData(QVariant::fromValue(static_cast<void*>(resource.get())), kResourceRole);
      items.append(item);
    }
    model_->appendRow(items);
  }
  proxy_ = new QSortFilterProxyModel(this);
  proxy_->setSourceModel(model_);
  // The filter looks at the Path text as displayed, so with forward slashes and with pending new
  // locations.
  proxy_->setFilterKeyColumn(kPathColumn);
  proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
  QTreeView* tree = ui_->pTreeViewResources;
  tree->setModel(proxy_);
  // Rows start in the resources' path order; a header click sorts.
  tree->header()->setSortIndicator(-1, Qt::AscendingOrder);
  for (int column = 0; column < 4; ++column) tree->setColumnWidth(column, 120);
  updateAllRows();
  connect(model_, &QStandardItemModel::dataChanged, this,
          &Dlg_referenceManager::resourcesDataChanged);
  auto* delegate = new LineEditButtonDelegate(this);
  tree->setItemDelegateForColumn(kPathColumn, delegate);
  connect(delegate, &LineEditButtonDelegate::buttonClicked, this,
          &Dlg_referenceManager::locateResource);
}

// Takes a row of model_, not of the view, and gives null for a row outside the model.
ReferencedResource* Dlg_referenceManager::resourceOfRow(int row) const {
  const QStandardItem* item = model_->item(row, 0);
  return item ? static_cast<ReferencedResource*>(item->data(kResourceRole).value<void*>())
              : nullptr;
}

void Dlg_referenceManager::updateAllRows() {
  // Runs over model rows, whose order stays fixed; a new text may move or hide a row in the proxy
  // while the loop runs.
  for (int row = 0; row < model_->rowCount(); ++row) updateRow(row);
}

// Rewrites the row from the resource, so call it after the resource has changed; a refused or
// cancelled text then disappears from the cell. Without the disconnect, a write to the Path cell
// would enter resourcesDataChanged, which calls this method again.
void Dlg_referenceManager::updateRow(int row) {
  ReferencedResource* resource = resourceOfRow(row);
  if (!resource) return;
  // Our own writes are no user edits.
  disconnect(model_, &QStandardItemModel::dataChanged, this,
             &Dlg_referenceManager::resourcesDataChanged);
  const QBrush grey(QColor(0xE0, 0xE0, 0xE0)), black(QColor(0, 0, 0)),
      white(QColor(0xFF, 0xFF, 0xFF));
  const int type = static_cast<int>(resource->type());
  const int status = static_cast<int>(resource->status());
  const QString texts[] = {QString::fromStdString(resource->name()), textForType(type),
                           textForStatus(status)};
  const QIcon icons[] = {iconForType(type), QIcon(), iconForStatus(status)};
  for (int column = 0; column < 3; ++column) {
    QStandardItem* item = model_->item(row, column);
    item->setText(texts[column]);
    item->setIcon(icons[column]);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setBackground(grey);
    item->setForeground(black);
  }
  QStandardItem* path = model_->item(row, kPathColumn);
  path->setText(displayPath(resource->effectivePath()));
  path->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
  path->setBackground(white);
  path->setForeground(black);
  QFont font = path->font();
  // Weight 75 marks a pending change, 50 a location the project already holds.
  font.setWeight(resource->isChanged() ? 75 : 50);
  path->setFont(font);
  connect(model_, &QStandardItemModel::dataChanged, this,
          &Dlg_referenceManager::resourcesDataChanged);
}

void Dlg_referenceManager::updateChangeButtons() {
  const bool changed = manager_.hasChanges();
  ui_->ppbApplyChanges->setEnabled(changed);
  ui_->ppbCancelChanges->setEnabled(changed);
}

QList<int> Dlg_referenceManager::selectedRows() const {
  // The selection model promises no order, so the rows are sorted while they are still view rows
  // and mapped to model rows afterwards. The copied path list relies on this order.
  QModelIndexList selected = ui_->pTreeViewResources->selectionModel()->selectedRows(0);
  std::sort(selected.begin(), selected.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QList<int> rows;
  for (const QModelIndex& index : selected) rows.append(proxy_->mapToSource(index).row());
  return rows;
}

bool Dlg_referenceManager::takePathText(ReferencedResource& resource, const QString& text,
                                        QString& refusal) {
  if (!acceptablePath(text, refusal)) return false;
  const fs::path path = toPath(text);
  // effectivePath is the pending location if there is one. Typing that again does nothing, while
  // typing the project's own path in its place does reach setNewPath.
  if (!samePath(path, resource.effectivePath())) resource.setNewPath(path);
  return true;
}

void Dlg_referenceManager::updateStatus() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  manager_.updateStatus();
  QApplication::restoreOverrideCursor();
  updateAllRows();
}

void Dlg_referenceManager::repairBrokenLinks() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  manager_.updateStatus();
  QApplication::restoreOverrideCursor();
}

void Dlg_referenceManager::stringFilterChanged(const QString& text) {
  ui_->ppbClearStringFilter->setIcon(QIcon(text.isEmpty()
                                               ? QStringLiteral(":/LVXMaster/find.png")
                                               : QStringLiteral(":/LVXMaster/clearFind.png")));
  // Each change of the text starts the 500 ms anew, so the filter runs once typing pauses.
  filterTimer_.start(500);
}

void Dlg_referenceManager::applyFilter_delayed() { filterTimer_.start(500); }

void Dlg_referenceManager::applyFilter() {
  // Without this, a direct call, as from clearStringFilter, would be followed by a second pass
  // when the timer ran out.
  filterTimer_.stop();
  const QString text = ui_->pleStringFilter->text();
  if (text.isEmpty()) {
    proxy_->setFilterWildcard(QString());
    ui_->plblFilterResult->hide();
    return;
  }
  // In the pattern * and ? are wildcards, and a match anywhere in the path is enough: "PHOTO"
  // finds "/x/photos/a.jpg".
  proxy_->setFilterWildcard(text);
  const int count = proxy_->rowCount();
  if (count == 0) {
    ui_->plblFilterResult->setText(tr("No result"));
    ui_->plblFilterResult->setStyleSheet(QStringLiteral("color:red"));
  } else {
    ui_->plblFilterResult->setText(tr("%1 resource(s)").arg(count));
    ui_->plblFilterResult->setStyleSheet(QStringLiteral("color:green"));
  }
  ui_->plblFilterResult->show();
}

void Dlg_referenceManager::clearStringFilter() {
  ui_->pleStringFilter->clear();
  // Clearing a text emits textChanged, which starts the timer; this call skips the wait.
  applyFilter();
}

void Dlg_referenceManager::resourcesDataChanged(const QModelIndex& topLeft, const QModelIndex&) {
  // The index comes from model_ itself, so its row goes to resourceOfRow unmapped.
  if (topLeft.column() != kPathColumn) return;
  ReferencedResource* resource = resourceOfRow(topLeft.row());
  if (!resource) return;
  QString refusal;
  if (!takePathText(*resource, model_->item(topLeft.row(), kPathColumn)->text(), refusal))
    QMessageBox::warning(this, tr("Warning"), refusal);
  // Done in both cases: a refused "relative/b.jpg" gives way to the previous location, an accepted
  // path gets the font of a change.
  updateRow(topLeft.row());
  updateChangeButtons();
}

void Dlg_referenceManager::locateSelectedResource() {
  const QModelIndexList selected = ui_->pTreeViewResources->selectionModel()->selectedRows(0);
  if (selected.size() == 1) locateResource(selected.front());
}

void Dlg_referenceManager::locateResource(const QModelIndex& viewIndex) {
  // The model row is kept rather than the view index: after the change the proxy may sort or hide
  // the row, and the old index could then name another one.
  const int row = proxy_->mapToSource(viewIndex).row();
  ReferencedResource* resource = resourceOfRow(row);
  if (!resource) return;
  const QString name = QString::fromStdString(resource->name());
  const bool folder = resource->isDirectory();
  QFileDialog chooser(this,
                      folder ? tr("Locate resource directory '%1'").arg(name)
                             : tr("Locate resource file '%1'").arg(name),
                      toText(existingStart(resource->effectivePath())));
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  if (folder) {
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
  } else {
    chooser.setFileMode(QFileDialog::ExistingFile);
  }
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
  const fs::path chosen = toPath(chooser.selectedFiles().front());
  // The name is compared with that of the pending location, if any: once b.jpg was changed to
  // other.jpg, choosing other.jpg again asks nothing.
  const fs::path current = comparablePath(resource->effectivePath());
  const std::string chosenName = comparablePath(chosen).filename().string();
  if (chosenName != current.filename().string()) {
    const QString question =
        folder ? tr("The selected directory '%1' has a different name.\nDo you confirm the "
                    "renaming?")
               : tr("The selected file '%1' has a different name.\nDo you confirm the renaming?");
    if (QMessageBox::warning(this, tr("Warning"), question.arg(QString::fromStdString(chosenName)),
                             QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
      return;
  }
  // This goes past the cell, so no dataChanged handler refreshes the row and the buttons; the next
  // two calls do.
  resource->setNewPath(chosen);
  updateRow(row);
  updateChangeButtons();
}

void Dlg_referenceManager::cancelChanges() {
  // Goes over the resources rather than the view, so changes on rows hidden by the filter are
  // dropped too.
  for (const auto& resource : manager_.resources())
    if (resource->isChanged()) resource->cancelChange();
  updateAllRows();
  updateChangeButtons();
}

void Dlg_referenceManager::cancelSelectedResourcesChanges() {
  // The list of model rows is taken once, before the first updateRow can reorder the view.
  for (int row : selectedRows()) {
    ReferencedResource* resource = resourceOfRow(row);
    if (resource && resource->isChanged()) resource->cancelChange();
    updateRow(row);
  }
  updateChangeButtons();
}

void Dlg_referenceManager::copyPathOfSelectedResources() {
  QStringList paths;
  for (int row : selectedRows())
    if (const ReferencedResource* resource = resourceOfRow(row))
      paths.append(displayPath(resource->effectivePath()));
  const QString text = paths.join(QLatin1Char('\n'));
  // With nothing selected the clipboard keeps what it had.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void Dlg_referenceManager::openSelectedResource() {
  const QList<int> rows = selectedRows();
  if (rows.size() != 1) return;
  // Opens the effective path, so a pending location can be looked at before it is applied.
  if (const ReferencedResource* resource = resourceOfRow(rows.front()))
    openWithDesktop(toText(resource->effectivePath()));
}

void Dlg_referenceManager::showSelectedResourceDetails() {
  const QList<int> rows = selectedRows();
  if (rows.size() != 1) return;
  const ReferencedResource* resource = resourceOfRow(rows.front());
  if (!resource) return;
  const int type = static_cast<int>(resource->type());
  // The box shows rich text, so names and paths are escaped; a file called a<b>.jpg would
  // otherwise lose part of its name.
  const QString text =
      tr("Name:") + " <b>" + QString::fromStdString(resource->name()).toHtmlEscaped() +
      "</b><br/>" + tr("Type:") + " <b>" + textForType(type).toHtmlEscaped() + "</b><br/>\n" +
      tr("Path:") + " <b>" + displayPath(resource->effectivePath()).toHtmlEscaped() + "</b>\n";
  QMessageBox box(QMessageBox::NoIcon, tr("Resource details"), text, QMessageBox::Ok, this);
  box.setTextFormat(Qt::RichText);
  box.setDetailedText(QString::fromStdString(resource->description()));
  box.exec();
}

void Dlg_referenceManager::resourcesContextMenu(const QPoint& position) {
  const QList<int> rows = selectedRows();
  if (rows.isEmpty()) return;
  const bool one = rows.size() == 1;
  const bool anyChanged = std::any_of(rows.begin(), rows.end(), [&](int row) {
    const ReferencedResource* resource = resourceOfRow(row);
    return resource && resource->isChanged();
  });
  QTreeView* tree = ui_->pTreeViewResources;
  QMenu menu(tree);
  menu.addAction(tr("Define location..."), this, &Dlg_referenceManager::locateSelectedResource)
      ->setEnabled(one);
  menu.addSeparator();
  menu.addAction(tr("Cancel changes"), this, &Dlg_referenceManager::cancelSelectedResourcesChanges)
      ->setEnabled(anyChanged);
  menu.addSeparator();
  menu.addAction(tr("Copy path to clipboard..."), this,
                 &Dlg_referenceManager::copyPathOfSelectedResources);
  menu.addAction(tr("Open..."), this, &Dlg_referenceManager::openSelectedResource)->setEnabled(one);
  menu.addAction(tr("Details..."), this, &Dlg_referenceManager::showSelectedResourceDetails)
      ->setEnabled(one);
  // The position is in viewport coordinates. exec returns once the menu has closed, so the menu
  // can live on the stack.
  menu.exec(tree->viewport()->mapToGlobal(position));
}

void Dlg_referenceManager::showReplaceInPaths() {
  QDialog dialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
  Ui::dlg_replaceInPaths form;
  form.setupUi(&dialog);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString find = form.pleFindWhat->text();
  // An empty text would match between all the characters of a path.
  if (find.isEmpty()) return;
  const QString replacement = form.pleReplaceWith->text();
  const bool matchCase = form.pckMatchCase->isChecked();

  // Collected as model rows before any replacement, because a new text can change which rows pass
  // the filter and in what order.
  QList<int> rows;
  // Index 1 takes the selection, another choice the rows that pass the filter. With nothing
  // selected the list is empty and the "Cannot find" message follows.
  if (form.pcbLookIn->currentIndex() == 1) {
    rows = selectedRows();
  } else {
    for (int viewRow = 0; viewRow < proxy_->rowCount(); ++viewRow)
      rows.append(proxy_->mapToSource(proxy_->index(viewRow, 0)).row());
  }
  QRegularExpression expression;
  if (form.pckUseRegularExpression->isChecked())
    expression = QRegularExpression(find, matchCase ? QRegularExpression::NoPatternOption
                                                    : QRegularExpression::CaseInsensitiveOption);

  int replaced = 0;
  QStringList refused;
  for (int row : rows) {
    QStandardItem* cell = model_->item(row, kPathColumn);
    const QString before = cell->text();
    QString after = before;
    if (!form.pckUseRegularExpression->isChecked())
      after.replace(find, replacement, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
    else if (expression.isValid())  // an expression that does not compile matches nothing
      after.replace(expression, replacement);
    // Replacing "photos" by "photos" thus counts as nothing. A path with several hits counts once,
    // since the counter below goes up per path.
    if (after == before) continue;
    QString refusal;
    // Checked before the cell is touched, so that refusals end in one message instead of a box per
    // row: replacing the expression "^/" by nothing in six paths gives a single warning with six
    // lines.
    if (!acceptablePath(after, refusal)) {
      refused.append(refusal);
      continue;
    }
    // setText emits dataChanged at once, so resourcesDataChanged has stored the path and rewritten
    // the row before the next pass.
    cell->setText(after);  // taken as an edit of the cell
    ++replaced;
  }
  QMessageBox::information(this, tr("Replace in paths"),
                           replaced > 0 ? tr("%1 occurrence(s) were replaced.").arg(replaced)
                                        : tr("Cannot find the text \"%1\".").arg(find));
  if (!refused.isEmpty())
    QMessageBox::warning(this, tr("Warning"),
                         tr("%1 replacement(s) were not taken:\n%2")
                             .arg(refused.size())
                             .arg(refused.join(QLatin1Char('\n'))));
  ui_->pTreeViewResources->setFocus();
}

bool Dlg_referenceManager::applyChanges() {
  // Nothing to write counts as success, so a close that waits for the result goes on.
  if (manager_.affectedBlocks().empty()) return true;
  // This question and the one about jobs come before the manager's apply, so a refusal leaves the
  // project, the jobs and the pending changes as they are.
  const auto shared = manager_.sharedNewPaths();
  if (!shared.empty()) {
    QStringList lines;
    for (const auto& group : shared) {
      QStringList names;
      for (const ReferencedResource* resource : group) names.append(displayPath(resource->path()));
      // Left of the colon stands the shared new location, right of it the paths the project holds
      // now.
      lines.append(displayPath(group.front()->effectivePath()) + ": " + names.join(", "));
    }
    if (QMessageBox::warning(this, tr("Warning"),
                             tr("Several resources are going to have the same path:\n%1")
                                 .arg(lines.join(QLatin1Char('\n'))),
                             QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
      return false;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int jobs = manager_.jobsAtStake();
  QApplication::restoreOverrideCursor();
  if (jobs > 0 &&
      QMessageBox::warning(
          this, tr("Warning"),
          tr("%1 job(s) are pending or running and are going to be cancelled.").arg(jobs),
          QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
    return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ApplyResult result;
  manager_.applyChanges(result);
  QApplication::restoreOverrideCursor();
  // Set even when problems are reported, since the project may have been changed by then.
  changesApplied_ = true;
  updateAllRows();
  updateChangeButtons();
  if (result.code != 0)
    showErrorBox(this, tr("Changes have been applied, but some error occur."),
                 QString::fromStdString(result.message));
  else
    showInformationBox(this, tr("Resource paths changes have been successfully applied!"));
  return true;
}

bool Dlg_referenceManager::confirmClose() {
  if (!manager_.hasChanges()) return true;
  QMessageBox box(QMessageBox::Question, tr("Question"),
                  tr("Do you want to apply your changes before closing?"), QMessageBox::NoButton,
                  this);
  QPushButton* apply = box.addButton(tr("Apply"), QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton(tr("Discard"), QMessageBox::DestructiveRole);
  box.addButton(tr("Cancel"), QMessageBox::RejectRole);
  // Escape in this box counts as Cancel, its one button with the reject role, and keeps the dialog
  // open.
  box.exec();
  // An apply the user declines (the job warning answered Cancel) keeps the dialog and its
  // changes: closing would drop them.
  if (box.clickedButton() == apply) return applyChanges();
  return box.clickedButton() == discard;
}

// Escape calls reject, which in the base class hides the dialog without a closeEvent; close()
// leads it to the question first.
void Dlg_referenceManager::reject() { close(); }

void Dlg_referenceManager::closeEvent(QCloseEvent* event) {
  if (!confirmClose()) {
    event->ignore();
    return;
  }
  event->accept();
  // The base version is named because the dialog's own reject would call close again. The result
  // is Rejected even after an apply, so the opener has to read changesApplied instead.
  QDialog::reject();
}

}  // namespace lvx::master
