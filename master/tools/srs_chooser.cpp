/*
 * Fills a combo box with default and recently used coordinate systems and a last row that opens
 * the selection dialog, and reports the user's choice by a signal. Each row keeps its definition
 * under Qt::UserRole and its kind under Qt::AccessibleDescriptionRole, which the delegate reads to
 * draw headers, separators and indented systems. The recent systems live in the shared SRSHandler,
 * whose change signal rebuilds the list. Code that changes the list or the handler first
 * disconnects the matching signal, so that its own changes are not taken for the user's.
 */
#include "master/tools/srs_chooser.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QPainter>
#include <QStandardItemModel>
#include <QTextDocument>

#include "master/toolkit/html.h"
#include "master/tools/srs_handler.h"
#include "master/tools/ui_w_SRSRecentOrOther.h"

namespace lvx::master {
namespace {

// Stands in the definition's place in the last row, so it must never equal a real definition.
const QString kMoreSRS = QStringLiteral("MORE_SRS...");
const QString kParent = QStringLiteral("parent");
// The value QComboBox::insertSeparator itself stores under the accessible description role;
// another text would leave separators unrecognised.
const QString kSeparator = QStringLiteral("separator");

// Names the widget's translation context outright, since a free function has no tr() of its own.
QString translated(const char* text) {
  return QCoreApplication::translate("W_SRSRecentOrOther", text);
}

}  // namespace

void SRSComboBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QString kind = index.data(Qt::AccessibleDescriptionRole).toString();
  if (kind == kSeparator) {
    QItemDelegate::paint(painter, option, index);
    const int y = (option.rect.top() + option.rect.bottom()) / 2;
    painter->save();
    painter->setPen(option.palette.color(QPalette::Active, QPalette::Dark));
    painter->drawLine(option.rect.left(), y, option.rect.right(), y);
    painter->restore();
    return;
  }
  QStyleOptionViewItem copy(option);
  if (kind == kParent) {
    // Headers are disabled so that they cannot be picked; drawn as enabled, they do not look
    // greyed out.
    copy.state |= QStyle::State_Enabled;
  } else {
    // Systems are indented under their header by the width of four spaces in the row's font.
    copy.rect.setLeft(copy.rect.left() +
                      copy.fontMetrics.horizontalAdvance(QStringLiteral("    ")));
    copy.textElideMode = Qt::ElideNone;
  }
  QItemDelegate::paint(painter, copy, index);
}

QSize SRSComboBoxDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  if (index.data(Qt::AccessibleDescriptionRole).toString() == kSeparator) return QSize(5, 5);
  return QItemDelegate::sizeHint(option, index);
}

W_SRSRecentOrOther::W_SRSRecentOrOther(QWidget* parent, QWidget* dialogParent)
    : QWidget(parent),
      dialogParent_(dialogParent),
      ui_(std::make_unique<Ui::w_SRSRecentOrOther>()) {
  ui_->setupUi(this);
  ui_->pcbSRSList->view()->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
  setStyleSheet(styleSheet());
  // The combo box is the delegate's parent and deletes it; setItemDelegate takes no ownership.
  ui_->pcbSRSList->setItemDelegate(new SRSComboBoxDelegate(ui_->pcbSRSList));
  ui_->plblWarning->clear();
  ui_->plblWarning->hide();
  ui_->pcbSRSList->setMinimumContentsLength(30);
  updateSRSList();
  connectCombo();
  connectHandler();
}

// Defined here, where the Ui type is complete, as deleting ui_ requires.
W_SRSRecentOrOther::~W_SRSRecentOrOther() = default;

// Qt::UniqueConnection makes a repeated call harmless, which matters because updateSRSList and
// setCurrentSRS nest and both reconnect.
void W_SRSRecentOrOther::connectCombo() {
  connect(ui_->pcbSRSList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &W_SRSRecentOrOther::changeComboBoxItem, Qt::UniqueConnection);
}

void W_SRSRecentOrOther::disconnectCombo() {
  disconnect(ui_->pcbSRSList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
             &W_SRSRecentOrOther::changeComboBoxItem);
}

void W_SRSRecentOrOther::connectHandler() {
  connect(SRSHandler::instance(), &SRSHandler::recentSRSChanged, this,
          &W_SRSRecentOrOther::updateSRSList, Qt::UniqueConnection);
}

void W_SRSRecentOrOther::disconnectHandler() {
  disconnect(SRSHandler::instance(), &SRSHandler::recentSRSChanged, this,
             &W_SRSRecentOrOther::updateSRSList);
}

// Reads chosenIndex_ and not the combo's current index, which may stand on the row that opens the
// dialog. An index outside the list gives empty strings.
SRSDefinition W_SRSRecentOrOther::currentSRS() const {
  return SRSDefinition(ui_->pcbSRSList->itemText(chosenIndex_),
                       ui_->pcbSRSList->itemData(chosenIndex_, Qt::UserRole).toString());
}

// Selects a system without emitting currentSRSChanged. One that is not listed is first added to
// the recent systems; an empty name or definition changes nothing.
void W_SRSRecentOrOther::setCurrentSRS(const SRSDefinition& srs) {
  if (srs.definition == kMoreSRS || srs.name.isEmpty() || srs.definition.isEmpty()) return;
  QComboBox* combo = ui_->pcbSRSList;
  int row = combo->findData(srs.definition, Qt::UserRole, Qt::MatchExactly);
  if (row < 0) {
    // The handler's signal would rebuild the list a second time, so it is cut while the system is
    // added and the list is rebuilt once by hand.
    disconnectHandler();
    SRSHandler::instance()->addRecentSRS(srs);
    updateSRSList();
    connectHandler();
    row = combo->findData(srs.definition, Qt::UserRole, Qt::MatchExactly);
    if (row < 0) return;
  }
  disconnectCombo();
  combo->setCurrentIndex(row);
  chosenIndex_ = row;
  connectCombo();
}

void W_SRSRecentOrOther::setWarning(bool show, const QString& text) {
  if (!show) {
    ui_->plblWarning->hide();
    ui_->pcbSRSList->show();
    return;
  }
  ui_->plblWarning->setText(text.isEmpty()
                                ? QStringLiteral("<i>") + translated("Not georeferenced") +
                                      QStringLiteral("</i>")
                                : text);
  ui_->plblWarning->show();
  ui_->pcbSRSList->hide();
}

void W_SRSRecentOrOther::setComboEnabled(bool enabled) {
  ui_->pcbSRSList->setEnabled(enabled);
  // Kept apart from the widget's own state, which also turns false when a parent is disabled;
  // showDlgSRSSelection passes on its negation.
  comboEnabled_ = enabled;
}

void W_SRSRecentOrOther::setSizeAdjustPolicy(QComboBox::SizeAdjustPolicy policy) {
  ui_->pcbSRSList->setSizeAdjustPolicy(policy);
}

// Replaces all defaults, including those from setExtraSRS, so it has to be called before that
// method.
void W_SRSRecentOrOther::setPreferredSRS(const SRSDefinition& srs) {
  defaults_ = {srs};
  updateSRSList();
}

void W_SRSRecentOrOther::setExtraSRS(const SRSDefinition& srs) {
  // Removed first so that it is listed once, at the end: with defaults A, B, adding A gives B, A.
  defaults_.removeAll(srs);
  defaults_.append(srs);
  updateSRSList();
}

void W_SRSRecentOrOther::setReferencePosition(std::optional<double> latitude,
                                              std::optional<double> longitude) {
  // The position belongs to the shared handler; the list is rebuilt because it decides which
  // recent systems are enabled.
  SRSHandler::instance()->setReferencePosition(latitude, longitude);
  updateSRSList();
}

void W_SRSRecentOrOther::addHeaderItem(const QString& text) {
  // The cast is unchecked and relies on the combo box keeping its default model, a
  // QStandardItemModel.
  auto* model = static_cast<QStandardItemModel*>(ui_->pcbSRSList->model());
  auto* item = new QStandardItem(text);
  item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
  item->setData(kParent, Qt::AccessibleDescriptionRole);
  item->setData(QVariant(), Qt::UserRole);
  QFont bold = item->font();
  bold.setWeight(75);
  item->setFont(bold);
  model->appendRow(item);
}

void W_SRSRecentOrOther::addSystemItem(const SRSDefinition& srs, const QString& unusable) {
  QComboBox* combo = ui_->pcbSRSList;
  combo->addItem(srs.name, srs.definition);
  const int row = combo->count() - 1;
  combo->setItemData(
      row, plainToolTip(unusable.isEmpty() ? srs.name : srs.name + QLatin1Char('\n') + unusable),
      Qt::ToolTipRole);
  // A non-empty reason disables the row, and the tooltip gives that reason below the name.
  if (!unusable.isEmpty()) {
    auto* model = static_cast<QStandardItemModel*>(combo->model());
    QStandardItem* item = model->item(row);
    item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
  }
}

// Systems already among the defaults are skipped, so none is listed twice; if none remain, the
// header and separator are left out too.
void W_SRSRecentOrOther::addRecentItems() {
  SRSHandler* handler = SRSHandler::instance();
  QList<SRSDefinition> recent;
  for (const SRSDefinition& srs : handler->recentSRS())
    if (!defaults_.contains(srs)) recent.append(srs);
  if (recent.isEmpty()) return;
  QComboBox* combo = ui_->pcbSRSList;
  if (combo->count() > 0) combo->insertSeparator(combo->count());
  addHeaderItem(translated("Recent"));
  for (const SRSDefinition& srs : recent) {
    // A stored definition that no longer reads is listed, never offered.
    QString unusable;
    if (!SRSHandler::isReadableDefinition(srs.definition))
      unusable = translated("This definition cannot be read.");
    else if (!handler->isUsableAtReferencePosition(srs.definition))
      unusable = translated("This system cannot represent the reference position.");
    addSystemItem(srs, unusable);
  }
}

// Rebuilds all rows and selects the former system again. One default and two recent systems give
// nine rows: header, default, separator, header, two systems, separator, header, database row.
void W_SRSRecentOrOther::updateSRSList() {
  // Taken before clear(), since chosenIndex_ refers to the old rows.
  const SRSDefinition current = currentSRS();
  // Clearing and refilling move the combo's index, which changeComboBoxItem would take for a
  // choice.
  disconnectCombo();
  QComboBox* combo = ui_->pcbSRSList;
  combo->clear();
  if (!defaults_.isEmpty()) {
    addHeaderItem(translated("Default"));
    for (const SRSDefinition& srs : defaults_) addSystemItem(srs, QString());
  }
  addRecentItems();
  if (combo->count() > 0) combo->insertSeparator(combo->count());
  addHeaderItem(translated("More"));
  combo->addItem(translated("Spatial reference system database..."), kMoreSRS);
  connectCombo();
  setCurrentSRS(current);
}

void W_SRSRecentOrOther::changeComboBoxItem(int row) {
  QComboBox* combo = ui_->pcbSRSList;
  if (combo->itemData(row, Qt::UserRole).toString() == kMoreSRS) {
    // chosenIndex_ is left alone here, so the dialog can start from the former system and return
    // to it.
    showDlgSRSSelection();
    return;
  }
  // Set before updateSRSList, which reads it to find the system to select again. The system is
  // copied first, as its row may move.
  chosenIndex_ = row;
  const SRSDefinition srs(combo->itemText(row), combo->itemData(row, Qt::UserRole).toString());
  disconnectHandler();
  SRSHandler::instance()->addRecentSRS(srs);
  connectHandler();
  updateSRSList();
  emit currentSRSChanged(srs);
}

void W_SRSRecentOrOther::showDlgSRSSelection() {
  // Held as a value, not a row, because the list is rebuilt before it is needed again.
  const SRSDefinition previous = currentSRS();
  SRSDefinition chosen = previous;
  const int result = SRSHandler::instance()->selectSRS(dialogParent_, chosen, !comboEnabled_);
  updateSRSList();
  // Only 1 counts as a choice. Otherwise the former system is selected again and no signal is
  // sent.
  if (result == 1) {
    setCurrentSRS(chosen);
    emit currentSRSChanged(chosen);
  } else {
    setCurrentSRS(previous);
  }
}

}  // namespace lvx::master
