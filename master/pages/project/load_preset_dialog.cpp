/*
 * Turns the clicked button into the dialog's result. Both command links write `merge` before
 * accept(), so the flag is settled when exec() returns; the third button rejects and leaves the
 * flag as it was.
 */
#include "master/pages/project/load_preset_dialog.h"

#include <QApplication>

#include "master/toolkit/dialog_style.h"
#include "ui_dlg_loadPreset.h"

namespace lvx::master {

// Naming the window flags explicitly keeps the context help button out of the title bar.
Dlg_loadPreset::Dlg_loadPreset(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      ui_(std::make_unique<Ui::dlg_loadPreset>()) {
  ui_->setupUi(this);
  setStyleSheet(commonDialogStyleSheet());
  setWindowTitle(QApplication::applicationName());
  connect(ui_->pCmdLinkReplacePreset, &QCommandLinkButton::clicked, this,
          &Dlg_loadPreset::replacePreset);
  connect(ui_->pCmdLinkMergePresets, &QCommandLinkButton::clicked, this,
          &Dlg_loadPreset::mergePresets);
  connect(ui_->pushButton_2, &QPushButton::clicked, this, &Dlg_loadPreset::reject);
}

Dlg_loadPreset::~Dlg_loadPreset() = default;

void Dlg_loadPreset::replacePreset() {
  merge = false;
  accept();
}

void Dlg_loadPreset::mergePresets() {
  merge = true;
  accept();
}

}  // namespace lvx::master
