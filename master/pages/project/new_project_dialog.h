#pragma once

// Where a project that has no file yet is named and placed: name, location, description, and
// whether it starts with an empty block. It checks the fields while the user types and only sets
// values on the project when accepted; it creates no folder and writes no file.

#include <QDialog>

#include <memory>

namespace MasterKernel {
class Project;
}  // namespace MasterKernel

namespace Ui {
class dlg_newProject;
}  // namespace Ui

namespace lvx::master {

class Dlg_newProject : public QDialog {
  Q_OBJECT

 public:
  // `location` is where the last project was placed (the remembered project folder).
  Dlg_newProject(QWidget* parent, MasterKernel::Project* project, const QString& location);
  ~Dlg_newProject() override;

 public slots:
  void nameOrLocationChange();
  void browse();
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString targetFolder() const;
  // Gives the wrapped warning the height of all its lines at its current width.
  void fitWarning();

  std::unique_ptr<Ui::dlg_newProject> ui_;
  MasterKernel::Project* project_;
};

}  // namespace lvx::master
