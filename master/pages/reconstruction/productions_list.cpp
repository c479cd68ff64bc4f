/*
 * Shows the productions of one reconstruction in a table and turns clicks, buttons and menu
 * entries into signals, leaving the work itself to their receivers. updateProductions refills the
 * cells from the reconstruction and stores each production's address in them. Those addresses may
 * go stale between updates, so handlers pass through productionAt, which checks them against the
 * reconstruction before they are used. setReconstruction does not fill the table;
 * updateProductions has to follow it.
 */
#include "master/pages/reconstruction/productions_list.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>

#include "jobs/job_queue_client.h"
#include "kernel/production/production.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/toolkit/delegates.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/gui_helpers.h"

namespace lvx::master {
namespace {

using MasterKernel::JobStatus;
using MasterKernel::Production;

// Holds the address of the row's production as void*. It is set on all columns, so an index from
// any cell leads to the production.
constexpr int kProductionRole = Qt::UserRole + 1;
// What a column sorts by: the progress as a number and the submission as a date, not as texts.
constexpr int kSortRole = Qt::UserRole + 2;
constexpr int kColumns = 5;

// The two helpers differ in translation context. A text looked up in the wrong one is not found,
// and Qt then shows it untranslated.
QString trPage(const char* text) { return QCoreApplication::translate("ReconstructionUi", text); }
QString trShared(const char* text) { return QCoreApplication::translate("QObject", text); }

// Finds a widget of the page by object name and type. A renamed widget stops a debug build here
// with its name; in release builds Q_ASSERT_X is empty.
template <typename T>
T* child(QWidget* page, const char* name) {
  T* widget = page->findChild<T*>(name);
  Q_ASSERT_X(widget, "ProductionsList", name);
  return widget;
}

bool touchupEnabled(const Production& production) {
  return production.resolvedDriverOptions().get<bool>("TouchupEnabled", false);
}

}  // namespace

// The view, frames and buttons belong to the page and must exist before this object is built; the
// model is created here and owned by it.
ProductionsList::ProductionsList(QWidget* page, QObject* parent)
    : QObject(parent),
      view_(child<QTableView>(page, "reconstruction_pTableViewProductions")),
      newFrame_(child<QWidget>(page, "reconstruction_pFrameNewProduction")),
      newButton_(child<QPushButton>(page, "reconstruction_ppbNewProduction")),
      deleteFrame_(child<QWidget>(page, "reconstruction_pFrameDeleteProduction")),
      deleteButton_(child<QPushButton>(page, "reconstruction_ppbDeleteProduction")),
      model_(new QStandardItemModel(0, kColumns, this)) {
  model_->setHorizontalHeaderLabels({trPage("Production"), trPage("Format"), trPage("Status"),
                                     trPage("Progress"), trPage("Last submitted")});
  model_->setSortRole(kSortRole);
  view_->setModel(model_);
  view_->setItemDelegateForColumn(3, new ProgressBarDelegate(view_));
  for (int column = 0; column < kColumns; ++column) view_->setColumnWidth(column, 120);
  // customContextMenuRequested is emitted only under this policy.
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  deleteFrame_->setEnabled(false);

  connect(newButton_, &QPushButton::clicked, this, &ProductionsList::newProduction);
  connect(deleteButton_, &QPushButton::clicked, this, &ProductionsList::deleteCurrentProduction);
  connect(view_, &QWidget::customContextMenuRequested, this,
          &ProductionsList::productionContextMenu);
  connect(view_, &QAbstractItemView::doubleClicked, this, &ProductionsList::openProductionItem);
  // Must come after setModel, which gives the view a new selection model; a connection made
  // earlier would stay with the old one.
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { currentProductionChanged(current); });
}

ProductionsList::~ProductionsList() = default;

// The pointer is changed before the rows are cleared, so the current-index changes caused by
// clearing find no reconstruction and emit nothing. Rows left from a previous reconstruction are
// rejected by productionAt until the next update.
void ProductionsList::setReconstruction(MasterKernel::Reconstruction* reconstruction) {
  reconstruction_ = reconstruction;
  if (!reconstruction_) model_->setRowCount(0);
  deleteFrame_->setEnabled(false);
}

Production* ProductionsList::productionAt(const QModelIndex& index) const {
  if (!reconstruction_ || !index.isValid() || index.model() != model_) return nullptr;
  // Until the search below succeeds the address is merely compared, never dereferenced.
  auto* pointer = static_cast<Production*>(index.data(kProductionRole).value<void*>());
  if (!pointer) return nullptr;
  // The row may outlive its production (a deletion between two updates): only a production the
  // reconstruction still holds is handed out.
  for (const auto& production : reconstruction_->productions())
    if (production == pointer) return pointer;
  return nullptr;
}

// Matches addresses and does not check that the production still exists; the menu entries combine
// it with productionAt for that. A column of -1, as an invalid index has, counts as column 0.
QModelIndex ProductionsList::indexOf(const Production* production, int column) const {
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row, std::max(column, 0));
    if (index.data(kProductionRole).value<void*>() == production) return index;
  }
  return {};
}

// A production that is not listed clears the current cell, which disables the delete frame through
// currentProductionChanged.
void ProductionsList::selectProduction(const Production* production) {
  const QModelIndex index = indexOf(production, 0);
  if (!index.isValid()) {
    view_->setCurrentIndex(QModelIndex());
    return;
  }
  view_->setCurrentIndex(index);
  view_->scrollTo(index);
}

void ProductionsList::updateProductions() {
  if (!reconstruction_) {
    model_->setRowCount(0);
    return;
  }
  const auto& productions = reconstruction_->productions();
  if (model_->rowCount() != static_cast<int>(productions.size()))
    model_->setRowCount(static_cast<int>(productions.size()));

  // The current cell stays on its production, wherever the sort puts it.
  const QModelIndex current = view_->currentIndex();
  const void* currentProduction =
      current.isValid() ? current.data(kProductionRole).value<void*>() : nullptr;

  // One look at the queue's engines for the whole list.
  std::optional<bool> engineListening;
  const QString engineWarning = trShared("Warning: No engine listening to the job queue.");

  // Rows are written in the reconstruction's order, whatever the earlier sort; the sort is applied
  // again after the loop.
  for (int row = 0; row < static_cast<int>(productions.size()); ++row) {
    Production& production = *productions[static_cast<std::size_t>(row)];
    const JobStatus status = production.status();
    const MasterKernel::ProductionJobCounts counts = production.jobStatusCounts();
    QString statusText = jobStatusName(status);
    QIcon icon = statusIcon(status);
    QColor color = itemColor(status);
    // Some jobs are done and the rest were never submitted: with 3 completed jobs and status
    // NotSubmitted the cell reads "Incomplete", in black and without an icon.
    if (status == JobStatus::NotSubmitted && counts.completed > 0) {
      statusText = trShared("Incomplete");
      icon = QIcon();
      color = Qt::black;
    }
    // The suffix is added for any status, but just a completed production changes its icon.
    if (counts.obsolete > 0) {
      statusText += " (" + trShared("outdated") + ")";
      if (status == JobStatus::Completed) icon = QIcon(QStringLiteral(":/LVXMaster/obsolete.png"));
    }
    if (counts.pending > 0) {
      // The job queue is consulted at the first production with pending jobs, and the answer
      // serves the remaining rows. A list without pending jobs never asks. A production without a
      // project counts as having no engine.
      if (!engineListening) {
        MasterKernel::Project* project = production.project();
        engineListening = project && project->jobQueue().engineCount() > 0;
      }
      // Comes after the outdated check, so with both conditions the text carries both notes and
      // the warning icon wins.
      if (!*engineListening) {
        statusText += ". " + engineWarning;
        icon = QIcon(QStringLiteral(":/LVXMaster/warning.png"));
      }
    }
    const QString name = QString::fromStdString(production.name());
    const QString toolTip = name + "\n" + productionSummary(production).join("\n");
    QString format = productionFormatName(production);
    if (touchupEnabled(production)) format += " " + trShared("for retouching");
    const int progress = averageJobProgress(production);
    const auto submitted = production.lastSubmittedDateTime();
    const QDateTime submittedTime = submitted ? toQDateTime(*submitted) : QDateTime();

    for (int column = 0; column < kColumns; ++column) {
      auto* item = new QStandardItem;
      switch (column) {
        case 0:
          item->setText(name);
          break;
        case 1:
          item->setText(format);
          break;
        case 2:
          item->setText(statusText);
          item->setIcon(icon);
          break;
        case 3:
          // Stored as a number, not as text, so that sorting puts 9 before 80 and 80 before 100.
          item->setData(progress, Qt::DisplayRole);
          break;
        case 4:
          if (submitted)
            item->setText(QLocale::system().toString(submittedTime, QLocale::ShortFormat));
          break;
      }
      // Has to follow the switch, since it copies the display value set there. The date column
      // keeps the QDateTime instead, as its local text would not sort by time.
      item->setData(column == 4 ? QVariant(submittedTime) : item->data(Qt::DisplayRole), kSortRole);
      if (column < 3) item->setForeground(color);
      item->setToolTip(toolTip);
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      item->setData(QVariant::fromValue(static_cast<void*>(&production)), kProductionRole);
      // The model takes ownership of the item and deletes the one it replaces.
      model_->setItem(row, column, item);
    }
  }

  const QHeaderView* header = view_->horizontalHeader();
  if (header->sortIndicatorSection() >= 0)
    model_->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());

  // The current index follows its row, not its production. If the second production was current in
  // row 0, the loop wrote the first one there and the sort then moved that row, so the cell is
  // looked up again by address. A production no longer listed gives an invalid index, and the
  // current cell is left alone.
  if (currentProduction) {
    const QModelIndex index =
        indexOf(static_cast<const Production*>(currentProduction), current.column());
    if (index.isValid()) view_->setCurrentIndex(index);
  }
}

void ProductionsList::currentProductionChanged(const QModelIndex& index) {
  if (Production* production = productionAt(index)) {
    deleteFrame_->setEnabled(true);
    emit currentItemChanged(production);
    return;
  }
  // With no production current, the reconstruction itself is announced as the current item. The
  // visibility test keeps changes in a hidden table from announcing it.
  deleteFrame_->setEnabled(false);
  if (reconstruction_ && view_->isVisible()) emit currentItemChanged(reconstruction_);
}

void ProductionsList::openProductionItem(const QModelIndex& index) {
  if (Production* production = productionAt(index)) emit showItemRequested(production);
}

void ProductionsList::openCurrentProduction() { openProductionItem(view_->currentIndex()); }

void ProductionsList::openCurrentProductionDirectory() {
  Production* production = productionAt(view_->currentIndex());
  if (!production) return;
  openDestination(QString::fromStdString(production->destination()));
}

void ProductionsList::deleteCurrentProduction() {
  Production* production = productionAt(view_->currentIndex());
  if (!production) return;
  // The receiver may destroy the production, so the pointer is not touched after this signal. The
  // refresh is requested second, when directly connected receivers have already handled the
  // deletion.
  emit deleteProductionRequested(production);
  emit refreshRequested();
}

void ProductionsList::newProduction() {
  if (reconstruction_) emit newProductionRequested(reconstruction_);
}

// Returns a menu that is a child of the view; the caller runs it and disposes of it. Which entries
// are enabled is decided once, from the counts taken here, so the job statuses are brought up to
// date first.
QMenu* ProductionsList::contextMenu(Production* production) {
  production->updateJobStatuses();
  const MasterKernel::ProductionJobCounts counts = production->jobStatusCounts();
  auto* menu = new QMenu(view_);
  // Each entry acts on the production it was opened for, found again when it is chosen: an
  // update of the list meanwhile may have moved or dropped its row.
  const auto bound = [this, production](auto signal) {
    // The captured address serves as a search key until productionAt confirms it; if the
    // production is gone, the entry does nothing.
    return [this, production, signal] {
      const QModelIndex index = indexOf(production, 0);
      if (Production* still = productionAt(index)) emit(this->*signal)(still);
    };
  };
  QAction* open = menu->addAction(trPage("Open"), this, [this, production] {
    if (productionAt(indexOf(production, 0))) emit showItemRequested(production);
  });
  menu->setDefaultAction(open);
  menu->addAction(trPage("Open output directory"), this, [this, production] {
    const QModelIndex index = indexOf(production, 0);
    if (!productionAt(index)) return;
    // openCurrentProductionDirectory works on the view's current cell, so the menu's production
    // has to become current first.
    view_->setCurrentIndex(index);
    openCurrentProductionDirectory();
  });
  // Enabled if at least one job was never submitted, was cancelled or failed: 2 failed jobs among
  // 10 completed ones are enough.
  menu->addAction(trShared("Resubmit"), this, bound(&ProductionsList::resubmitRequested))
      ->setEnabled(counts.notSubmitted + counts.cancelled + counts.failed > 0);
  menu->addAction(trShared("Submit update"), this, bound(&ProductionsList::submitUpdateRequested))
      ->setEnabled(counts.obsolete > 0);
  // Needs pending or running jobs and no cancellation already requested.
  menu->addAction(trShared("Cancel"), this, bound(&ProductionsList::cancelRequested))
      ->setEnabled(!counts.cancelRequested && counts.pending + counts.running > 0);
  // Deletes the production the menu was opened for, without relying on the current cell as
  // deleteCurrentProduction does.
  menu->addAction(trPage("Delete"), this, [this, production] {
    if (!productionAt(indexOf(production, 0))) return;
    emit deleteProductionRequested(production);
    emit refreshRequested();
  });
  return menu;
}

// The position is relative to the viewport, for indexAt as well as for mapToGlobal. A click
// outside the rows gives an invalid index and opens no menu.
void ProductionsList::productionContextMenu(const QPoint& position) {
  Production* production = productionAt(view_->indexAt(position));
  if (!production) return;
  QMenu* menu = contextMenu(production);
  menu->exec(view_->viewport()->mapToGlobal(position));
  // The menu is a child of the view, so without this each right click would leave one more behind
  // until the view is destroyed.
  menu->deleteLater();
}

}  // namespace lvx::master
