#include "testing/gui/screenshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <map>
#include <string>

namespace lvx::testing {

QString saveScreenshot(QWidget* widget, const QString& step) {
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
  const QString path =
      QStringLiteral("%1/%2-%3.png").arg(folder).arg(number, 2, 10, QLatin1Char('0')).arg(step);
  // Pending layout and paint events first, so that the picture shows what the user would see.
  // Layouts settle over several rounds of posted events.
  QTest::qWait(50);
  if (!widget->grab().save(path, "PNG")) {
    ADD_FAILURE() << "Cannot write " << path.toStdString();
    return {};
  }
  return path;
}

}  // namespace lvx::testing
