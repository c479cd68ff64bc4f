/*
 * Turns a KML path and two heights typed by the user into a region with z bounds. Browsing and
 * typing both end in updateButton, which keeps extraction disabled until the path names an
 * existing file. Confirming runs accept, which checks the path again, parses the heights, loads
 * the polygons and stores the result before closing. askBlockExtractRegion runs the dialog modally
 * and hands that result on, or nothing when it was not accepted.
 */
#include "master/pages/block/block_extract_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QMessageBox>

#include <algorithm>
#include <cmath>

#include "master/toolkit/default_dirs.h"
#include "master/toolkit/standard_boxes.h"
#include "ui_dlg_extractBlock.h"

namespace lvx::master {

namespace {

QString translated(const char* text) {
  return QCoreApplication::translate("Dlg_extractBlock", text);
}

std::optional<double> number(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool isExistingFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

}  // namespace

Dlg_extractBlock::Dlg_extractBlock(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui_(std::make_unique<Ui::dlg_extractBlock>()) {
  ui_->setupUi(this);
  ui_->ppbExtractBlock->setEnabled(false);
  connect(ui_->ppbOpenKML, &QPushButton::clicked, this, &Dlg_extractBlock::openKML);
  connect(ui_->pleKMLFile, &QLineEdit::textEdited, this, &Dlg_extractBlock::kmlFileChanged);
  // The wrapped help texts may need more height than the form's size gives in this font.
  resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
}

Dlg_extractBlock::~Dlg_extractBlock() = default;

void Dlg_extractBlock::openKML() {
  const QString path = QFileDialog::getOpenFileName(
      this, translated("Open KML file"), DefaultDirs::instance().projectDir,
      translated("KML file") + QStringLiteral(" (*.kml)"));
  if (path.isEmpty()) return;
  // setText does not emit textEdited, so kmlFileChanged is not called here and the button needs
  // the explicit update.
  ui_->pleKMLFile->setText(path);
  updateButton();
}

void Dlg_extractBlock::kmlFileChanged() { updateButton(); }

void Dlg_extractBlock::updateButton() {
  ui_->ppbExtractBlock->setEnabled(isExistingFile(ui_->pleKMLFile->text()));
}

void Dlg_extractBlock::accept() {
  // Return in a field can reach here without the button.
  if (!isExistingFile(ui_->pleKMLFile->text())) return;
  const std::optional<double> minHeight = number(ui_->pleMinHeight->text());
  const std::optional<double> maxHeight = number(ui_->pleMaxHeight->text());
  if (!minHeight || !maxHeight) {
    showErrorBox(this, translated("The minimum and maximum heights must be numbers."));
    return;
  }
  if (*minHeight > *maxHeight) {
    showErrorBox(this, translated("The minimum height must not be above the maximum height."));
    return;
  }
  // Built in a local, so a failed load leaves result_ untouched.
  BlockExtractRegion extract;
  extract.kmlPath = ui_->pleKMLFile->text();
  extract.minHeight = *minHeight;
  extract.maxHeight = *maxHeight;
  if (!extract.region.loadFromKml(extract.kmlPath.toStdString(),
                                  BlockExtractRegion::kSRSDefinition)) {
    QMessageBox::warning(this, translated("Error"), translated("Failed to load KML file."),
                         QMessageBox::Ok);
    return;
  }
  extract.region.setZRange(extract.minHeight, extract.maxHeight);
  result_ = std::move(extract);
  QDialog::accept();
}

std::optional<BlockExtractRegion> askBlockExtractRegion(QWidget* parent) {
  Dlg_extractBlock dialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  dialog.setWindowTitle(QApplication::applicationName());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // result() refers to a member of the local dialog; returning by value copies it before the
  // dialog is destroyed.
  return dialog.result();
}

}  // namespace lvx::master
