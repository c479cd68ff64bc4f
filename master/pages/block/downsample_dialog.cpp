/*
 * Edits one block's photo downsampling rate, with a preview of the resulting pixel count. The
 * constructor fills the form from the block, a changed percentage refreshes the preview, and only
 * accept() writes to the block, so cancelling leaves it untouched.
 */
#include "master/pages/block/downsample_dialog.h"

#include <cmath>

#include "kernel/project/block.h"
#include "master/toolkit/dialog_style.h"
#include "master/toolkit/gui_helpers.h"
#include "ui_Dlg_downsamplePhotos.h"

namespace lvx::master {

Dlg_downsamplePhotos::Dlg_downsamplePhotos(QWidget* parent, MasterKernel::Block* block)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::Dlg_downsamplePhotos>()),
      block_(block) {
  ui_->setupUi(this);
  setStyleSheet(commonDialogStyleSheet());
  connect(ui_->pgbDownsampling, &QGroupBox::toggled, ui_->groupBox_2, &QWidget::setVisible);
  connect(ui_->pushButton, &QPushButton::clicked, this, &Dlg_downsamplePhotos::accept);
  connect(ui_->pushButton_2, &QPushButton::clicked, this, &QDialog::reject);
  if (const std::optional<double> rate = block_->photoDownsamplingRate()) {
    ui_->pgbDownsampling->setChecked(true);
    // Rounds because 0.29 * 100 comes out just below 29 in floating point and a plain cast would
    // show 28.
    ui_->pspDownsampling->setValue(static_cast<int>(std::lround(*rate * 100)));
  } else {
    ui_->pgbDownsampling->setChecked(false);
    // toggled is emitted only on a change, so a box that was already unchecked would not hide the
    // group.
    ui_->groupBox_2->setVisible(false);
    ui_->pspDownsampling->setValue(100);
  }
  updatePreview();
  connect(ui_->pspDownsampling, qOverload<int>(&QSpinBox::valueChanged), this,
          &Dlg_downsamplePhotos::updatePreview);
}

Dlg_downsamplePhotos::~Dlg_downsamplePhotos() = default;

QString Dlg_downsamplePhotos::previewText(std::uint64_t pixels, int percent) {
  const double scale = percent / 100.0;
  // The scale applies to width and height alike: 20,000,000 pixels at 50 percent leave 5,000,000.
  const auto reduced = static_cast<std::uint64_t>(static_cast<double>(pixels) * scale * scale);
  return tr("<p>Original dataset: <b>%1</b></p><p>Downsampled dataset: <b>%2</b></p>")
      .arg(pixelCountText(pixels), pixelCountText(reduced));
}

void Dlg_downsamplePhotos::updatePreview() {
  ui_->plblInfo->setText(previewText(block_->pixelCount(), ui_->pspDownsampling->value()));
}

void Dlg_downsamplePhotos::accept() {
  std::optional<double> rate;
  if (ui_->pgbDownsampling->isChecked()) rate = ui_->pspDownsampling->value() / 100.0;
  // 100 percent is stored as no rate; 100 / 100.0 is exactly 1, so the comparison is reliable.
  if (rate && *rate == 1) rate.reset();
  block_->setPhotoDownsamplingRate(rate);
  block_->setModified(true);
  QDialog::accept();
}

}  // namespace lvx::master
