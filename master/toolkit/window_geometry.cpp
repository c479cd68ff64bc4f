/*
 * Restores a saved window geometry and, when the window comes back maximized, moves it to the
 * screen that its normal rectangle overlaps most.
 */
#include "master/toolkit/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lvx::master {

int screenWithLargestIntersection(const QRect& window, const QVector<QRect>& screens) {
  int best = -1;
  long long bestArea = 0;
  for (int i = 0; i < screens.size(); ++i) {
    const QRect common = window.intersected(screens[i]);
    if (common.isEmpty()) continue;
    // QRect's right and bottom are inclusive, hence the + 1: columns 1920 to 2399 are 480 wide.
    // The cast makes the product 64-bit.
    const long long area = static_cast<long long>(common.bottom() - common.top() + 1) *
                           (common.right() - common.left() + 1);
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

void restoreWindowGeometry(QWidget* window, const QByteArray& geometry) {
  window->restoreGeometry(geometry);
  if (!window->isMaximized()) return;
  const QList<QScreen*> screens = QGuiApplication::screens();
  QVector<QRect> rectangles;
  for (const QScreen* screen : screens) rectangles << screen->geometry();
  const int index = screenWithLargestIntersection(window->normalGeometry(), rectangles);
  if (index < 0 || screens[index] == QGuiApplication::primaryScreen()) return;
  // The window leaves the maximized state so that the move takes effect, then is maximized again
  // on the chosen screen.
  window->showNormal();
  window->move(rectangles[index].topLeft());
  window->showMaximized();
}

}  // namespace lvx::master
