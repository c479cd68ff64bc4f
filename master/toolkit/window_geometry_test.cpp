#include "master/toolkit/window_geometry.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "testing/gui/gui_environment.h"

namespace lvx::master {
namespace {

TEST(ScreenWithLargestIntersection, ChoosesByAreaThenByLowerNumber) {
  // Screen 0 covers the columns 0 to 1919, screen 1 the columns 1920 to 3199.
  const QVector<QRect> sideBySide = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  const struct {
    QRect window;
    int expected;
  } cases[] = {
      {QRect(100, 100, 800, 600), 0},    {QRect(2000, 100, 800, 600), 1},
      {QRect(1600, 100, 800, 600), 1},    // 320 columns against 480
      {QRect(1520, 100, 800, 600), 0},    // 400 columns each: the lower number wins
      {QRect(5000, 5000, 100, 100), -1},  // on no screen
  };
  for (const auto& c : cases)
    EXPECT_EQ(screenWithLargestIntersection(c.window, sideBySide), c.expected) << c.window.x();
  EXPECT_EQ(screenWithLargestIntersection(QRect(0, 0, 10, 10), {}), -1);
}

TEST(ScreenWithLargestIntersection, TallerOverlapBeatsWiderOne) {
  // A window straddling a stacked pair: 300 rows on the upper screen, 500 on the lower.
  const QVector<QRect> stacked = {QRect(0, 0, 1000, 700), QRect(0, 700, 1000, 700)};
  EXPECT_EQ(screenWithLargestIntersection(QRect(0, 400, 800, 800), stacked), 1);
}

class RestoreWindowGeometry : public lvx::testing::GuiTest {};

TEST_F(RestoreWindowGeometry, RestoresNormalAndMaximizedWindowsOnTheOnlyScreen) {
  QWidget saved;
  saved.setGeometry(50, 60, 400, 300);
  saved.show();
  const QByteArray normal = saved.saveGeometry();
  saved.showMaximized();
  const QByteArray maximized = saved.saveGeometry();

  QWidget restored;
  restoreWindowGeometry(&restored, normal);
  EXPECT_EQ(restored.geometry().size(), QSize(400, 300));
  EXPECT_FALSE(restored.isMaximized());

  QWidget again;
  restoreWindowGeometry(&again, maximized);
  EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
}

}  // namespace
}  // namespace lvx::master
