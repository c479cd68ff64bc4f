#include "master/shell/help.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>

#include "core/environment.h"

namespace lvx::master {

namespace {

QString translated(const char* text) {
  return QCoreApplication::translate("LVXMaster_mainWindow", text);
}

void showError(QWidget* parent, const QString& text, const QString& details = {}) {
  QMessageBox box(QMessageBox::Critical, translated("Error"), text, QMessageBox::Ok, parent);
  box.setDetailedText(details);
  box.exec();
}

}  // namespace

void showHelp(QWidget* parent) {
  const QString install = QString::fromStdString(KVT::installationDirectory().string());
  const QString viewer = install + QStringLiteral("/bin/assistant");
  const QString collection = install + QStringLiteral("/doc/assistant/LVX-doc.qhc");
  if (!QFileInfo(viewer).isFile()) {
    showError(parent, translated("Missing assistant application. Please check the installation."));
  } else if (!QFileInfo(collection).isFile()) {
    showError(parent, translated("Missing help resource files. Please check the installation."),
              translated("Missing files:\n") + collection);
  } else if (!QProcess::startDetached(viewer, {QStringLiteral("-collectionFile"), collection},
                                      install)) {
    showError(parent, translated("Failed to start assistant application."));
  }
}

}  // namespace lvx::master
