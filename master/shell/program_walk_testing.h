#pragma once

// The frame of the walks that drive LVXMaster as a user starts it: the program's own start-up on
// the test installation with a fresh user, and the tests run from inside its event loop.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStringList>
#include <QTabBar>
#include <QtTest>

#include <cstdio>
#include <functional>

#include "master/shell/main_window.h"
#include "master/shell/startup.h"
#include "testing/gui/bench_user.h"

namespace lvx::master::testing {

// Runs the tests from the program's event loop, then ends it. They start once the main window
// shows, before anything the window posted at its making (the graphics check): that runs inside
// the tests' waits, never the tests inside it.
class WalkStarter : public QObject {
 public:
  explicit WalkStarter(std::function<void()> atEnd) : atEnd_(std::move(atEnd)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!posted_ && event->type() == QEvent::Show && qobject_cast<LVXMaster_mainWindow*>(watched)) {
      posted_ = true;
      QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
    }
    return false;
  }
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    result = RUN_ALL_TESTS();
    if (atEnd_) atEnd_();
    QCoreApplication::exit(0);
    return true;
  }
  static inline int result = 1;

 private:
  std::function<void()> atEnd_;
  bool posted_ = false;
};

// Types the project's name and folder into the new-project dialog and unticks "Create an empty
// block", so that the project page shows and the block comes through its own command.
inline void fillNewProjectDialog(QWidget* dialog, const QString& name, const QString& location) {
  auto* nameEdit = dialog->findChild<QLineEdit*>("pleName");
  nameEdit->selectAll();
  QTest::keyClicks(nameEdit, name);
  auto* folder = dialog->findChild<QLineEdit*>("pleLocation");
  folder->selectAll();
  QTest::keyClicks(folder, location);
  auto* emptyBlock = dialog->findChild<QCheckBox*>("pckCreateEmptyBlock");
  if (emptyBlock->isChecked())
    QTest::mouseClick(emptyBlock, Qt::LeftButton, Qt::NoModifier,
                      QPoint(8, emptyBlock->height() / 2));
  EXPECT_FALSE(emptyBlock->isChecked());
}

// Xvfb runs no window manager to honour the maximised state the program asks for a fresh user:
// the window is given the screen's room, as a window manager gives it.
inline void placeAsMaximized(QWidget* window) {
  if (window->windowState() & Qt::WindowMaximized)
    window->setGeometry(window->screen()->availableGeometry());
}

// The controls of the window that the user cannot read or reach whole: partly outside the window
// or outside a parent, or narrower or lower than their text needs. What scrolls inside a scroll
// area is left out: the user reaches it by scrolling.
inline QStringList clippedControls(QWidget* window) {
  QStringList clipped;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible() || widget->window() != window) continue;
    const bool control = qobject_cast<QAbstractButton*>(widget) ||
                         qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
                         qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QTabBar*>(widget);
    auto* label = qobject_cast<QLabel*>(widget);
    if (!control && !(label && !label->text().isEmpty())) continue;
    bool scrolled = false;
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    const QRect whole = shown;
    for (QWidget* parent = widget->parentWidget(); parent && !scrolled;
         parent = parent->parentWidget()) {
      if (auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget()))
        scrolled = area->viewport() == parent;
      shown &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
      if (parent == window) break;
    }
    if (scrolled) continue;
    // A size fixed smaller than the hint is the form's own choice (a small icon button).
    const QSize needed = widget->minimumSizeHint()
                             .expandedTo(widget->minimumSize())
                             .boundedTo(widget->maximumSize());
    // Two pixels less than a box asks for cut no glyph: its line height holds the font's whole
    // descent and the style's margins.
    constexpr int kSlack = 2;
    const auto short_ = [](int have, int need) { return have + kSlack < need; };
    QString why;
    if (short_(shown.width(), whole.width()) || short_(shown.height(), whole.height()))
      why = QString("cut by its parents to %1x%2 of %3x%4")
                .arg(shown.width())
                .arg(shown.height())
                .arg(whole.width())
                .arg(whole.height());
    else if (label && label->wordWrap() &&
             short_(label->height(), label->heightForWidth(label->width())))
      why = QString("%1 high of %2 for its text")
                .arg(label->height())
                .arg(label->heightForWidth(label->width()));
    else if (needed.isValid() && (!label || !label->wordWrap()) &&
             (short_(widget->width(), needed.width()) || short_(widget->height(), needed.height())))
      why = QString("%1x%2 of %3x%4")
                .arg(widget->width())
                .arg(widget->height())
                .arg(needed.width())
                .arg(needed.height());
    if (!why.isEmpty())
      clipped << QString("%1 %2 (%3): %4")
                     .arg(widget->metaObject()->className(), widget->objectName(),
                          label ? label->text().left(40) : QString(), why);
  }
  return clipped;
}

// The walk's main: a fresh user (`prepare` adds to its settings), then LVXMaster's start-up, the
// tests and `atEnd` inside it. The tests' result, else the program's.
inline int runWalk(int argc, char** argv, const std::function<void()>& prepare,
                   std::function<void()> atEnd) {
  ::testing::InitGoogleTest(&argc, argv);
  lvx::testing::guiInstallDirectory();
  const lvx::testing::BenchUser user;
  if (prepare) prepare();
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  static std::function<void()> end;
  end = std::move(atEnd);
  // The program makes its own application; the walk begins in its event loop.
  qAddPreRoutine([] {
    auto* starter = new WalkStarter(end);
    starter->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(starter);
  });
  const int programResult = runMaster(argc, argv);
  if (programResult != 0) std::printf("LVXMaster ended with %d\n", programResult);
  return WalkStarter::result != 0 ? WalkStarter::result : programResult;
}

}  // namespace lvx::master::testing
