#include "testing/gui/screenshot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <map>
#include <string>

namespace lvx::testing {

namespace {

// The next numbered file of the current test for this step; empty after a failure.
QString nextScreenshotPath(const QString& step) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string suite = test ? test->test_suite_name() : "global";
  const std::string name = test ? test->name() : "global";
  static std::map<std::string, int> counts;
  const int number = ++counts[suite + "/" + name];

  // Parameterised names hold slashes; keep one folder level per suite and per test.
  QString folder = QStringLiteral(LVX_SCREENSHOT_DIR "/%1/%2")
                       .arg(QString::fromStdString(suite).replace(QLatin1Char('/'), '_'),
                            QString::fromStdString(name).replace(QLatin1Char('/'), '_'));
  if (!QDir().mkpath(folder)) {
    ADD_FAILURE() << "Cannot create " << folder.toStdString();
    return {};
  }
  return QStringLiteral("%1/%2-%3.png").arg(folder).arg(number, 2, 10, QLatin1Char('0')).arg(step);
}

bool savePicture(const QPixmap& picture, const QString& path) {
  if (picture.save(path, "PNG")) return true;
  ADD_FAILURE() << "Cannot write " << path.toStdString();
  return false;
}

}  // namespace

QString saveScreenshot(QWidget* widget, const QString& step) {
  const QString path = nextScreenshotPath(step);
  if (path.isEmpty()) return {};
  // Pending layout and paint events first, so that the picture shows what the user would see.
  // Layouts settle over several rounds of posted events; a timer that ran during the wait may
  // have changed a text again, so its layout requests are delivered last, before the grab and
  // before any check of the controls' sizes that follows it.
  QTest::qWait(50);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  return savePicture(widget->grab(), path) ? path : QString();
}

QString saveScreenScreenshot(const QString& step) {
  const QString path = nextScreenshotPath(step);
  if (path.isEmpty()) return {};
  // The screen holds what was last painted: a window changed since (a menu just popped up, a
  // list whose selection moved) shows its new state only once its posted paint ran.
  QTest::qWait(50);
  return savePicture(QGuiApplication::primaryScreen()->grabWindow(0), path) ? path : QString();
}

bool showsColourNear(const QImage& image, const QPoint& at, QRgb colour, int tolerance) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const QPoint p = at + QPoint(dx, dy);
      if (!image.rect().contains(p)) continue;
      const QRgb c = image.pixel(p);
      if (std::abs(qRed(c) - qRed(colour)) + std::abs(qGreen(c) - qGreen(colour)) +
              std::abs(qBlue(c) - qBlue(colour)) <=
          tolerance)
        return true;
    }
  return false;
}

}  // namespace lvx::testing
