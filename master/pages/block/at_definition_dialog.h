#pragma once

// The wizard that defines an aerotriangulation before it is submitted: the output block's name
// and description, the photos considered, the positioning mode and the settings with their
// presets. It edits the AT and its output block in place; the caller submits or discards them.

#include <QDialog>

#include <filesystem>
#include <functional>
#include <memory>

#include "jobs/at_settings.h"

namespace MasterKernel {
class AT;
}  // namespace MasterKernel

namespace Ui {
class dlg_ATDefinition;
}  // namespace Ui

class QComboBox;
class QFrame;

namespace lvx::master {

class Dlg_ATDefinition : public QDialog {
  Q_OBJECT

 public:
  Dlg_ATDefinition(QWidget* parent, MasterKernel::AT* at);
  ~Dlg_ATDefinition() override;

  // How a preset file loaded over an existing parameter set is taken: Accepted with `merge`, or
  // Rejected to keep the settings. The preset question dialog answers it.
  using PresetQuestion = std::function<int(QWidget* parent, bool& merge)>;
  static void setPresetQuestion(PresetQuestion question);

  Ui::dlg_ATDefinition& form() { return *ui_; }
  const MasterKernel::ATSettings& customSettings() const { return custom_; }
  // Reads a preset file into the AT's settings (asking how when a parameter set is defined).
  void loadPresetFile(const QString& path);
  void updateEstimationUIFromModel();

 public slots:
  void back();
  void next();
  void updateCurrentPageFromModel();
  void acceptCurrentPage();
  void handleCurrentPageChange();
  void componentMaskChanged();
  void showLoadPreset();
  void showSavePreset();
  void setCustomPreset();
  void activatePreset(int index);
  void removeAdvancedSettings();
  void centerEstimationPolicyChanged();
  void rotationEstimationPolicyChanged();
  void estimationMethodsChanged();
  void connectPresetEstimationUI(bool connected);
  void updateCurrentPageWarningsFromModel();
  void acceptName();
  void showMoreOptions(bool shown);
  void accept() override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The name is valid: not empty, no sibling of that name. Shows the warning otherwise.
  bool checkName();
  QWidget* currentPage() const;
  bool isLastRow() const;
  std::filesystem::path projectDirectory() const;
  void updateEstimationRows();

  std::unique_ptr<Ui::dlg_ATDefinition> ui_;
  MasterKernel::AT* at_;
  MasterKernel::ATSettings custom_;
  QWidget* currentPage_ = nullptr;
  bool editingTolerance_ = false;
  QList<QMetaObject::Connection> estimationConnections_;
};

// Enables or disables one entry of a combo box whose model is a standard item model.
void setComboItemEnabled(QComboBox* combo, int row, bool enabled);
// A policy row: enabled with two or more allowed policies, one entry per allowed policy, showing
// the AT's policy.
void updateEstimationPolicyUI(const MasterKernel::AT& at, int estimation, QFrame* row,
                              QComboBox* combo);

}  // namespace lvx::master
