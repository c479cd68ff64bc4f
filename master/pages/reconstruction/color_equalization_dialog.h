#pragma once

// The inter-tile colour equalization of one reconstruction: whether it is defined and since
// when, how many tiles can take part, and the commands that compute a new one or delete it. Both
// reset the texture of tiles, so each asks first and offers the tag policy of the reset tiles.

#include <QDialog>

#include <memory>

namespace MasterKernel {
class Reconstruction;
}  // namespace MasterKernel

namespace Ui {
class dlg_colorEqualization;
}  // namespace Ui

namespace lvx::master {

class Dlg_colorEqualization : public QDialog {
  Q_OBJECT

 public:
  Dlg_colorEqualization(QWidget* parent, MasterKernel::Reconstruction* reconstruction);
  ~Dlg_colorEqualization() override;

  void updateStatus();

 public slots:
  void newColorEqualization();
  void deleteColorEqualization();

 private:
  std::unique_ptr<Ui::dlg_colorEqualization> ui_;
  MasterKernel::Reconstruction* reconstruction_;
  bool newEqualizationSet_ = false;
  bool settingsChanged_ = false;
};

}  // namespace lvx::master
