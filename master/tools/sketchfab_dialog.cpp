/*
 * Fills a Qt form with the project's name and the stored token, then packs the first job's OBJ
 * output, uploads it and shows how that went. All the work happens in publish(), which blocks the
 * GUI thread in a fixed order: pack, read the fields, upload, delete the archive, judge the
 * result. A failure or a cancel returns with the form untouched, so the user can try again; a
 * success ends in accept(). The token travels from storage into the form at construction and back
 * at destruction.
 */
#include "master/tools/sketchfab_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <system_error>

#include "core/environment.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/production.h"
#include "kernel/project/project.h"
#include "master/toolkit/html.h"
#include "master/tools/sketchfab_package.h"
#include "master/tools/sketchfab_token.h"
#include "master/tools/sketchfab_upload.h"
#include "ui_dlg_sketchfab.h"
#include "ui_w_busy.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

// Free functions have no tr() of the dialog, so the context is named by hand. Qt returns the text
// itself when no translation is loaded.
QString translated(const char* text) { return QCoreApplication::translate("Dlg_sketchfab", text); }

void showWarning(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, QStringLiteral("Error"), text);
}

// "<name>.obj | <n> file(s) | <size>" of the production's first tile.
QString modelFilesSummary(const MasterKernel::Production& production) {
  // front() below needs at least one job; without one the label stays blank.
  if (production.jobs().empty()) return {};
  const fs::path objPath = production.jobs().front()->outputPath();
  const std::vector<fs::path> files = listModelFiles(objPath);
  std::uintmax_t total = 0;
  for (const fs::path& file : files) {
    // On failure file_size returns the largest uintmax_t, which would wrap the total. A file that
    // cannot be measured therefore adds no bytes, though it still counts in the number of files.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error) total += size;
  }
  return QString::fromStdString(objPath.filename().string()) + QStringLiteral(" | ") +
         translated("%1 file(s)").arg(files.size()) + QStringLiteral(" | ") + modelSizeText(total);
}

}  // namespace

// The comparisons are strict, so exactly 1048576 bytes give "1024 KB" and one byte more gives "1
// MB". The division drops the remainder: 2047 bytes show as "1 KB".
QString modelSizeText(std::uintmax_t bytes) {
  if (bytes > 1048576) return translated("%1 MB").arg(bytes / 1048576);
  if (bytes > 1024) return translated("%1 KB").arg(bytes / 1024);
  return translated("%1 B").arg(bytes);
}

void showErrorMessage(QWidget* parent, const QString& text, const QString& details) {
  // leftJustified only pads here: a text longer than 80 characters is kept whole.
  QMessageBox box(QMessageBox::Critical, translated("Error"), text.leftJustified(80),
                  QMessageBox::Ok, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  // With Qt's default, AutoText, a text that looks like HTML would be rendered. publish() passes
  // the server's error through here.
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
}

Dlg_sketchfab::Dlg_sketchfab(QWidget* parent, MasterKernel::Production* production)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      form_(std::make_unique<Ui::dlg_sketchfab>()),
      production_(production) {
  form_->setupUi(this);
  connect(form_->ppbPublish, &QPushButton::clicked, this, &Dlg_sketchfab::publish);
  // A production without a project leaves the name as the form has it; production_ itself must not
  // be null.
  if (MasterKernel::Project* project = production_->project())
    form_->pleName->setText(QString::fromStdString(project->name()));
  form_->pleAPIToken->setText(QString::fromStdString(readSketchfabToken()));
  connect(form_->pleName, &QLineEdit::textChanged, this, &Dlg_sketchfab::updatePublish);
  connect(form_->pleAPIToken, &QLineEdit::textChanged, this, &Dlg_sketchfab::updatePublish);
  // The fields were filled before their signals were connected, so the button's first state needs
  // this call.
  updatePublish();
  form_->plblModelFiles->setText(modelFilesSummary(*production_));
}

// The field can still be read here, because members and child widgets are destroyed only after
// this body.
Dlg_sketchfab::~Dlg_sketchfab() { storeSketchfabToken(form_->pleAPIToken->text().toStdString()); }

void Dlg_sketchfab::updatePublish() {
  form_->ppbPublish->setEnabled(!form_->pleName->text().isEmpty() &&
                                !form_->pleAPIToken->text().isEmpty());
}

void Dlg_sketchfab::publish() {
  // Checked at each click, because the driver can change while the dialog is open and front()
  // below needs a job.
  if (production_->driverName() != "OBJ" || production_->jobs().empty()) {
    showWarning(this, QStringLiteral("Production not handled."));
    return;
  }
  // Shown with show(), not exec(), so the packing can go on in this function. Events must then be
  // processed once by hand to get the window painted; leaving out user input keeps a second click
  // from entering publish() again.
  QDialog busy(this, Qt::CustomizeWindowHint);
  Ui::w_busy busyForm;
  busyForm.setupUi(&busy);
  busy.setWindowTitle(QApplication::applicationName());
  busyForm.plblText->setText(translated("Packing files..."));
  busy.show();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  const UploadPackage package = prepareUploadPackage(production_->jobs().front()->outputPath(),
                                                     KVT::applicationTempDirectory());
  switch (package.result) {
    case PackageResult::LoadFailed:
      busy.hide();
      showWarning(this, translated("Failed to load model file."));
      return;
    case PackageResult::SaveFailed:
      showWarning(this, translated("Failed to save model file."));
      return;
    case PackageResult::ArchiveFailed:
      busy.hide();
      showWarning(this, translated("Failed to create archive."));
      return;
    case PackageResult::Ready:
      break;
  }
  busy.hide();

  SketchfabUploadRequest request;
  request.archivePath = package.archive;
  request.title = form_->pleName->text().toStdString();
  request.description = sketchfabDescription(form_->pleDescription->text().toStdString());
  request.tags = sketchfabTags(form_->pleTags->text().toStdString());
  request.token = form_->pleAPIToken->text().toStdString();
  request.privateFlag = form_->pckPrivate->isChecked() ? "1" : "0";
  request.password = form_->plePassword->text().toStdString();

  MasterKernel::KernelCallbacks::beginProgress(100, "Uploading model files...");
  const SketchfabUploadResult result = uploadModel(std::move(request));
  MasterKernel::KernelCallbacks::endProgress();
  std::error_code error;
  // Deleted before the result is judged, so the early returns below need no cleanup of their own.
  // The error_code form keeps a failed removal from throwing.
  fs::remove(package.archive, error);

  // Must come before the general test for non-zero codes, which would show an error box for a
  // cancel.
  if (result.transferCode == 42) return;  // the user cancelled
  if (result.transferCode != 0) {
    showErrorMessage(this, translated("Transfer error."),
                     QString::fromStdString(result.transferMessage));
    return;
  }
  if (!result.success) {
    showErrorMessage(
        this, translated("Sketchfab server error (%1).").arg(QString::fromStdString(result.error)),
        QString());
    return;
  }
  const QString home = QString::fromStdString(sketchfabHomePage());
  QString text = translated("Your model was successfully uploaded to %1.")
                     .arg(htmlLink(QStringLiteral("Sketchfab"), home));
  // The page is empty when the reply brought no model id; the box then names only the service.
  const std::string modelPage = sketchfabModelPage(result.modelId);
  if (!modelPage.empty())
    text += QStringLiteral("<br>") +
            htmlLink(QStringLiteral("See your model"), QString::fromStdString(modelPage)) +
            QStringLiteral(".");
  QMessageBox box(QMessageBox::Information, translated("Information"), text, QMessageBox::Ok, this);
  box.setTextFormat(Qt::RichText);
  box.exec();
  accept();
}

}  // namespace lvx::master
