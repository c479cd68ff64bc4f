#pragma once

// The program's two preferences that belong to no project: the workflow banner and the photo
// previews. OK stores them and applies them to the main window at once.

#include <QDialog>

#include <memory>

namespace Ui {
class dlg_options;
}  // namespace Ui

namespace lvx::master {

class Dlg_options : public QDialog {
  Q_OBJECT

 public:
  explicit Dlg_options(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~Dlg_options() override;

 public slots:
  void accept() override;

 private:
  std::unique_ptr<Ui::dlg_options> ui_;
};

}  // namespace lvx::master
