#pragma once

#include <QString>

class QWidget;

namespace lvx::testing {

// Writes what `widget` shows as "<build>/screenshots/<suite>/<test>/<NN>-<step>.png", numbered
// per test in the order taken, and returns the file's path (empty, after a test failure, when
// it cannot be written).
QString saveScreenshot(QWidget* widget, const QString& step);

}  // namespace lvx::testing
