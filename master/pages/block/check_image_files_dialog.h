#pragma once

// Checks that every photo of a block can be read from its image file, and offers to remove from
// the block those that cannot (the removal itself is the photo set editor's).

#include <QDialog>

#include <memory>
#include <set>

namespace MasterKernel {
class Block;
class Photo;
}  // namespace MasterKernel

namespace Ui {
class dlg_checkImageFiles;
}  // namespace Ui

namespace lvx::master {

class Dlg_checkImageFiles : public QDialog {
  Q_OBJECT

 public:
  Dlg_checkImageFiles(QWidget* parent, MasterKernel::Block* block, Qt::WindowFlags flags);
  ~Dlg_checkImageFiles() override;

  Ui::dlg_checkImageFiles& form() const { return *ui_; }
  const std::set<MasterKernel::Photo*>& invalidPhotos() const { return invalid_; }

 signals:
  void askRemoveInvalidPhotos(const std::set<MasterKernel::Photo*>& photos);

 public slots:
  void start();
  void removeInvalidPhotos();

 private:
  std::unique_ptr<Ui::dlg_checkImageFiles> ui_;
  MasterKernel::Block* block_;
  std::set<MasterKernel::Photo*> invalid_;
};

}  // namespace lvx::master
