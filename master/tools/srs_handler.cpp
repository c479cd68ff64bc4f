/*
 * One lazily created object holds the recent and user-defined systems, and a tree model of all
 * systems that is built only when something asks for it. The two lists are loaded in the
 * constructor and written back whenever they change; the catalogue is read in buildModel(), which
 * ensureModel() runs once per handler. Each selectable row carries its value under kItemDataRole,
 * and searching, selecting and recognising codes all work on that value. selectSRS() attaches the
 * dialog for the length of its modal run, and the methods that select or sort act on it only while
 * it is attached.
 */
#include "master/tools/srs_handler.h"

#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QSettings>

#include "geodesy/srs.h"
#include "geodesy/srs_db.h"
#include "geodesy/srs_transformation.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/wait_cursor.h"
#include "master/tools/srs_handler_internal.h"
#include "master/tools/srs_selection_dialog.h"

namespace lvx::master {
namespace {

QString translated(const char* text) { return QCoreApplication::translate("SRSHandler", text); }

const QString kRecentKey = QStringLiteral("Shared/RecentSRS");
const QString kUserDefinedKey = QStringLiteral("Shared/UserDefinedSRS");

// The function-local static postpones creation to the first call and owns the handler. A pointer
// from instance() dangles once the storage is reset.
std::unique_ptr<SRSHandler>& storage() {
  static std::unique_ptr<SRSHandler> handler;
  return handler;
}

QList<QStandardItem*> makeCategoryRow(const QString& text, const QString& icon) {
  auto* first = new QStandardItem(QIcon(icon), text);
  QFont bold = first->font();
  bold.setWeight(75);
  first->setFont(bold);
  // Both cells lose the selectable flag, or a click in the second column would still select the
  // heading.
  first->setFlags(first->flags() & ~Qt::ItemIsSelectable);
  auto* second = new QStandardItem();
  second->setFlags(second->flags() & ~Qt::ItemIsSelectable);
  return {first, second};
}

QList<QStandardItem*> makeCodeRow(int code, const std::string& name) {
  QList<QStandardItem*> row{new QStandardItem(QString::fromStdString(name)),
                            new QStandardItem(QStringLiteral("EPSG:%1").arg(code))};
  for (QStandardItem* item : row) {
    item->setData(code, SRSHandler::kItemDataRole);
    // Assigning the flags outright also drops the editable and drag-and-drop flags that a
    // QStandardItem has by default. Both cells hold the code as an int, so an index in either
    // column satisfies itemCode().
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  }
  return row;
}

QList<QStandardItem*> makeValueRow(const QString& text, const QVariant& value) {
  QList<QStandardItem*> row{new QStandardItem(text), new QStandardItem(QStringLiteral(" "))};
  for (QStandardItem* item : row) item->setData(value, SRSHandler::kItemDataRole);
  return row;
}

// Label rows get no value, so findItem() never returns one but still descends into its children.
QList<QStandardItem*> makeLabelRow(const QString& text) {
  QList<QStandardItem*> row{new QStandardItem(text), new QStandardItem(QStringLiteral(" "))};
  for (QStandardItem* item : row) item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
  return row;
}

QList<SRSDefinition> readList(const QSettings& settings, const QString& key) {
  const QVariant value = settings.value(key);
  // A missing key gives an invalid variant, and a value of another type is not converted; both are
  // read as an empty list.
  if (value.userType() != SRSDefinition::listMetaTypeId()) return {};
  return value.value<QList<SRSDefinition>>();
}

void writeList(const QString& key, const QList<SRSDefinition>& list) {
  QSettings settings = desktopSettings();
  // The whole list is stored as one value and synced at once, so a handler created right
  // afterwards reads the new state.
  settings.setValue(key, QVariant::fromValue(list));
  settings.sync();
}

bool isSRSDefinition(const QVariant& value) {
  return value.userType() == SRSDefinition::metaTypeId();
}

// The catalogue, built when a coordinate system tool first needs it and never while the window
// is made (the handler is): the first time per PROJ database and tables it asks GDAL for every
// code, which takes long.
KVT::SRS_DB& catalogue() {
  // The flag outlives the handler: after a reset, a new handler builds its model again, but the
  // catalogue is not read a second time.
  static bool built = false;
  if (built) return KVT::SRS_DB::instance();
  WaitCursor wait;
  KVT::SRS_DB& db = KVT::SRS_DB::instance();
  built = true;
  return db;
}

}  // namespace

SRSHandler* SRSHandler::instance() {
  auto& handler = storage();
  // The storage stays empty until the constructor has returned, so nothing called from the
  // constructor may use instance() or displayName(): that would begin a second handler.
  if (!handler) handler.reset(new SRSHandler());
  return handler.get();
}

void resetSRSHandlerForTesting() { storage().reset(); }

SRSHandler::SRSHandler() : newUserDefinedText_(translated("Define new user defined system...")) {
  // The returned id is not needed. The call comes before loadLists() because QSettings can restore
  // a custom type only once Qt knows it.
  SRSDefinition::metaTypeId();
  model_.setColumnCount(2);
  model_.setHorizontalHeaderLabels({translated("Name"), translated("Definition")});
  loadLists();
}

SRSHandler::~SRSHandler() = default;

const QRegularExpression& SRSHandler::epsgPattern() {
  static const QRegularExpression pattern(QStringLiteral("^(EPSG|epsg):\\d+$"));
  return pattern;
}

void SRSHandler::ensureModel() const {
  // The cast is sound because instance() creates the only handler as a non-const object. It lets
  // the const accessors build the tree on demand.
  if (!modelBuilt_) const_cast<SRSHandler*>(this)->buildModel();
}

void SRSHandler::buildModel() {
  WaitCursor wait;
  // Set before the work starts, so an ensureModel() reached during the build would not start
  // another one.
  modelBuilt_ = true;
  const KVT::SRS_DB& db = catalogue();
  QStandardItem* root = model_.invisibleRootItem();

  QList<QStandardItem*> row =
      makeCategoryRow(translated("Geographic systems"), ":/UiComponents/earth.png");
  geographic_ = row.front();
  root->appendRow(row);
  for (const auto& [code, name] : db.geographic) geographic_->appendRow(makeCodeRow(code, name));

  row = makeCategoryRow(translated("Projected systems"), ":/UiComponents/grid.png");
  projected_ = row.front();
  root->appendRow(row);
  // Family rows in index order; the systems go under the row of their family's name.
  std::map<std::string, QStandardItem*> families;
  // The family rows must exist before the systems are placed, as each system is attached through
  // this map. emplace() keeps the first row if a name occurs twice.
  for (const auto& [index, name] : db.familyNames) {
    QList<QStandardItem*> family = makeLabelRow(QString::fromStdString(name));
    families.emplace(name, family.front());
    projected_->appendRow(family);
  }
  for (const auto& [code, name] : db.projected) {
    std::string family;
    db.projectionFamily(code, family);
    // The name alone decides: a system whose family has no row here gets no entry in the tree, and
    // findItem() will not find it.
    const auto it = families.find(family);
    if (it != families.end()) it->second->appendRow(makeCodeRow(code, name));
  }
  row = makeLabelRow(translated("Web map projections"));
  webMap_ = row.front();
  // This row hangs under the projected systems, so a search that starts at projected_ covers it as
  // well.
  projected_->appendRow(row);

  row = makeCategoryRow(translated("Cartesian systems"), ":/UiComponents/axis.png");
  cartesian_ = row.front();
  root->appendRow(row);
  cartesian_->appendRow(makeValueRow(QString::fromStdString(KVT::builtinSRSDescription("ECEF")),
                                     QStringLiteral("ECEF")));

  row = makeCategoryRow(translated("User defined systems"), ":/UiComponents/user.png");
  userDefinedCategory_ = row.front();
  root->appendRow(row);
}

void SRSHandler::loadLists() {
  const QSettings settings = desktopSettings();
  recent_ = readList(settings, kRecentKey);
  userDefined_ = readList(settings, kUserDefinedKey);
}

void SRSHandler::saveRecentSRS() const { writeList(kRecentKey, recent_); }

void SRSHandler::saveUserDefinedSRS() const { writeList(kUserDefinedKey, userDefined_); }

QString SRSHandler::displayName(const QString& definition) {
  // The user's own names win over the built-in description, and the earliest entry wins if several
  // share a definition.
  for (const SRSDefinition& srs : instance()->userDefined_)
    if (srs.definition == definition) return srs.name;
  return QString::fromStdString(KVT::builtinSRSDescription(definition.toStdString()));
}

void SRSHandler::addRecentSRS(const SRSDefinition& srs) {
  // Removing before prepending moves a known system to the front instead of listing it twice. With
  // ten entries, a new one pushes out the tenth, while repeating one of the ten drops nothing. The
  // signal comes last, so a listener that calls recentSRS() gets the finished list.
  recent_.removeAll(srs);
  recent_.prepend(srs);
  while (recent_.size() > kMaxRecent) recent_.removeLast();
  saveRecentSRS();
  emit recentSRSChanged();
}

void SRSHandler::addUserDefinedSRS(SRSDefinition srs) {
  if (srs.name.isEmpty()) srs.name = displayName(srs.definition);
  userDefined_.removeAll(srs);
  userDefined_.append(srs);
  saveUserDefinedSRS();
}

void SRSHandler::replaceUserDefinedSRS(const SRSDefinition& oldSRS, const SRSDefinition& newSRS) {
  userDefined_.removeAll(oldSRS);
  userDefined_.append(newSRS);
  saveUserDefinedSRS();
  // The index is taken before the removal so that the new system inherits the place: an old entry
  // at index 2 of four leaves three, and inserting at 2 restores the order. In the user-defined
  // list, by contrast, the replacement goes to the end.
  const int index = recent_.indexOf(oldSRS);
  if (index < 0) return;
  recent_.removeAll(oldSRS);
  recent_.insert(index, newSRS);
  saveRecentSRS();
}

void SRSHandler::removeUserDefinedSRS(const SRSDefinition& srs) {
  ensureModel();
  // The entry has to leave the list before the rows are rebuilt, because they are made from that
  // list.
  userDefined_.removeAll(srs);
  rebuildUserDefinedItems();
  saveUserDefinedSRS();
  if (recent_.removeAll(srs) > 0) {
    saveRecentSRS();
    emit recentSRSChanged();
  }
  if (dialog_) dialog_->clearSelection();
}

bool SRSHandler::isNewValidSRS(const SRSDefinition& srs) const {
  // The tree holds codes as ints, so the five characters of the prefix are cut off: "EPSG:4326"
  // becomes "4326", which findItem() can convert to 4326. Other definitions are sought as they
  // are.
  const QVariant sought = epsgPattern().match(srs.definition).hasMatch()
                              ? QVariant(srs.definition.mid(5))
                              : QVariant(srs.definition);
  // Without the model both start items would be null, findItem() would return null for them, and a
  // catalogue code would pass as new.
  ensureModel();
  if (findItem(sought, geographic_) || findItem(sought, projected_)) return false;
  if (isSpecialSRS(srs)) return false;
  return KVT::SRS::isValidDefinition(srs.definition.toStdString());
}

bool SRSHandler::isSpecialSRS(const SRSDefinition& srs) {
  const std::string definition = srs.definition.toStdString();
  // ECEF is recognised by both spellings here because the caller searches only the geographic and
  // projected branches.
  if (definition == "ECEF" || definition == "EPSG:4978") return true;
  double latitude = 0, longitude = 0;
  int level = 0;
  return KVT::parseENUDefinition(definition, latitude, longitude) ||
         (definition.rfind("BINGMAPS:", 0) == 0 && KVT::parseBingMapsDefinition(definition, level));
}

void SRSHandler::setReferencePosition(std::optional<double> latitude,
                                      std::optional<double> longitude) {
  // Nothing is saved or signalled; the position takes effect the next time
  // isUsableAtReferencePosition() is asked.
  referenceLatitude_ = latitude;
  referenceLongitude_ = longitude;
}

bool SRSHandler::isReadableDefinition(const QString& definition) {
  KVT::SRS_DB::silenceErrorOutput();
  const bool readable = KVT::SRS::isValidDefinition(definition.toStdString());
  KVT::SRS_DB::restoreErrorOutput();
  return readable;
}

bool SRSHandler::isUsableAtReferencePosition(const QString& definition) const {
  // One coordinate alone counts as no position, and then every definition passes, even an
  // unreadable one; isReadableDefinition() is the separate test for that.
  if (!referenceLatitude_ || !referenceLongitude_) return true;
  KVT::SRS_DB::silenceErrorOutput();
  const KVT::SRS target(definition.toStdString());
  KVT::SRSTransformation transformation;
  transformation.set(KVT::wgs84SRS(), target);
  const bool usable =
      transformation.transform(KVT::Vec3{*referenceLongitude_, *referenceLatitude_, 0}).has_value();
  KVT::SRS_DB::restoreErrorOutput();
  return usable;
}

std::optional<int> SRSHandler::itemCode(const QModelIndex& index) {
  const QVariant value = index.data(kItemDataRole);
  // The type is checked first because toInt() would turn a text such as "ECEF" into 0, which would
  // look like a code.
  if (value.userType() != QMetaType::Int) return std::nullopt;
  return value.toInt();
}

QStandardItem* SRSHandler::findItem(const QVariant& value, QStandardItem* start) const {
  if (!start) return nullptr;
  const QVariant data = start->data(kItemDataRole);
  if (data.isValid()) {
    // Qt compares user types byte-wise: SRSDefinition values are compared as values.
    if (isSRSDefinition(data) || isSRSDefinition(value)) {
      if (isSRSDefinition(data) && isSRSDefinition(value)) {
        const auto a = qvariant_cast<SRSDefinition>(data);
        const auto b = qvariant_cast<SRSDefinition>(value);
        if (a.name == b.name && a.definition == b.definition) return start;
      }
    } else {
      QVariant converted = value;
      // The sought value is converted to the type of the item, so the text "32632" matches the int
      // 32632, while "ECEF" fails to convert to an int and matches no code.
      if (converted.convert(data.userType()) && converted == data) return start;
    }
  }
  for (int row = 0; row < start->rowCount(); ++row)
    if (QStandardItem* found = findItem(value, start->child(row))) return found;
  return nullptr;
}

void SRSHandler::selectInDialog(QStandardItem* item) const {
  if (dialog_) dialog_->selectItem(item);
}

void SRSHandler::selectOrAddItem(const QString& definition, QStandardItem* parent,
                                 const QVariant& value) {
  QStandardItem* found = nullptr;
  for (int row = 0; parent && row < parent->rowCount() && !found; ++row)
    if (findItem(value, parent->child(row)) == parent->child(row)) found = parent->child(row);
  // With no match this passes null to the dialog first; the new item is selected only after it has
  // joined the model.
  selectInDialog(found);
  if (found || !parent) return;
  auto* item = new QStandardItem(displayName(definition));
  item->setData(value, kItemDataRole);
  parent->appendRow(item);
  selectInDialog(item);
}

void SRSHandler::setUserDefinedItem(QStandardItem* item, const QString& name,
                                    const QString& definition) {
  if (!item) return;
  item->setText(name);
  // Every cell of the row holds the system: a click on any of them gives the edited one.
  const QVariant value = QVariant::fromValue(SRSDefinition(name, definition));
  item->setData(value, kItemDataRole);
  if (QStandardItem* parent = item->parent())
    for (int column = 1; column < parent->columnCount(); ++column)
      if (QStandardItem* cell = parent->child(item->row(), column))
        cell->setData(value, kItemDataRole);
  selectInDialog(item);
}

void SRSHandler::ensureENUItem() {
  ensureModel();
  // The row is created once and then reused, but its text and both values are reset on each call,
  // so every dialog starts with the unedited entry.
  if (!enu_) {
    QList<QStandardItem*> row = makeValueRow(QString(), QString());
    enu_ = row.front();
    enu_->setIcon(QIcon(":/UiComponents/editable10.png"));
    cartesian_->appendRow(row);
  }
  enu_->setText(displayName(QStringLiteral("ENU:")));
  enu_->setData(QStringLiteral("ENU:NEW"), kItemDataRole);
  enu_->parent()->child(enu_->row(), 1)->setData(QStringLiteral("ENU:NEW"), kItemDataRole);
}

void SRSHandler::ensureBingMapsItem() {
  ensureModel();
  if (!bingMaps_) {
    QList<QStandardItem*> row = makeValueRow(QString(), QString());
    bingMaps_ = row.front();
    bingMaps_->setIcon(QIcon(":/UiComponents/editable10.png"));
    webMap_->appendRow(row);
  }
  bingMaps_->setText(translated("Bing Maps system"));
  bingMaps_->setData(QStringLiteral("BINGMAPS:NEW"), kItemDataRole);
  bingMaps_->parent()
      ->child(bingMaps_->row(), 1)
      ->setData(QStringLiteral("BINGMAPS:NEW"), kItemDataRole);
}

void SRSHandler::rebuildUserDefinedItems() {
  ensureModel();
  // Removing the rows deletes their items, including the one newUserDefined_ points to, so the
  // pointer is cleared at once.
  userDefinedCategory_->removeRows(0, userDefinedCategory_->rowCount());
  newUserDefined_ = nullptr;
  for (const SRSDefinition& srs : userDefined_)
    userDefinedCategory_->appendRow(makeValueRow(srs.name, QVariant::fromValue(srs)));
  if (dialog_) dialog_->sortTree();
  newUserDefined_ = new QStandardItem(QIcon(":/UiComponents/editable10.png"), newUserDefinedText_);
  newUserDefined_->setData(QVariant::fromValue(SRSDefinition()), kItemDataRole);
  // Inserted after the sort, so the entry for a new system stays at the top whatever the others
  // are called.
  userDefinedCategory_->insertRow(0, newUserDefined_);
}

int SRSHandler::selectSRS(QWidget* parent, SRSDefinition& srs, bool readOnly) {
  Dlg_SRSSelection dialog(parent, readOnly, this);
  // Attached before the rows are prepared, so that the rebuild can sort the dialog's tree. The
  // dialog lives on the stack, so the pointer must be cleared before this function returns.
  dialog_ = &dialog;
  dialogSRS_ = srs;
  ensureENUItem();
  ensureBingMapsItem();
  rebuildUserDefinedItems();
  dialog.prepare(srs);
  const int result = dialog.exec();
  dialog_ = nullptr;
  dialogSRS_ = SRSDefinition();
  // A cancelled dialog returns before the assignment, which leaves the caller's system as it was.
  // Accepting does not touch the recent list here.
  if (result != QDialog::Accepted) return 0;
  srs = dialog.selection();
  return 1;
}

}  // namespace lvx::master
