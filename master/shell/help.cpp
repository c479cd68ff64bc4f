/*
 * Shows the user manual in a separate Qt Assistant process. showHelp() derives the viewer and
 * collection paths from the installation directory, checks them in that order and stops at the
 * first failure, which showError() reports in a modal box. The viewer is started detached, so it
 * outlives this program.
 */
#include "master/shell/help.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTextDocument>

#include "core/environment.h"

namespace lvx::master {

namespace {

QString translated(const char* text) {
  return QCoreApplication::translate("LVXMaster_mainWindow", text);
}

// The box names the file concerned; for a missing one the details list it as well.
void showError(QWidget* parent, const QString& text, const QString& file, bool missing) {
  QMessageBox box(QMessageBox::Critical, translated("Error"), text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  const QString named = translated("Looked for \"%1\".").arg(file);
  // The text format set above covers the main text; the informative text is still detected
  // automatically. A path that looks like markup is therefore escaped first, and any other is
  // shown unchanged.
  box.setInformativeText(Qt::mightBeRichText(named) ? Qt::convertFromPlainText(named) : named);
  if (missing) box.setDetailedText(translated("Missing files:\n") + file);
  box.exec();
}

}  // namespace

void showHelp(QWidget* parent) {
  const QString install = QString::fromStdString(KVT::installationDirectory().string());
  const QString viewer = install + QStringLiteral("/bin/assistant");
  const QString collection = install + QStringLiteral("/doc/assistant/LVX-doc.qhc");
  if (!QFileInfo(viewer).isFile()) {
    showError(parent, translated("Missing assistant application. Please check the installation."),
              viewer, true);
  } else if (!QFileInfo(collection).isFile()) {
    showError(parent, translated("Missing help resource files. Please check the installation."),
              collection, true);
  } else if (!QProcess::startDetached(viewer, {QStringLiteral("-collectionFile"), collection},
                                      install)) {
    // Both files exist here, so no details are listed.
    showError(parent, translated("Failed to start assistant application."), viewer, false);
  }
}

}  // namespace lvx::master
