/*
 * Shows message boxes that are built on the stack and run with exec, so a call returns once the
 * user has closed its box. The result of exec is ignored, since OK is the one answer on offer.
 */
#include "master/toolkit/standard_boxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTextDocument>

namespace lvx::master {

void showErrorBox(QWidget* parent, const QString& text, const QString& details) {
  // With NoButton given, QMessageBox adds an OK button by itself when it is shown.
  QMessageBox box(QMessageBox::Critical,
                  QCoreApplication::translate("LVXMaster_mainWindow", "Error"),
                  text.leftJustified(80, QLatin1Char(' ')), QMessageBox::NoButton, parent);
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
}

void showInformationBox(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Information,
                  QCoreApplication::translate("LVXMaster_mainWindow", "Information"), text,
                  QMessageBox::NoButton, parent);
  box.exec();
}

void showWarningBox(QWidget* parent, const QString& title, const QString& text,
                    const QString& reason) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  // This settles the format of the main text; the reason below it is a separate text and is
  // escaped on its own.
  box.setTextFormat(Qt::PlainText);
  // Shown as written, also when a name in it looks like markup.
  box.setInformativeText(Qt::mightBeRichText(reason) ? Qt::convertFromPlainText(reason) : reason);
  box.exec();
}

}  // namespace lvx::master
