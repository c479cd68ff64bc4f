// The photogroup notice and the GPS altitude reference dialog of the photo set editor.

#include <QDialog>

#include "core/identity.h"
#include "kernel/project/photo.h"
#include "master/pages/block/photos_definition.h"
#include "master/toolkit/dialog_style.h"
#include "ui_dlg_GPSAltitudeReference.h"
#include "ui_dlg_photogroupInfo.h"

namespace lvx::master {

namespace {
// The hints are named one by one, so that the title bar asks for the title, the menu and the close
// button and no others.
const Qt::WindowFlags kTitleBarOnly =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
}  // namespace

void W_photosDefinition::showPhotogroupInfo() {
  QDialog dialog(this, kTitleBarOnly);
  Ui::dlg_photogroupInfo form;
  form.setupUi(&dialog);
  dialog.setStyleSheet(commonDialogStyleSheet());
  connect(form.buttonBox, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QString text = form.plblInformation->text();
  text.replace("Lumivox", QString::fromLatin1(KVT::productName()));
  form.plblInformation->setText(text);
  dialog.exec();
}

void W_photosDefinition::modifyGPSAltitudeReference() {
  QDialog dialog(this, kTitleBarOnly);
  Ui::dlg_GPSAltitudeReference form;
  form.setupUi(&dialog);
  dialog.setStyleSheet(commonDialogStyleSheet());
  connect(form.pushButton, &QPushButton::clicked, &dialog, &QDialog::accept);
  connect(form.pushButton_2, &QPushButton::clicked, &dialog, &QDialog::reject);
  // Shows the setting in force, so accepting without a change keeps it.
  if (MasterKernel::gpsAltitudeAboveEllipsoid())
    form.prbWGS84Ellipsoid->setChecked(true);
  else
    form.prbSeaLevel->setChecked(true);
  form.pckApplyOnLastPhotosAdded->setText(
      tr("Apply to the last %1 added photo(s)").arg(lastAdded_.photos.size()));
  if (dialog.exec() != QDialog::Accepted) return;
  const bool ellipsoid = !form.prbSeaLevel->isChecked();
  // Set before the photos are updated: setPoseCenterFromGPS() is given no reference as an
  // argument, so the setting has to be in place first.
  MasterKernel::setGpsAltitudeAboveEllipsoid(ellipsoid);
  // Without the tick the new reference holds for later additions. lastAdded_ keeps its old flag,
  // so the status note still names the reference its photos were read with.
  if (!form.pckApplyOnLastPhotosAdded->isChecked()) return;
  for (MasterKernel::Photo* photo : lastAdded_.photos) photo->setPoseCenterFromGPS();
  lastAdded_.altitudeOnEllipsoid = ellipsoid;
  acceptPhotoDetails();
}

}  // namespace lvx::master
