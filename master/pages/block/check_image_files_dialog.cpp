/*
 * Runs the image check behind a modal progress dialog and turns the outcome into an HTML report in
 * the text browser. start() fills invalid_ with the photos that failed, and the report's link
 * leads to removeInvalidPhotos(), which hands that set to whoever listens to
 * askRemoveInvalidPhotos. The dialog deletes nothing itself: it compares the block's photo count
 * before and after the signal, so the receiver has to finish its work before the emit returns.
 */
#include "master/pages/block/check_image_files_dialog.h"

#include <QProgressDialog>

#include "core/identity.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "master/toolkit/dialog_style.h"
#include "master/toolkit/html.h"
#include "ui_dlg_checkImageFiles.h"

namespace lvx::master {

Dlg_checkImageFiles::Dlg_checkImageFiles(QWidget* parent, MasterKernel::Block* block,
                                         Qt::WindowFlags flags)
    : QDialog(parent, flags), ui_(std::make_unique<Ui::dlg_checkImageFiles>()), block_(block) {
  ui_->setupUi(this);
  // The shared sheet, applied again so that the style names of the form are matched.
  setStyleSheet(commonDialogStyleSheet());
  connect(ui_->ppbStart, &QPushButton::clicked, this, &Dlg_checkImageFiles::start);
  connect(ui_->pTextBrowser, &QTextBrowser::anchorClicked, this,
          &Dlg_checkImageFiles::removeInvalidPhotos);
  connect(ui_->pushButton, &QPushButton::clicked, this, &QDialog::accept);
  ui_->pTextBrowser->setHtml(tr("Click on 'Start' to begin checking."));
}

Dlg_checkImageFiles::~Dlg_checkImageFiles() = default;

void Dlg_checkImageFiles::start() {
  const auto& photogroups = block_->photogroups();
  const int n = static_cast<int>(photogroups.numPhotos());
  // Dropped before the run, so that a cancelled check leaves no photos of an earlier run to
  // remove.
  invalid_.clear();
  QProgressDialog progress(tr("Checking %1 image files...").arg(n), tr("Cancel"), 0, n, this,
                           Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  progress.setWindowTitle(QString::fromLatin1(KVT::productName()));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(1000);
  const bool headerOnly = ui_->prbCheckImageFileHeader->isChecked();
  // Failures gather in a local set and reach invalid_ after the last photo, so cancelling keeps no
  // partial result.
  std::set<MasterKernel::Photo*> found;
  int visited = 0;
  for (const auto& group : photogroups.list())
    for (const auto& photo : group->photos()) {
      // With a window-modal progress dialog setValue processes events, which is how a click on
      // Cancel is noticed by the test that follows.
      progress.setValue(visited++);
      if (progress.wasCanceled()) {
        ui_->pTextBrowser->setHtml("<p><b>" + tr("Image files checking was cancelled.") +
                                   "</b></p><p>" + tr("Click on 'Start' to restart checking.") +
                                   "</p>");
        return;
      }
      const bool ok = headerOnly ? photo->isImageReadable() : photo->isImageDecodable();
      if (!ok) found.insert(photo.get());
    }
  progress.setValue(n);
  progress.hide();
  invalid_ = found;
  const int c = static_cast<int>(invalid_.size());
  QString report =
      "<p><b>" + tr("%1/%2 image files were successfully opened.").arg(n - c).arg(n) + "</b></p>";
  if (c > 0) {
    report += "<p><b>" + tr("Failed to open %1 image file(s).").arg(c) + "</b></p>";
    // A block that cannot be edited still gets the list of failures, but no link to remove them.
    if (block_->isEditable())
      report += "<p>" +
                htmlLink(tr("Remove invalid image files from block"), "CMD_REMOVE_INVALID_PHOTOS") +
                "</p>";
    report += "<p>&nbsp;</p><p><u>" + tr("Invalid image files:") + "</u></p><p>";
    // Paths are outside input: escaped before they join the report's markup.
    for (const auto& group : photogroups.list())
      for (const auto& photo : group->photos())
        if (invalid_.count(photo.get()))
          report +=
              "<p>" + QString::fromStdString(photo->imagePath.string()).toHtmlEscaped() + "</p>";
    report += "</p>";
  }
  ui_->pTextBrowser->setHtml(report);
}

void Dlg_checkImageFiles::removeInvalidPhotos() {
  if (invalid_.empty()) return;
  // Moved out first: the receiver may destroy these photos, and invalid_ must not keep pointers to
  // them. A second click on the link then finds an empty set and does nothing.
  const std::set<MasterKernel::Photo*> handed = std::move(invalid_);
  invalid_.clear();
  const std::size_t before = block_->photogroups().numPhotos();
  emit askRemoveInvalidPhotos(handed);
  // The receiver may have been told to abort: the count says what really went.
  const std::size_t after = block_->photogroups().numPhotos();
  // With 50 photos before and 47 after, 3 are reported as removed, whatever the size of the set
  // handed over.
  const std::size_t removed = before - after;
  if (removed == 0) {
    ui_->pTextBrowser->setHtml("<p>" + tr("No image file was removed from the block.") + "</p>");
    return;
  }
  ui_->pTextBrowser->setHtml(
      "<p>" + tr("%1 invalid image file(s) has been removed from the block.").arg(removed) +
      "</p><p>" + tr("The block now contains %1 photo(s)").arg(after) + "</p>");
}

}  // namespace lvx::master
