#pragma once

#include <QColor>
#include <QString>

class QImage;
class QPoint;
class QWidget;

namespace lvx::testing {

// Writes what `widget` shows as "<build>/screenshots/<suite>/<test>/<NN>-<step>.png", numbered
// per test in the order taken, and returns the file's path (empty, after a test failure, when
// it cannot be written).
QString saveScreenshot(QWidget* widget, const QString& step);
// The same for the whole virtual screen, which shows the windows of other processes too.
QString saveScreenScreenshot(const QString& step);

// Whether `colour` shows at `at` or at one of its eight neighbours (a drawn point may round
// either way), within `tolerance` of the summed channel differences.
bool showsColourNear(const QImage& image, const QPoint& at, QRgb colour, int tolerance = 24);

}  // namespace lvx::testing
