/*
 * Builds the box on the stack and runs it with exec(), so a call returns only after the user has
 * closed it.
 */
#include "scenecomposer/warning_box.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace lvx::scenecomposer {

void showWarningBox(QWidget* parent, const QString& text, const QString& details) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("QObject", "Warning"),
                  text.leftJustified(80, QLatin1Char(' ')), QMessageBox::NoButton, parent);
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
}

}  // namespace lvx::scenecomposer
