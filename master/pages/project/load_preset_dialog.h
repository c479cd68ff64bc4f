#pragma once

// The question asked when a preset is loaded over settings that already hold one: replace the
// existing preset or merge the new one into it. The caller runs it modally; after Accepted,
// `merge` tells which answer was chosen.

#include <QDialog>

#include <memory>

namespace Ui {
class dlg_loadPreset;
}  // namespace Ui

namespace lvx::master {

class Dlg_loadPreset : public QDialog {
  Q_OBJECT

 public:
  explicit Dlg_loadPreset(QWidget* parent = nullptr);
  ~Dlg_loadPreset() override;

  bool merge = false;

 public slots:
  void replacePreset();
  void mergePresets();

 private:
  std::unique_ptr<Ui::dlg_loadPreset> ui_;
};

}  // namespace lvx::master
