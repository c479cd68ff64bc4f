/*
 * Loads two on/off preferences into check boxes when the dialog is built, and on OK writes both
 * back and passes them to the main window. Loading and storing build their keys with the same two
 * functions, so a saved choice is found again at the next opening.
 */
#include "master/shell/options_dialog.h"

#include <QSettings>

#include "core/identity.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/main_window_services.h"
#include "ui_dlg_options.h"

namespace lvx::master {

namespace {

QString workflowKey() { return settingsKeyPrefix() + QStringLiteral("/Master/WorkflowEnabled"); }
QString previewKey() { return settingsKeyPrefix() + QStringLiteral("/Master/PreviewEnabled"); }

}  // namespace

Dlg_options::Dlg_options(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui_(std::make_unique<Ui::dlg_options>()) {
  ui_->setupUi(this);
  ui_->pckShowWorkflow->setChecked(desktopSettings().value(workflowKey(), true).toBool());
  ui_->pckPhotoPreview->setChecked(desktopSettings().value(previewKey(), true).toBool());
}

Dlg_options::~Dlg_options() = default;

void Dlg_options::accept() {
  MainWindowServices* window = MainWindowServices::instance();
  const bool workflow = ui_->pckShowWorkflow->isChecked();
  desktopSettings().setValue(workflowKey(), workflow);
  // With no main window registered the choice is still stored. The false tells the window not to
  // store what was just written.
  if (window) window->setWorkflowEnabled(workflow, false);
  const bool preview = ui_->pckPhotoPreview->isChecked();
  desktopSettings().setValue(previewKey(), preview);
  if (window) window->setPreviewEnabled(preview);
  QDialog::accept();
}

}  // namespace lvx::master
