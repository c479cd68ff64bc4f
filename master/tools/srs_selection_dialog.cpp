/*
 * Shows the handler's system model in a tree and turns the current row into selection_, the name
 * and definition that OK would accept. A change of current row runs selectionSRSChanged, which
 * fills the matching panel and ends in setSelectionValid, where the OK button is decided.
 * Filtering hides rows in the view and leaves the model alone, while edits, deletions and compound
 * systems go through the handler, which owns the lists. The ENU, Bing Maps and user-defined rows
 * must exist before prepare() is called. The two sub-dialogs are built at first use and then kept.
 */
#include "master/tools/srs_selection_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <functional>

#include "geodesy/srs.h"
#include "geodesy/srs_db.h"
#include "master/toolkit/dialog_style.h"
#include "master/toolkit/file_names.h"
#include "master/toolkit/wait_cursor.h"
#include "master/tools/srs_handler.h"
#include "master/tools/ui_dlg_SRSSelection.h"
#include "master/tools/ui_dlg_UserDefinedSRSDefinition.h"
#include "master/tools/ui_dlg_VerticalDatumSelection.h"

namespace lvx::master {
namespace {

// Free functions have no tr() of the dialog, so the context is named here; it must match the class
// name for the texts to be found.
QString translated(const char* text) {
  return QCoreApplication::translate("Dlg_SRSSelection", text);
}

// Upper limit in pixels, so that one very long system name does not push the second column out of
// view.
constexpr int kMaxFirstColumnWidth = 420;
// Projection files are short texts; anything larger is not one.
constexpr qint64 kMaxProjectionFileSize = 1 << 20;
// The code and a closing slash are appended, so the base has to end with a slash itself.
const char* const kEpsgPageBase = "https://spatialreference.org/ref/epsg/";
const char* const kEcefArticle = "https://en.wikipedia.org/wiki/ECEF";
const char* const kBingMapsArticle = "https://msdn.microsoft.com/en-us/library/bb259689.aspx";
// Also serves as a marker: editUserDefinedSRS() compares the name label with it to tell a new
// entry from an existing one, so both places must use this constant.
const QString kNewUserDefinedName = QStringLiteral("New user defined system");

bool isSRSDefinition(const QVariant& value) {
  return value.userType() == SRSDefinition::metaTypeId();
}

// The text form of an item's value: the digits of a code, the text of a special entry; none for
// a user-defined system.
QString valueText(const QVariant& value) {
  if (!value.isValid() || isSRSDefinition(value)) return QString();
  return value.toString();
}

// Search text of a filter field: the code alone for "EPSG:<code>" or "epsg:<code>".
QString searchText(const QString& text) {
  // Cuts the five characters of the prefix: "EPSG:32632" becomes "32632". Item values hold bare
  // codes, so the prefixed text would never match them.
  return SRSHandler::epsgPattern().match(text).hasMatch() ? text.mid(5) : text;
}

// A latitude or longitude field: a decimal comma becomes a point (shown so), and the number must
// lie within +-limit degrees.
bool readAngleField(QLineEdit* field, double limit) {
  // The corrected text is written back to the field because checkEnuChoice() builds the definition
  // from the field, not from the number. setText() does not emit textEdited, so the check is not
  // entered again.
  QString text = field->text();
  if (text.contains(QLatin1Char(','))) {
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    field->setText(text);
  }
  bool ok = false;
  // The C locale reads a point as the decimal sign whatever the user's locale is. Empty or
  // malformed text leaves ok false, and a NaN fails both range comparisons.
  const double value = QLocale::c().toDouble(text.trimmed(), &ok);
  return ok && value >= -limit && value <= limit;
}

// Accepts whole numbers from 1 to 23. Text that is no number gives ok false.
bool readLevelField(QLineEdit* field) {
  bool ok = false;
  const int level = field->text().toInt(&ok);
  return ok && level >= 1 && level <= 23;
}

// Calls `visit` on every first-column item below `item`, depth first; a visit that returns false
// skips that item's children.
void walk(QStandardItem* item, const std::function<bool(QStandardItem*)>& visit) {
  // Rows are visited by index, so a visit may change the view but must not add or remove rows of
  // the item being walked.
  for (int row = 0; row < item->rowCount(); ++row) {
    QStandardItem* child = item->child(row);
    // The visit comes before the descent, so a parent is judged before its children;
    // filterSRSView() depends on this order. An empty cell gives a null child and is passed over.
    if (child && visit(child)) walk(child, visit);
  }
}

// A projection file as one line; empty with `error` set when it cannot be one.
QString readProjectionFile(const QString& path, QString& error) {
  // The caller must test `error`, not the text: an empty file gives empty text and no error.
  // `error` is never cleared here, so it has to be empty on entry.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
    return QString();
  }
  // Tested before reading, so that a huge file is not loaded into memory.
  if (file.size() > kMaxProjectionFileSize) {
    error = translated("The file is larger than 1 MiB.");
    return QString();
  }
  // Reads one byte past the limit: if the file grew after the size test, or its size was not
  // reported, the extra byte shows it and the file is refused below.
  const QByteArray bytes = file.read(kMaxProjectionFileSize + 1);
  QTextCodec::ConverterState state;
  const QString text =
      QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
  // A NUL byte is valid UTF-8 and is not counted in invalidChars, so it needs a test of its own to
  // catch binary files.
  if (state.invalidChars > 0 || bytes.contains('\0') || bytes.size() > kMaxProjectionFileSize) {
    error = translated("The file is not a text file.");
    return QString();
  }
  QString joined;
  // QTextStream wants a non-const pointer even for reading; opened read-only it leaves the text
  // unchanged. readLine() strips the line end, so the lines are joined with nothing between them.
  QTextStream lines(const_cast<QString*>(&text), QIODevice::ReadOnly);
  while (!lines.atEnd()) joined += lines.readLine();
  return joined;
}

}  // namespace

// The tree shows the handler's own model, not a copy: rows the handler adds, removes or renames
// appear here at once, while hidden and expanded rows are state of this view.
Dlg_SRSSelection::Dlg_SRSSelection(QWidget* parent, bool readOnly, SRSHandler* handler)
    : QDialog(parent),
      ui_(std::make_unique<Ui::dlg_SRSSelection>()),
      readOnly_(readOnly),
      fileDirectory_(handler->projectDirectory()),
      handler_(handler) {
  ui_->setupUi(this);
  ui_->ptvSRS->setModel(handler_->model());
  ui_->pwCatalogue->hide();
  ui_->pwSpecial->hide();
  ui_->plblPositionWarning->hide();
  ui_->plblDefinitionWarning->hide();
  ui_->plblLink->hide();
  ui_->pdbbButtonBox->button(QDialogButtonBox::Ok)->setEnabled(false);

  QStandardItemModel* model = handler_->model();
  // A width of -1 tells applyDefaultExpansion() to measure the first column again. Any change to
  // the model can alter the widest text, so all four signals lead here.
  const auto stale = [this] { firstColumnWidth_ = -1; };
  connect(model, &QAbstractItemModel::rowsInserted, this, stale);
  connect(model, &QAbstractItemModel::rowsRemoved, this, stale);
  connect(model, &QAbstractItemModel::dataChanged, this, stale);
  connect(model, &QAbstractItemModel::layoutChanged, this, stale);
  // Must follow setModel(), which gives the view a new selection model; a connection made earlier
  // would watch the old one.
  connect(ui_->ptvSRS->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &Dlg_SRSSelection::selectionSRSChanged);
  connect(ui_->ptvSRS, &QTreeView::activated, this, &Dlg_SRSSelection::selectAndCloseDlg);
  connect(ui_->ptvSRS, &QWidget::customContextMenuRequested, this,
          &Dlg_SRSSelection::ShowContextMenuSRSTreeView);
  // textChanged also fires when the program sets the text, so code that clears the filter without
  // wanting a filter run has to block signals, as resetFilters() does.
  connect(ui_->pleFilter, &QLineEdit::textChanged, this, &Dlg_SRSSelection::filterSRSView);
  connect(ui_->pcbFamily, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &Dlg_SRSSelection::filterSRSView);
  connect(ui_->ppbResetFilters, &QPushButton::clicked, this, &Dlg_SRSSelection::resetFilters);
  connect(ui_->ppbVerticalDatum, &QPushButton::clicked, this, &Dlg_SRSSelection::editVerticalDatum);
  connect(ui_->ppbEdit, &QPushButton::clicked, this, &Dlg_SRSSelection::editUserDefinedSRS);
  // textEdited fires for the user's typing only. The fields can therefore be filled by setText()
  // without starting a check, and whoever fills them has to call the check.
  connect(ui_->pleLatitude, &QLineEdit::textEdited, this, &Dlg_SRSSelection::checkEnuChoice);
  connect(ui_->pleLongitude, &QLineEdit::textEdited, this, &Dlg_SRSSelection::checkEnuChoice);
  connect(ui_->pleLevel, &QLineEdit::textEdited, this, &Dlg_SRSSelection::checkBingMapsChoice);
}

// Defined here because the unique_ptr members need the complete form types to delete them.
Dlg_SRSSelection::~Dlg_SRSSelection() = default;

// Readies the dialog for one opening: expansion, count, family list, and then the row of the
// system in use. A system that no row represents leaves the tree's current row as it was.
void Dlg_SRSSelection::prepare(const SRSDefinition& srs) {
  applyDefaultExpansion();
  updateItemCount();
  {
    // Clearing and refilling the box changes its current index, and each change would run the
    // whole filter.
    const QSignalBlocker blocker(ui_->pcbFamily);
    ui_->pcbFamily->clear();
    // Index 0 means no family filter; filterSRSView() tests for an index above 0.
    ui_->pcbFamily->addItem(translated("All projection families"));
    QStandardItem* projected = handler_->projectedItem();
    for (int row = 0; row < projected->rowCount(); ++row)
      if (projected->child(row) != handler_->webMapItem())
        ui_->pcbFamily->addItem(projected->child(row)->text());
  }
  // The entry of the system in use, when the tree has one.
  const QString& definition = srs.definition;
  QStandardItem* current = nullptr;
  if (SRSHandler::epsgPattern().match(definition).hasMatch()) {
    // Items hold their code as a number, so the digits after the prefix are converted:
    // "EPSG:32632" is looked up as 32632, among the geographic systems first and then the
    // projected ones.
    const QVariant code(definition.mid(5).toInt());
    current = handler_->findItem(code, handler_->geographicItem());
    if (!current) current = handler_->findItem(code, handler_->projectedItem());
  } else if (definition == QLatin1String("ECEF")) {
    current = handler_->findItem(definition, handler_->cartesianItem());
  } else if (definition.startsWith(QLatin1String("ENU:")) && SRSHandler::isSpecialSRS(srs)) {
    current = handler_->enuItem();
    // The entry takes over the coordinates in use before it is selected, since selecting it copies
    // its value into the input fields. With "ENU:NEW" left in place they would come up empty.
    current->setData(definition, SRSHandler::kItemDataRole);
  } else if (definition.startsWith(QLatin1String("BINGMAPS:")) && SRSHandler::isSpecialSRS(srs)) {
    current = handler_->bingMapsItem();
    // As with ENU: the level in use must be in the entry before selectItem() reads it.
    current->setData(definition, SRSHandler::kItemDataRole);
  }
  // Compares the definition alone, so a system is found even if it was stored under another name.
  // An empty definition is not searched for.
  QStandardItem* user = handler_->userDefinedItem();
  for (int row = 0; !current && !definition.isEmpty() && row < user->rowCount(); ++row) {
    const QVariant value = user->child(row)->data(SRSHandler::kItemDataRole);
    if (isSRSDefinition(value) && qvariant_cast<SRSDefinition>(value).definition == definition)
      current = user->child(row);
  }
  if (current) selectItem(current);
}

// Returns the first-column item whichever column is current, since the system's name is kept
// there; null when nothing is current.
QStandardItem* Dlg_SRSSelection::currentItem() const {
  const QModelIndex index = ui_->ptvSRS->currentIndex();
  if (!index.isValid()) return nullptr;
  return handler_->model()->itemFromIndex(index.siblingAtColumn(0));
}

// Clearing the current index first makes setCurrentIndex() emit currentChanged even if the same
// row was current, so the panels are filled again. The signal sent by the clearing carries an
// invalid index, which selectionSRSChanged() ignores. A null item just clears.
void Dlg_SRSSelection::selectItem(QStandardItem* item) {
  ui_->ptvSRS->selectionModel()->clearCurrentIndex();
  ui_->ptvSRS->selectionModel()->clearSelection();
  if (!item) return;
  const QModelIndex index = item->index();
  ui_->ptvSRS->setCurrentIndex(index);
  ui_->ptvSRS->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// selection_ is emptied first: with no name, setSelectionValid() skips the test against the
// reference position.
void Dlg_SRSSelection::clearSelection() {
  selection_ = SRSDefinition();
  ui_->plblName->clear();
  ui_->pteDefinition->clear();
  ui_->pleLevel->clear();
  ui_->pleLatitude->clear();
  ui_->pleLongitude->clear();
  ui_->plblCategory->clear();
  ui_->plblDatum->clear();
  ui_->plblLink->hide();
  setSelectionValid(false, nullptr);
  ui_->pdbbButtonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

// Sorting is switched on for this one call, so later header clicks do not reorder the tree. A
// QStandardItemModel sorts in place, which means the handler's own rows change order.
void Dlg_SRSSelection::sortTree() {
  ui_->ptvSRS->setSortingEnabled(true);
  ui_->ptvSRS->sortByColumn(0, Qt::AscendingOrder);
  ui_->ptvSRS->setSortingEnabled(false);
}

void Dlg_SRSSelection::setSelection(const QString& definition) {
  selection_ = SRSDefinition(SRSHandler::displayName(definition), definition);
}

// Decides the OK button and marks `field` as good or bad; a null field means there is nothing to
// mark. Where several fields are checked in turn, the last call determines the button.
void Dlg_SRSSelection::setSelectionValid(bool valid, QWidget* field) {
  if (field && field->property("valid") != QVariant(valid)) {
    // Style sheet rules that depend on a property are evaluated when a widget is polished, so the
    // change shows after a repolish. This is done only when the value differs.
    field->setProperty("valid", valid);
    repolish(field);
    field->update();
  }
  // The position test needs the definition of a named selection, so it has to run before the name
  // is cleared below. Without a name the selection counts as usable.
  bool usable = true;
  if (!selection_.name.isEmpty())
    usable = handler_->isUsableAtReferencePosition(selection_.definition);
  ui_->plblPositionWarning->setVisible(!usable);
  ui_->pdbbButtonBox->button(QDialogButtonBox::Ok)->setEnabled(!readOnly_ && valid && usable);
  // An empty name marks a selection that must not be accepted, and selectAndCloseDlg() tests it.
  // The definition stays as it is.
  if (!valid) selection_.name.clear();
}

// Returns false when the row gives no system, as with a category; the activation of such a row
// must not close the dialog. The kind of value decides the panel: a number, a special text or a
// stored definition.
bool Dlg_SRSSelection::selectionSRSChanged(const QModelIndex& index) {
  if (!index.isValid() || !(index.flags() & Qt::ItemIsSelectable)) return false;
  ui_->pwCatalogue->hide();
  QString link;
  const QVariant value = index.data(SRSHandler::kItemDataRole);
  if (const std::optional<int> code = SRSHandler::itemCode(index)) {
    ui_->pwSpecial->hide();
    ui_->pwCatalogue->show();
    // Goes through the definition text, so the name comes from displayName() just as for a system
    // set from elsewhere: code 32632 gives "WGS 84 / UTM zone 32N (EPSG:32632)".
    setSelection(QStringLiteral("EPSG:%1").arg(*code));
    ui_->plblName->setText(selection_.name);
    setSelectionValid(true, nullptr);
    link = QStringLiteral("%1%2/").arg(QLatin1String(kEpsgPageBase)).arg(*code);
  } else if (value.userType() == QMetaType::QString) {
    const QString text = value.toString();
    if (text == QLatin1String("ECEF")) {
      ui_->pwSpecial->hide();
      setSelection(QStringLiteral("EPSG:4978"));
      ui_->plblName->setText(selection_.name);
      setSelectionValid(true, nullptr);
      link = QLatin1String(kEcefArticle);
    } else if (text.startsWith(QLatin1String("ENU"))) {
      // A prefix test, because the value is either "ENU:NEW" or a full definition such as
      // "ENU:46.5,6.6". Page 0 holds the two angle fields.
      ui_->pwSpecial->show();
      ui_->pswSpecial->setCurrentIndex(0);
      takeSpecialEntry(text);
    } else if (text.startsWith(QLatin1String("BINGMAPS"))) {
      ui_->pwSpecial->show();
      ui_->pswSpecial->setCurrentIndex(1);
      link = QLatin1String(kBingMapsArticle);
      takeSpecialEntry(text);
    }
  } else if (isSRSDefinition(value)) {
    ui_->pwSpecial->show();
    // Page 2 serves both stored systems and the entry for defining a new one;
    // takeUserDefinedEntry() tells them apart.
    ui_->pswSpecial->setCurrentIndex(2);
    takeUserDefinedEntry(qvariant_cast<SRSDefinition>(value));
  } else {
    return false;
  }
  // Has to come after the special entries are taken: their checks call showDetails() with an empty
  // link while the input is incomplete, which would hide the article link again.
  showDetails(link);
  return true;
}

// The call to selectionSRSChanged() stands first in the condition because it renews selection_ and
// the OK button, which the other tests then read for the activated row.
void Dlg_SRSSelection::selectAndCloseDlg(const QModelIndex& index) {
  // Only what OK would accept: a named selection that the reference position allows.
  if (selectionSRSChanged(index) && !readOnly_ && !selection_.name.isEmpty() &&
      ui_->pdbbButtonBox->button(QDialogButtonBox::Ok)->isEnabled())
    accept();
}

// Copies an entry's value into the input fields and then runs the check by hand, since setText()
// does not emit textEdited.
void Dlg_SRSSelection::takeSpecialEntry(const QString& data) {
  const std::string text = data.toStdString();
  if (data.startsWith(QLatin1String("ENU"))) {
    if (data == QLatin1String("ENU:NEW")) {
      ui_->pleLatitude->clear();
      ui_->pleLongitude->clear();
    } else {
      double latitude = 0, longitude = 0;
      if (KVT::parseENUDefinition(text, latitude, longitude)) {
        // Ten significant digits: -173.123456789 is shown as -173.1234568. checkEnuChoice() builds
        // the definition from this text and stores it in the entry, so the rounded number is the
        // one that counts from here on.
        ui_->pleLatitude->setText(QString::number(latitude, 'g', 10));
        ui_->pleLongitude->setText(QString::number(longitude, 'g', 10));
      }
    }
    checkEnuChoice();
    return;
  }
  if (data == QLatin1String("BINGMAPS:NEW")) {
    ui_->pleLevel->clear();
  } else {
    int level = 0;
    // When the definition does not parse, the field keeps its former text and the check below
    // judges that.
    if (KVT::parseBingMapsDefinition(text, level)) ui_->pleLevel->setText(QString::number(level));
  }
  checkBingMapsChoice();
}

// An empty name stands for the entry that defines a new system; a stored system has a name.
void Dlg_SRSSelection::takeUserDefinedEntry(const SRSDefinition& srs) {
  if (!srs.name.isEmpty()) {
    // A stored definition that no longer reads is shown for correction, never accepted.
    const bool readable = SRSHandler::isReadableDefinition(srs.definition);
    // Taken over as stored instead of through setSelection(), which would replace the name by a
    // generated display name.
    selection_ = srs;
    ui_->plblName->setText(srs.name);
    ui_->pteDefinition->setPlainText(srs.definition);
    ui_->plblDefinitionWarning->setVisible(!readable);
    setSelectionValid(readable, ui_->pteDefinition);
    return;
  }
  ui_->plblDefinitionWarning->hide();
  setSelection(QString());
  ui_->plblName->setText(kNewUserDefinedName);
  // This hint is not a definition. editUserDefinedSRS() does not use the text as long as the name
  // label shows the marker set just above.
  ui_->pteDefinition->setHtml(translated("Click on <i>Edit...</i> to enter a definition."));
  setSelectionValid(false, ui_->pteDefinition);
}

// Sets the entry's text and value in both columns of its row.
static void setEntry(QStandardItem* item, const QString& text, const QString& value) {
  // There may be no current row, and a row may lack its second column. The value goes into both
  // columns so that a click on either one yields the same system.
  if (!item) return;
  item->setText(text);
  item->setData(value, SRSHandler::kItemDataRole);
  QStandardItem* parent = item->parent();
  if (parent && parent->child(item->row(), 1))
    parent->child(item->row(), 1)->setData(value, SRSHandler::kItemDataRole);
}

// Builds the definition from the two fields: "46,5" and "6.6" give "ENU:46.5,6.6". It runs after
// each edit and after the fields were filled from an entry, and stores a complete pair in the tree
// entry, so that coming back to the row restores it.
void Dlg_SRSSelection::checkEnuChoice() {
  QString definition = QStringLiteral("ENU:");
  const bool latitudeGiven = !ui_->pleLatitude->text().isEmpty();
  const bool longitudeGiven = !ui_->pleLongitude->text().isEmpty();
  // These calls must precede the reading of the fields below, as they turn a decimal comma into a
  // point; a comma left in place would look like the separator between the angles. An empty field
  // counts as invalid without being parsed.
  const bool latitudeValid = latitudeGiven && readAngleField(ui_->pleLatitude, 90.0);
  const bool longitudeValid = longitudeGiven && readAngleField(ui_->pleLongitude, 180.0);
  bool complete = false;
  if (latitudeGiven) {
    definition += ui_->pleLatitude->text();
    if (longitudeGiven) {
      definition += QLatin1Char(',') + ui_->pleLongitude->text();
      complete = latitudeValid && longitudeValid;
    }
  }
  if (complete) {
    setSelection(definition);
    setEntry(currentItem(), selection_.name, definition);
  }
  setSelectionValid(latitudeValid, ui_->pleLatitude);
  setSelectionValid(longitudeValid, ui_->pleLongitude);
  // Needed after the two calls above: with a bad latitude and a good longitude the second call
  // would leave OK enabled. This last one switches it off for every incomplete pair.
  if (!complete) {
    handler_->ensureENUItem();
    showDetails(QString());
    setSelectionValid(false, nullptr);
  }
  // Uses the definition built here and not selection_.name, which is empty by now if the input is
  // incomplete. A bare "ENU:" yields the general name of the system.
  ui_->plblName->setText(SRSHandler::displayName(definition));
}

// The counterpart of checkEnuChoice() for one field: level 19 gives "BINGMAPS:19", which is also
// stored in the tree entry. An unusable level leaves the bare prefix, which serves for the name
// label alone.
void Dlg_SRSSelection::checkBingMapsChoice() {
  QString definition = QStringLiteral("BINGMAPS:");
  const bool valid = readLevelField(ui_->pleLevel);
  if (valid) {
    definition += ui_->pleLevel->text();
    setSelection(definition);
    setEntry(currentItem(), selection_.name, definition);
  } else {
    handler_->ensureBingMapsItem();
    showDetails(QString());
  }
  ui_->plblName->setText(SRSHandler::displayName(definition));
  // Comes last, so that the position test sees the selection just set and a bad level ends with OK
  // disabled.
  setSelectionValid(valid, ui_->pleLevel);
}

// Describes the view's current row, not a row passed in, so the current index must be up to date;
// it already is when currentChanged is emitted. The deprecation note and the datum row start
// hidden and appear only where they apply.
void Dlg_SRSSelection::showDetails(const QString& link) {
  ui_->plblDeprecated->hide();
  ui_->pwDatumRow->hide();
  const QModelIndex index = ui_->ptvSRS->currentIndex();
  QStringList path;
  // Climbs from the row to the root and prepends, so the outermost category comes first:
  // "Projected systems / Universal Transverse Mercator (UTM) WGS84". The row's own name is not
  // part of the path.
  for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
    path.prepend(parent.siblingAtColumn(0).data().toString());
  ui_->plblCategory->setText(path.join(QStringLiteral(" / ")));
  if (const std::optional<int> code = SRSHandler::itemCode(index)) {
    const KVT::SRS_DB& db = KVT::SRS_DB::instance();
    // The datum is shown for projected systems; for other codes its row stays hidden.
    if (db.isProjected(*code)) {
      ui_->plblDatum->setText(QString::fromStdString(db.datumName(*code)));
      ui_->pwDatumRow->show();
    }
    if (db.isDeprecated(*code)) ui_->plblDeprecated->show();
  }
  if (link.isEmpty()) {
    ui_->plblLink->hide();
    return;
  }
  // Escaped because the address goes into rich text, once as the link target and once as the
  // visible text; arg() fills both places.
  const QString address = link.toHtmlEscaped();
  ui_->plblLink->setText(translated("Learn more about this spatial reference system on ") +
                         QStringLiteral("<a href=\"%1\"><span style=\"text-decoration: underline; "
                                        "color:#0000ff;\">%1</span></a>.")
                             .arg(address));
  ui_->plblLink->show();
}

// Counts the systems left in the tree by the filters, so it has to run after rows are hidden or
// shown.
void Dlg_SRSSelection::updateItemCount() {
  int count = 0;
  QTreeView* tree = ui_->ptvSRS;
  QStandardItem* newUserDefined = handler_->newUserDefinedItem();
  walk(handler_->model()->invisibleRootItem(), [&](QStandardItem* item) {
    const QModelIndex index = item->index();
    // isRowHidden() tells about the row itself and not about its ancestors. Skipping the children
    // of a hidden category keeps systems that cannot be seen out of the count.
    if (tree->isRowHidden(index.row(), index.parent())) return false;
    // The entry for defining a new system is selectable but is not a system.
    if (item->isSelectable() && item != newUserDefined) ++count;
    return true;
  });
  ui_->pgbSystems->setTitle(QStringLiteral("Spatial Reference Systems: %1 items").arg(count));
}

// Brings the tree to its resting state: the Cartesian, projected, web map and user-defined
// categories open, the geographic category and the projection families closed.
void Dlg_SRSSelection::applyDefaultExpansion() {
  QTreeView* tree = ui_->ptvSRS;
  // Sizing the first column lays out the whole catalogue expanded: done again only after the
  // model changed, the width kept meanwhile.
  if (firstColumnWidth_ < 0) {
    // Rows in collapsed branches are not laid out and would not count towards the width, so
    // everything is opened for the measurement.
    tree->expandAll();
    tree->resizeColumnToContents(0);
    firstColumnWidth_ = std::min(tree->columnWidth(0), kMaxFirstColumnWidth);
  }
  // Set on every call, so a width the user has dragged returns to the measured one, at most 420
  // pixels.
  tree->setColumnWidth(0, firstColumnWidth_);
  tree->collapseAll();
  for (QStandardItem* item : {handler_->cartesianItem(), handler_->webMapItem(),
                              handler_->projectedItem(), handler_->userDefinedItem()})
    if (item) tree->expand(item->index());
}

// Undoes all hiding. It should run before applyDefaultExpansion(), so that a new measurement of
// the column includes rows that a filter had hidden. Rows already visible are left alone to spare
// the view the work.
void Dlg_SRSSelection::showAllRows() {
  QTreeView* tree = ui_->ptvSRS;
  walk(handler_->model()->invisibleRootItem(), [tree](QStandardItem* item) {
    const QModelIndex index = item->index();
    if (tree->isRowHidden(index.row(), index.parent()))
      tree->setRowHidden(index.row(), index.parent(), false);
    return true;
  });
}

// Starts from a fully visible tree on each run, so earlier filters leave no trace. The text filter
// then judges the systems, the family filter the categories, and a system is visible when it
// passes both. Last, categories with nothing left to show are hidden and the rest opened.
void Dlg_SRSSelection::filterSRSView() {
  QTreeView* tree = ui_->ptvSRS;
  QStandardItem* root = handler_->model()->invisibleRootItem();
  auto setShown = [tree](QStandardItem* item, bool shown) {
    const QModelIndex index = item->index();
    // Equality here means that the row is in the wrong state: hidden although it should show, or
    // visible although it should not. Other rows are not touched.
    if (tree->isRowHidden(index.row(), index.parent()) == shown)
      tree->setRowHidden(index.row(), index.parent(), !shown);
  };
  auto isShown = [tree](QStandardItem* item) {
    const QModelIndex index = item->index();
    return !tree->isRowHidden(index.row(), index.parent());
  };

  showAllRows();
  applyDefaultExpansion();
  const QString filter = ui_->pleFilter->text();
  const QString sought = searchText(filter);
  if (!filter.isEmpty()) {
    // A system stays if its name or its value contains the text, in any letter case. "EPSG:32632"
    // is reduced to "32632" first. User-defined systems are matched by name alone, as valueText()
    // gives nothing for them.
    walk(root, [&](QStandardItem* item) {
      if (!item->isSelectable()) {
        setShown(item, true);
      } else {
        const QString value = valueText(item->data(SRSHandler::kItemDataRole));
        setShown(item, item->text().contains(sought, Qt::CaseInsensitive) ||
                           (!value.isEmpty() && value.contains(sought, Qt::CaseInsensitive)));
      }
      return true;
    });
  }
  const int familyRow = ui_->pcbFamily->currentIndex();
  if (familyRow > 0) {
    const QString family = ui_->pcbFamily->currentText();
    walk(root, [&](QStandardItem* item) {
      // Systems keep the state the text filter gave them, which is how the two filters combine.
      if (item->isSelectable()) return true;
      if (item->text() == family) {
        tree->expand(item->index());
        // The walk reaches parents first and has already hidden them as categories with another
        // name, so the way down to the chosen family is shown again. Returning false keeps the
        // walk from hiding categories inside it.
        for (QStandardItem* parent = item->parent(); parent; parent = parent->parent())
          setShown(parent, true);
        setShown(item, true);
        return false;
      }
      // Hidden, yet still walked into: the chosen family lies below a category that does not match
      // by itself.
      setShown(item, false);
      return true;
    });
  }
  // The text filter may have hidden this entry. Showing it again before the passes below also
  // keeps its category from being judged empty.
  if (QStandardItem* newUserDefined = handler_->newUserDefinedItem())
    setShown(newUserDefined, true);
  if (!filter.isEmpty() || familyRow > 0) {
    // A category is judged before its sub-categories: twice, so that one whose sub-categories
    // all went hidden goes too.
    for (int pass = 0; pass < 2; ++pass) {
      // Two passes are enough for two levels of categories. If nothing under the projected systems
      // matches, the first pass hides the families and the second finds none visible and hides the
      // parent; a deeper level would need another pass.
      walk(root, [&](QStandardItem* item) {
        if (item->isSelectable()) return false;
        bool anyShown = false;
        for (int row = 0; row < item->rowCount() && !anyShown; ++row)
          anyShown = isShown(item->child(row));
        // A category without any rows falls to the else branch as well, as does one whose rows are
        // all hidden.
        if (anyShown)
          tree->expand(item->index());
        else
          setShown(item, false);
        return true;
      });
    }
  } else {
    applyDefaultExpansion();
  }
  updateItemCount();
}

void Dlg_SRSSelection::resetFilters() {
  {
    // Without the blockers, clearing the text and resetting the family would each run the full
    // filter. The work is done once below instead.
    const QSignalBlocker filterBlocker(ui_->pleFilter);
    const QSignalBlocker familyBlocker(ui_->pcbFamily);
    ui_->pleFilter->clear();
    ui_->pcbFamily->setCurrentIndex(0);
  }
  showAllRows();
  applyDefaultExpansion();
  updateItemCount();
}

void Dlg_SRSSelection::ShowContextMenuSRSTreeView(const QPoint& position) {
  const QModelIndex index = ui_->ptvSRS->indexAt(position);
  if (!index.isValid()) return;
  // The actions work on the current entry: the entry clicked becomes current first, so that
  // they never act on another system than the one the menu was opened on.
  if (ui_->ptvSRS->currentIndex().siblingAtColumn(0) != index.siblingAtColumn(0))
    ui_->ptvSRS->setCurrentIndex(index);
  QMenu menu(ui_->ptvSRS);
  fillContextMenu(menu, index);
  // A category row adds no actions, and then no menu opens. The position is relative to the
  // viewport, as indexAt() expects, so it is mapped from there.
  if (!menu.actions().isEmpty()) menu.exec(ui_->ptvSRS->viewport()->mapToGlobal(position));
}

// Decides from the first column what the row allows: export for catalogue and user-defined
// systems, deletion for user-defined ones unless the dialog is read-only. Special entries get
// neither.
void Dlg_SRSSelection::fillContextMenu(QMenu& menu, const QModelIndex& index) {
  const QModelIndex first = index.siblingAtColumn(0);
  const QVariant value = first.data(SRSHandler::kItemDataRole);
  // The entry for a new system also holds a definition value, so it is recognised by its text and
  // left out.
  const bool userDefined =
      isSRSDefinition(value) && first.data().toString() != handler_->newUserDefinedText();
  const QString text = valueText(value);
  const bool catalogued = !text.isEmpty() && text != QLatin1String("ECEF") &&
                          !text.startsWith(QLatin1String("ENU")) &&
                          !text.startsWith(QLatin1String("BINGMAPS"));
  if (((first.flags() & Qt::ItemIsSelectable) && userDefined) || catalogued)
    menu.addAction(QIcon(":/UiComponents/export.png"), translated("Export..."), this,
                   &Dlg_SRSSelection::exportDefinition);
  if (!readOnly_ && userDefined) {
    QAction* remove = menu.addAction(QIcon(":/UiComponents/delete10.png"), translated("Delete"),
                                     this, &Dlg_SRSSelection::deleteUserDefinedSRS);
    // The system the dialog was opened with cannot be deleted while it is in use; the action stays
    // visible but disabled.
    remove->setEnabled(qvariant_cast<SRSDefinition>(value).definition !=
                       handler_->dialogSRS().definition);
  }
}

// Converts the current system to WKT first and asks for a path afterwards, so a system that cannot
// be converted fails before the user has picked a file.
void Dlg_SRSSelection::exportDefinition() {
  QStandardItem* item = currentItem();
  if (!item) return;
  const QModelIndex index = item->index();
  const QVariant value = item->data(SRSHandler::kItemDataRole);
  QString definition;
  if (const std::optional<int> code = SRSHandler::itemCode(index))
    definition = QStringLiteral("EPSG:%1").arg(*code);
  else if (isSRSDefinition(value))
    definition = qvariant_cast<SRSDefinition>(value).definition;
  KVT::SRS_DB& db = KVT::SRS_DB::instance();
  // The conversion may fail for a stored definition, and the message box below reports that. The
  // restoring call must be reached on every path, so no return may be placed between the two.
  db.silenceErrorOutput();
  const QString wkt =
      QString::fromStdString(KVT::prettyWktFromDefinition(definition.toStdString()));
  db.restoreErrorOutput();
  if (wkt.isEmpty()) {
    QMessageBox::warning(this, translated("Error"), translated("Failed to convert to WKT."),
                         QMessageBox::Ok);
    return;
  }
  // System names can hold characters that mean something in a path, such as the slash in "WGS 84 /
  // UTM zone 32N", so the name is sanitised before it is joined to the directory.
  const QString proposed =
      QDir(fileDirectory_).filePath(sanitizeFileName(item->text(), QLatin1Char('_')));
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Export a Spatial Reference System"), proposed,
      QStringLiteral("Projection File (*.prj);;All Files (*)"));
  if (path.isEmpty()) return;
  // Written beside and renamed over: a failed write leaves the old file whole.
  QSaveFile file(path);
  const QByteArray bytes = wkt.toUtf8();
  // A short write counts as a failure too. Until commit() succeeds, the data is in a temporary
  // file, which QSaveFile discards when it is destroyed.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(bytes) != bytes.size() ||
      !file.commit()) {
    QMessageBox::warning(this, translated("Error"),
                         translated("Could not write file '%1'").arg(QFileInfo(path).fileName()),
                         QMessageBox::Ok);
  }
}

// Built at the first use and kept; being a child of this dialog, the editor is deleted with it.
void Dlg_SRSSelection::ensureUserDefinedEditor() {
  if (userDefinedDialog_) return;
  userDefinedDialog_ = new QDialog(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  userDefinedForm_ = std::make_unique<Ui::dlg_UserDefinedSRSDefinition>();
  userDefinedForm_->setupUi(userDefinedDialog_);
  connect(userDefinedForm_->ppbLoadSRSFile, &QPushButton::pressed, this,
          &Dlg_SRSSelection::chooseUserDefinedFileDefinition);
  connect(userDefinedForm_->pleAliasUserDefinedSRS, &QLineEdit::textEdited, this,
          &Dlg_SRSSelection::checkUserDefinedSRSDefinitionchoice);
  // QTextEdit has no signal for user edits alone, so this check also runs when the program sets
  // the text. The name field above uses textEdited and does not.
  connect(userDefinedForm_->pteEditUserDefinedSRSDefinition, &QTextEdit::textChanged, this,
          &Dlg_SRSSelection::checkUserDefinedSRSDefinitionchoice);
}

// Edits the stored system shown in the panel or defines a new one, told apart by the name label.
// The old name and definition are read before anything changes, because the handler needs the old
// pair to find the system to replace.
void Dlg_SRSSelection::editUserDefinedSRS() {
  ensureUserDefinedEditor();
  const QString oldName = ui_->plblName->text();
  const QString oldDefinition = ui_->pteDefinition->toPlainText();
  const bool existing = !oldName.isEmpty() && oldName != kNewUserDefinedName;
  QLineEdit* name = userDefinedForm_->pleAliasUserDefinedSRS;
  QTextEdit* definition = userDefinedForm_->pteEditUserDefinedSRSDefinition;
  if (existing) {
    name->setText(oldName);
    definition->setPlainText(oldDefinition);
  } else {
    name->clear();
    definition->clear();
  }
  // Sets the editor's OK button for the texts just filled in; setText() on the name field triggers
  // no check of its own.
  checkUserDefinedSRSDefinitionchoice();
  if (userDefinedDialog_->exec() != QDialog::Accepted) return;

  // An active filter could hide the row that is about to be changed or added.
  resetFilters();
  selection_ = SRSDefinition(name->text(), definition->toPlainText());
  ui_->plblName->setText(selection_.name);
  ui_->pteDefinition->setPlainText(selection_.definition);
  // A copy, because the handler calls below can change the tree's current row, and
  // selectionSRSChanged() would then overwrite selection_. It is put back before the final
  // validity check.
  const SRSDefinition accepted = selection_;
  if (existing) {
    // The row is updated first, then the stored list, where the old pair identifies the entry.
    handler_->setUserDefinedItem(currentItem(), accepted.name, accepted.definition);
    handler_->replaceUserDefinedSRS(SRSDefinition(oldName, oldDefinition), accepted);
  } else {
    // A new system needs both steps: a row in the tree that becomes current and an entry in the
    // stored list. The count changes only in this case.
    handler_->selectOrAddItem(accepted.name, handler_->userDefinedItem(),
                              QVariant::fromValue(accepted));
    handler_->addUserDefinedSRS(accepted);
    updateItemCount();
  }
  selection_ = accepted;
  ui_->plblDefinitionWarning->hide();
  setSelectionValid(true, ui_->pteDefinition);
}

void Dlg_SRSSelection::checkUserDefinedSRSDefinitionchoice() {
  const QString name = userDefinedForm_->pleAliasUserDefinedSRS->text();
  const QString definition = userDefinedForm_->pteEditUserDefinedSRSDefinition->toPlainText();
  // Both parts are required: a name, and a definition the handler can read.
  bool valid = !name.isEmpty() && SRSHandler::isReadableDefinition(definition);
  // Another user-defined system's name is taken; the edited system keeps its own.
  const QStandardItem* current = currentItem();
  // For a new system the current row is the entry that offers to define one, so its text protects
  // no stored name and every existing name is refused.
  const QString currentText = current ? current->text() : QString();
  for (const SRSDefinition& srs : handler_->userDefinedSRS())
    if (valid && name != currentText && name == srs.name) valid = false;
  userDefinedForm_->pdbbButtonBox->button(QDialogButtonBox::Ok)->setEnabled(valid);
}

void Dlg_SRSSelection::chooseUserDefinedFileDefinition() {
  const QString path = QFileDialog::getOpenFileName(
      userDefinedDialog_, translated("Choose projection file"), fileDirectory_,
      translated("Projection files (*.prj *.wkt);;All files (*)"));
  if (path.isEmpty()) return;
  QString error;
  const QString text = readProjectionFile(path, error);
  // Tests the error and not the text, since an empty file is read without an error.
  if (!error.isEmpty()) {
    QMessageBox::information(this, translated("Error with choosen file."), error, QMessageBox::Ok);
    return;
  }
  KVT::SRS_DB& db = KVT::SRS_DB::instance();
  db.silenceErrorOutput();
  // The name is taken from the definition itself if it has one; otherwise the file name up to its
  // first dot is used, so "site.local.prj" gives "site".
  const QString name = QString::fromStdString(KVT::srsNameFromDefinition(text.toStdString()));
  db.restoreErrorOutput();
  userDefinedForm_->pleAliasUserDefinedSRS->setText(name.isEmpty() ? QFileInfo(path).baseName()
                                                                   : name);
  // The definition is set after the name on purpose: setting the name triggers no check, while
  // this line does, and the check then sees both new values.
  userDefinedForm_->pteEditUserDefinedSRSDefinition->setPlainText(text);
}

void Dlg_SRSSelection::deleteUserDefinedSRS() {
  QStandardItem* item = currentItem();
  if (!item) return;
  // The value is copied out before the removal, because the handler updates the tree's rows and
  // the item may no longer exist afterwards.
  const QVariant value = item->data(SRSHandler::kItemDataRole);
  const SRSDefinition srs =
      isSRSDefinition(value) ? qvariant_cast<SRSDefinition>(value) : SRSDefinition();
  handler_->removeUserDefinedSRS(srs);
  updateItemCount();
}

// Builds the list of vertical systems once and keeps it for later openings, since filling it can
// be slow.
void Dlg_SRSSelection::ensureVerticalDatumDialog() {
  if (verticalDatumDialog_) return;
  verticalDatumDialog_ = new QDialog(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  verticalDatumForm_ = std::make_unique<Ui::dlg_VerticalDatumSelection>();
  verticalDatumForm_->setupUi(verticalDatumDialog_);
  verticalDatumModel_ = new QStandardItemModel(0, 2, this);
  verticalDatumModel_->setHorizontalHeaderLabels(
      {translated("Vertical datum"), translated("Definition")});
  // The catalogue lists the vertical systems whose grids PROJ has; the first listing in a while
  // asks GDAL about each (seconds).
  WaitCursor wait;
  for (const auto& [code, name] : KVT::SRS_DB::instance().vertical()) {
    QList<QStandardItem*> row{new QStandardItem(QString::fromStdString(name)),
                              new QStandardItem(QStringLiteral("EPSG:%1").arg(code))};
    for (QStandardItem* item : row) {
      // The code is stored in both columns, so editVerticalDatum() can read it from the current
      // index whichever column was clicked. The flags leave out editing.
      item->setData(code, SRSHandler::kItemDataRole);
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    verticalDatumModel_->appendRow(row);
  }
  QTreeView* list = verticalDatumForm_->ptvDatumVertical;
  list->setModel(verticalDatumModel_);
  list->sortByColumn(0, Qt::AscendingOrder);
  list->resizeColumnToContents(0);
  // Connected after setModel(), which creates the selection model used here.
  connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &Dlg_SRSSelection::checkVerticalDatumChoice);
  connect(verticalDatumForm_->pleFilter, &QLineEdit::textChanged, this,
          &Dlg_SRSSelection::filterVerticalDatum);
  connect(verticalDatumForm_->ppbClearFilter, &QPushButton::pressed, this,
          &Dlg_SRSSelection::resetVerticalFilter);
}

// Combines the current catalogue system with a vertical one. Rows without a code, such as special
// or user-defined entries, are left alone.
void Dlg_SRSSelection::editVerticalDatum() {
  QStandardItem* item = currentItem();
  if (!item) return;
  const std::optional<int> horizontal = SRSHandler::itemCode(item->index());
  if (!horizontal) return;
  ensureVerticalDatumDialog();
  QTreeView* list = verticalDatumForm_->ptvDatumVertical;
  // The dialog is reused, so the choice of the previous opening is cleared and OK stays off until
  // a row is picked.
  verticalDatumForm_->pdbbButtonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
  list->selectionModel()->clearCurrentIndex();
  list->selectionModel()->clearSelection();
  if (verticalDatumDialog_->exec() != QDialog::Accepted) return;
  const QModelIndex current = list->currentIndex();
  if (!current.isValid()) return;
  const int vertical = current.data(SRSHandler::kItemDataRole).toInt();
  // Joins both names with their codes for display, while the definition stays short: 32632 and
  // 5773 give "EPSG:32632+5773".
  const QString name = QStringLiteral("%1 (EPSG:%2) + %3 (EPSG:%4)")
                           .arg(item->text())
                           .arg(*horizontal)
                           .arg(current.siblingAtColumn(0).data().toString())
                           .arg(vertical);
  selection_ = SRSDefinition(name, QStringLiteral("EPSG:%1+%2").arg(*horizontal).arg(vertical));
  // Copied because selecting the new row can rewrite selection_ while the handler still needs the
  // value.
  const SRSDefinition compound = selection_;
  handler_->selectOrAddItem(compound.name, handler_->userDefinedItem(),
                            QVariant::fromValue(compound));
  handler_->addUserDefinedSRS(compound);
  updateItemCount();
}

// Clearing the list's current row arrives here with an invalid index and turns OK off.
void Dlg_SRSSelection::checkVerticalDatumChoice(const QModelIndex& current, const QModelIndex&) {
  verticalDatumForm_->pdbbButtonBox->button(QDialogButtonBox::Ok)->setEnabled(current.isValid());
}

// The list is flat, so rows are hidden directly under the root. A row stays if its name or the
// digits of its code contain the text, with an "EPSG:" prefix dropped first; empty text shows
// everything.
void Dlg_SRSSelection::filterVerticalDatum(const QString& text) {
  const QString sought = searchText(text);
  QTreeView* list = verticalDatumForm_->ptvDatumVertical;
  for (int row = 0; row < verticalDatumModel_->rowCount(); ++row) {
    const QStandardItem* item = verticalDatumModel_->item(row, 0);
    const bool shown = text.isEmpty() || item->text().contains(sought, Qt::CaseInsensitive) ||
                       QString::number(item->data(SRSHandler::kItemDataRole).toInt())
                           .contains(sought, Qt::CaseInsensitive);
    list->setRowHidden(row, QModelIndex(), !shown);
  }
}

// Clearing the field emits textChanged, and filterVerticalDatum() then shows all rows again.
void Dlg_SRSSelection::resetVerticalFilter() { verticalDatumForm_->pleFilter->clear(); }

}  // namespace lvx::master
