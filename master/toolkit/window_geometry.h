#pragma once

#include <QByteArray>
#include <QRect>
#include <QVector>

class QWidget;

namespace lvx::master {

// Restores a window's saved geometry (QWidget::saveGeometry). A window that comes back maximized
// goes to the screen it overlapped most when it was last shown normal, when that is not the
// primary screen.
void restoreWindowGeometry(QWidget* window, const QByteArray& geometry);

// The index of the screen whose rectangle shares the largest positive area with `window` (the
// lower index on equal areas); -1 when it meets none.
int screenWithLargestIntersection(const QRect& window, const QVector<QRect>& screens);

}  // namespace lvx::master
