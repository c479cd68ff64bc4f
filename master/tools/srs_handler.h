#pragma once

// The desktop program's one keeper of the spatial reference systems offered to the user: the
// recent and user-defined systems, kept in the shared settings ("Shared/RecentSRS",
// "Shared/UserDefinedSRS") and written at every change, and the two-column model of every system
// that the selection dialog shows. Created on first use, on the GUI thread only.

#include <QObject>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

#include "master/toolkit/srs_definition.h"

class QWidget;

namespace lvx::master {

class Dlg_SRSSelection;

class SRSHandler : public QObject {
  Q_OBJECT

 public:
  // The data role of every model item's value: an EPSG code (int), "ECEF", "ENU:...",
  // "BINGMAPS:..." or an SRSDefinition.
  static constexpr int kItemDataRole = Qt::UserRole + 1;
  // At most this many recent systems are kept.
  static constexpr int kMaxRecent = 10;

  static SRSHandler* instance();
  ~SRSHandler() override;

  // The name of the first user-defined system with this definition, else its built-in
  // description.
  static QString displayName(const QString& definition);

  void addRecentSRS(const SRSDefinition& srs);
  // An empty name takes displayName() of the definition. The entry moves to the end.
  void addUserDefinedSRS(SRSDefinition srs);
  void replaceUserDefinedSRS(const SRSDefinition& oldSRS, const SRSDefinition& newSRS);
  void removeUserDefinedSRS(const SRSDefinition& srs);

  // False for catalogue codes, ECEF, ENU frames, Bing Maps levels and unreadable definitions.
  bool isNewValidSRS(const SRSDefinition& srs) const;
  static bool isSpecialSRS(const SRSDefinition& srs);

  // Whether the definition reads as a system; what the reader prints meanwhile is not shown.
  static bool isReadableDefinition(const QString& definition);

  // Degrees, WGS 84; an absent value clears that coordinate. Process-wide.
  void setReferencePosition(std::optional<double> latitude, std::optional<double> longitude);
  // Whether a WGS 84 point at the reference position transforms into the system; true without a
  // reference position.
  bool isUsableAtReferencePosition(const QString& definition) const;

  // The folder of the open project: where the selection dialog's file dialogs start.
  void setProjectDirectory(const QString& directory) { projectDirectory_ = directory; }
  const QString& projectDirectory() const { return projectDirectory_; }

  const QList<SRSDefinition>& recentSRS() const { return recent_; }
  const QList<SRSDefinition>& userDefinedSRS() const { return userDefined_; }

  // Opens the selection dialog over `parent`; 1 when the user accepted a system, which is then in
  // `srs`, else 0 with `srs` untouched.
  int selectSRS(QWidget* parent, SRSDefinition& srs, bool readOnly);

  // The model and its fixed items, for the selection dialog; the model is built over the whole
  // catalogue on the first of these calls.
  QStandardItemModel* model() {
    ensureModel();
    return &model_;
  }
  QStandardItem* geographicItem() const { return ensureModel(), geographic_; }
  QStandardItem* projectedItem() const { return ensureModel(), projected_; }
  QStandardItem* webMapItem() const { return ensureModel(), webMap_; }
  QStandardItem* cartesianItem() const { return ensureModel(), cartesian_; }
  QStandardItem* userDefinedItem() const { return ensureModel(), userDefinedCategory_; }
  QStandardItem* enuItem() const { return ensureModel(), enu_; }
  QStandardItem* bingMapsItem() const { return ensureModel(), bingMaps_; }
  QStandardItem* newUserDefinedItem() const { return ensureModel(), newUserDefined_; }
  const QString& newUserDefinedText() const { return newUserDefinedText_; }
  // "^(EPSG|epsg):\d+$".
  static const QRegularExpression& epsgPattern();

  // The dialog that is open, and the system it was opened for.
  Dlg_SRSSelection* attachedDialog() const { return dialog_; }
  const SRSDefinition& dialogSRS() const { return dialogSRS_; }

  // The index's value as an EPSG code, when it is one.
  static std::optional<int> itemCode(const QModelIndex& index);
  // Depth-first over the first column from `start`: the item whose value equals `value`.
  QStandardItem* findItem(const QVariant& value, QStandardItem* start) const;
  // Selects in the attached dialog the item under `parent` holding `value`, appending one named
  // after the definition first when there is none.
  void selectOrAddItem(const QString& definition, QStandardItem* parent, const QVariant& value);
  // Renames the user-defined entry and gives every cell of its row the new system.
  void setUserDefinedItem(QStandardItem* item, const QString& name, const QString& definition);
  void ensureENUItem();
  void ensureBingMapsItem();
  void rebuildUserDefinedItems();

 signals:
  void recentSRSChanged();

 private:
  friend void resetSRSHandlerForTesting();
  SRSHandler();
  // Reading the catalogue takes seconds: it waits for the first use of the model, so that the
  // windows whose choosers only list default and recent systems come up at once.
  void ensureModel() const;
  void buildModel();
  void loadLists();
  void saveRecentSRS() const;
  void saveUserDefinedSRS() const;
  void selectInDialog(QStandardItem* item) const;

  SRSDefinition dialogSRS_;
  bool modelBuilt_ = false;
  QStandardItemModel model_;
  QStandardItem* geographic_ = nullptr;
  QStandardItem* projected_ = nullptr;
  QStandardItem* webMap_ = nullptr;
  QStandardItem* cartesian_ = nullptr;
  QStandardItem* userDefinedCategory_ = nullptr;
  QStandardItem* enu_ = nullptr;
  QStandardItem* bingMaps_ = nullptr;
  QStandardItem* newUserDefined_ = nullptr;
  QString newUserDefinedText_;
  Dlg_SRSSelection* dialog_ = nullptr;
  std::optional<double> referenceLongitude_;
  std::optional<double> referenceLatitude_;
  QList<SRSDefinition> userDefined_;
  QList<SRSDefinition> recent_;
  QString projectDirectory_;
};

}  // namespace lvx::master
