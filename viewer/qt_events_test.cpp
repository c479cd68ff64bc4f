// The desktop's input as the scene-graph library's events, without a window.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <vector>

#include "viewer/qt_events.h"

namespace lvx::viewer {
namespace {

using Event = osgGA::GUIEventAdapter;

// Walks osgKeyOf() through its order of sources: table, typed text, letter fallback, and 0 when
// none applies.
TEST(QtEvents, KeyCodes) {
  struct Case {
    int key;
    const char* text;
    Qt::KeyboardModifiers modifiers;
    int expected;
  };
  // Ctrl+A appears with and without text because platforms differ, and both must give 1. The
  // Return row has the text "\r" to show that the table wins over it. Rows for K and A with empty
  // text reach the letter fallback.
  const Case cases[] = {
      {Qt::Key_A, "a", Qt::NoModifier, 'a'},
      {Qt::Key_A, "A", Qt::ShiftModifier, 'A'},
      {Qt::Key_A, "\x01", Qt::ControlModifier, 1},
      {Qt::Key_A, "", Qt::ControlModifier, 1},
      {Qt::Key_K, "", Qt::ShiftModifier, 'K'},
      {Qt::Key_Less, "<", Qt::ShiftModifier, '<'},
      {Qt::Key_Space, " ", Qt::ControlModifier, ' '},
      {Qt::Key_Return, "\r", Qt::NoModifier, Event::KEY_Return},
      {Qt::Key_Home, "", Qt::ShiftModifier, Event::KEY_Home},
      {Qt::Key_Left, "", Qt::NoModifier, Event::KEY_Left},
      {Qt::Key_PageDown, "", Qt::NoModifier, Event::KEY_Page_Down},
      {Qt::Key_F1, "", Qt::NoModifier, Event::KEY_F1},
      {Qt::Key_unknown, "", Qt::NoModifier, 0},
  };
  // The key code is printed on failure, since all rows share this one expectation.
  for (const Case& c : cases)
    EXPECT_EQ(osgKeyOf(c.key, QString::fromLatin1(c.text), c.modifiers), c.expected) << c.key;
  EXPECT_EQ(osgModifiersOf(Qt::ShiftModifier | Qt::ControlModifier),
            Event::MODKEY_SHIFT | Event::MODKEY_CTRL);
  EXPECT_EQ(osgModifiersOf(Qt::AltModifier), int(Event::MODKEY_ALT));
  EXPECT_EQ(osgButtonOf(Qt::LeftButton), 1u);
  EXPECT_EQ(osgButtonOf(Qt::MiddleButton), 2u);
  EXPECT_EQ(osgButtonOf(Qt::RightButton), 3u);
  // A button without a number gives 0, which forwardEvent() takes as a reason to refuse the event.
  EXPECT_EQ(osgButtonOf(Qt::BackButton), 0u);
}

// Sends five events through one queue and then checks the four that should have arrived, in the
// order they were sent.
TEST(QtEvents, ForwardedAtPixelCentresWithYUp) {
  osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
  // Matches the upward y that forwardEvent() computes.
  queue->getCurrentEventState()->setMouseYOrientation(Event::Y_INCREASING_UPWARDS);
  // takeEvents() empties the queue. The copy into a vector allows access by index, which the
  // queue's list type lacks.
  const auto take = [&] {
    osgGA::EventQueue::Events events;
    queue->takeEvents(events);
    return std::vector<osg::ref_ptr<osgGA::Event>>(events.begin(), events.end());
  };
  const QKeyEvent press(QEvent::KeyPress, Qt::Key_W, Qt::ShiftModifier, "W");
  EXPECT_TRUE(forwardEvent(press, *queue, 1, 600));
  // The last argument marks the key as auto-repeated. It must be refused and leave nothing in the
  // queue.
  const QKeyEvent repeat(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, "w", true);
  EXPECT_FALSE(forwardEvent(repeat, *queue, 1, 600));
  const QMouseEvent click(QEvent::MouseButtonPress, QPointF(10, 20), Qt::RightButton,
                          Qt::RightButton, Qt::ControlModifier);
  EXPECT_TRUE(forwardEvent(click, *queue, 2, 1200));
  const QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(10, 20), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
  EXPECT_TRUE(forwardEvent(twice, *queue, 1, 600));
  // The fourth argument is the angle delta, and its negative y means a scroll down.
  const QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
  EXPECT_TRUE(forwardEvent(wheel, *queue, 1, 600));
  const auto events = take();
  ASSERT_EQ(events.size(), 4u);
  const auto* key = events[0]->asGUIEventAdapter();
  EXPECT_EQ(key->getEventType(), Event::KEYDOWN);
  EXPECT_EQ(key->getKey(), 'W');
  // Later events change the queue's current modifiers, so this also shows that each event keeps
  // the mask it was queued with.
  EXPECT_EQ(key->getModKeyMask(), unsigned(Event::MODKEY_SHIFT));
  const auto* mouse = events[1]->asGUIEventAdapter();
  EXPECT_EQ(mouse->getEventType(), Event::PUSH);
  // The button went in as number 3 and comes out as the library's mask value.
  EXPECT_EQ(mouse->getButton(), int(Event::RIGHT_MOUSE_BUTTON));
  // With ratio 2 and height 1200, x is (10 + 0.5) * 2 = 21 and y is 1200 - (20 + 0.5) * 2 = 1159.
  EXPECT_FLOAT_EQ(mouse->getX(), 21);
  EXPECT_FLOAT_EQ(mouse->getY(), 1159);
  EXPECT_EQ(mouse->getModKeyMask(), unsigned(Event::MODKEY_CTRL));
  EXPECT_EQ(events[2]->asGUIEventAdapter()->getEventType(), Event::DOUBLECLICK);
  EXPECT_EQ(events[3]->asGUIEventAdapter()->getScrollingMotion(), Event::SCROLL_DOWN);
}

}  // namespace
}  // namespace lvx::viewer
