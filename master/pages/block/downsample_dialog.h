#pragma once

// Sets or removes a block's photo downsampling rate: the fraction by which the aerotriangulation
// and the reconstructions scale its photos down (the photo files are never changed).

#include <QDialog>

#include <cstdint>
#include <memory>

namespace MasterKernel {
class Block;
}  // namespace MasterKernel

namespace Ui {
class Dlg_downsamplePhotos;
}  // namespace Ui

namespace lvx::master {

class Dlg_downsamplePhotos : public QDialog {
  Q_OBJECT

 public:
  Dlg_downsamplePhotos(QWidget* parent, MasterKernel::Block* block);
  ~Dlg_downsamplePhotos() override;

  Ui::Dlg_downsamplePhotos& form() const { return *ui_; }
  // The preview of a dataset of `pixels` at `percent` of the original size.
  static QString previewText(std::uint64_t pixels, int percent);

 public slots:
  void updatePreview();
  void accept() override;

 private:
  std::unique_ptr<Ui::Dlg_downsamplePhotos> ui_;
  MasterKernel::Block* block_;
};

}  // namespace lvx::master
