#pragma once

// The compact chooser of a spatial reference system that the pages embed: a combo box of the
// page's default systems, the recent systems of SRSHandler and an entry that opens the full
// selection dialog, with a label that can stand in its place ("Not georeferenced").

#include <QComboBox>
#include <QItemDelegate>
#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

#include "master/toolkit/srs_definition.h"

namespace Ui {
class w_SRSRecentOrOther;
}  // namespace Ui

namespace lvx::master {

// Draws the chooser's rows: separator lines, headers not greyed, entries indented.
class SRSComboBoxDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  using QItemDelegate::QItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class W_SRSRecentOrOther : public QWidget {
  Q_OBJECT

 public:
  // The selection dialog opens over `dialogParent`.
  W_SRSRecentOrOther(QWidget* parent, QWidget* dialogParent);
  ~W_SRSRecentOrOther() override;

  // The entry last chosen or selected.
  SRSDefinition currentSRS() const;
  // Selects the system without signalling; one not listed joins the recent systems first. An
  // empty name or definition changes nothing.
  void setCurrentSRS(const SRSDefinition& srs);
  void setWarning(bool show, const QString& text = QString());
  void setComboEnabled(bool enabled);
  void setSizeAdjustPolicy(QComboBox::SizeAdjustPolicy policy);
  // The "Default" section becomes that one system.
  void setPreferredSRS(const SRSDefinition& srs);
  // The system joins the end of the "Default" section.
  void setExtraSRS(const SRSDefinition& srs);
  // The process-wide reference position (degrees, WGS 84); recent systems that cannot
  // represent it cannot be chosen.
  void setReferencePosition(std::optional<double> latitude, std::optional<double> longitude);
  // The same operation under the name other pages use.
  void setDefaultSRS(std::optional<double> latitude, std::optional<double> longitude) {
    setReferencePosition(latitude, longitude);
  }

 signals:
  // Only when the user chose a system, in the combo box or in the selection dialog.
  void currentSRSChanged(const SRSDefinition& srs);

 public slots:
  void changeComboBoxItem(int row);
  void showDlgSRSSelection();
  void updateSRSList();

 private:
  void addHeaderItem(const QString& text);
  // `unusable` says why the entry cannot be chosen; empty for one that can.
  void addSystemItem(const SRSDefinition& srs, const QString& unusable);
  void addRecentItems();
  void connectCombo();
  void disconnectCombo();
  void connectHandler();
  void disconnectHandler();

  QWidget* dialogParent_;
  std::unique_ptr<Ui::w_SRSRecentOrOther> ui_;
  int chosenIndex_ = 0;
  QList<SRSDefinition> defaults_;
  bool comboEnabled_ = true;
};

}  // namespace lvx::master
