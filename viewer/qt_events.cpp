/*
 * Translates Qt input events into calls on an osgGA event queue. forwardEvent() is the entry: it
 * sorts by event type, converts key, button and modifiers through the small mapping functions, and
 * converts the pointer position to device pixels with y upwards. The modifier mask is written to
 * the queue's current state before the event is added, because the queue builds each event from
 * that state. Anything without a counterpart is reported as not taken.
 */
#include "viewer/qt_events.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <map>

namespace lvx::viewer {

namespace {

using Key = osgGA::GUIEventAdapter::KeySymbol;

// Built once, on the first call. Qt reports Shift+Tab as a key of its own, Backtab, so it maps to
// Tab as well. Qt's key codes do not tell left from right modifiers, so the left symbols stand for
// both.
const std::map<int, int>& namedKeys() {
  static const std::map<int, int> table = {
      {Qt::Key_Escape, Key::KEY_Escape},
      {Qt::Key_Tab, Key::KEY_Tab},
      {Qt::Key_Backtab, Key::KEY_Tab},
      {Qt::Key_Backspace, Key::KEY_BackSpace},
      {Qt::Key_Return, Key::KEY_Return},
      {Qt::Key_Enter, Key::KEY_KP_Enter},
      {Qt::Key_Insert, Key::KEY_Insert},
      {Qt::Key_Delete, Key::KEY_Delete},
      {Qt::Key_Pause, Key::KEY_Pause},
      {Qt::Key_Print, Key::KEY_Print},
      {Qt::Key_Home, Key::KEY_Home},
      {Qt::Key_End, Key::KEY_End},
      {Qt::Key_Left, Key::KEY_Left},
      {Qt::Key_Up, Key::KEY_Up},
      {Qt::Key_Right, Key::KEY_Right},
      {Qt::Key_Down, Key::KEY_Down},
      {Qt::Key_PageUp, Key::KEY_Page_Up},
      {Qt::Key_PageDown, Key::KEY_Page_Down},
      {Qt::Key_Shift, Key::KEY_Shift_L},
      {Qt::Key_Control, Key::KEY_Control_L},
      {Qt::Key_Alt, Key::KEY_Alt_L},
      {Qt::Key_Meta, Key::KEY_Meta_L},
      {Qt::Key_CapsLock, Key::KEY_Caps_Lock},
      {Qt::Key_NumLock, Key::KEY_Num_Lock},
      {Qt::Key_ScrollLock, Key::KEY_Scroll_Lock},
      {Qt::Key_Space, Key::KEY_Space},
      {Qt::Key_F1, Key::KEY_F1},
      {Qt::Key_F2, Key::KEY_F2},
      {Qt::Key_F3, Key::KEY_F3},
      {Qt::Key_F4, Key::KEY_F4},
      {Qt::Key_F5, Key::KEY_F5},
      {Qt::Key_F6, Key::KEY_F6},
      {Qt::Key_F7, Key::KEY_F7},
      {Qt::Key_F8, Key::KEY_F8},
      {Qt::Key_F9, Key::KEY_F9},
      {Qt::Key_F10, Key::KEY_F10},
      {Qt::Key_F11, Key::KEY_F11},
      {Qt::Key_F12, Key::KEY_F12},
  };
  return table;
}

}  // namespace

int osgKeyOf(int qtKey, const QString& text, Qt::KeyboardModifiers modifiers) {
  const auto named = namedKeys().find(qtKey);
  // The table comes before the text because some named keys also type a character: Return types
  // "\r" but must arrive as KEY_Return.
  if (named != namedKeys().end()) return named->second;
  if (!text.isEmpty() && text.at(0).unicode() != 0) return text.at(0).unicode();
  // Without a typed text (some platforms give none with Ctrl): letters as they would type.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
    // Letters become control codes 1 to 26, so Ctrl+C gives 'C' - 'A' + 1 = 3.
    if (modifiers & Qt::ControlModifier) return qtKey - Qt::Key_A + 1;
    return (modifiers & Qt::ShiftModifier) ? qtKey : qtKey - Qt::Key_A + 'a';
  }
  // In the printable ASCII range Qt's key codes equal the characters.
  if (qtKey >= 0x20 && qtKey < 0x7f) return qtKey;
  return 0;
}

// The SHIFT, CTRL, ALT and META masks each join the left and right bits, so test them with &
// rather than for one side. Other Qt modifiers, such as the keypad flag, are dropped.
int osgModifiersOf(Qt::KeyboardModifiers modifiers) {
  int mask = 0;
  if (modifiers & Qt::ShiftModifier) mask |= osgGA::GUIEventAdapter::MODKEY_SHIFT;
  if (modifiers & Qt::ControlModifier) mask |= osgGA::GUIEventAdapter::MODKEY_CTRL;
  if (modifiers & Qt::AltModifier) mask |= osgGA::GUIEventAdapter::MODKEY_ALT;
  if (modifiers & Qt::MetaModifier) mask |= osgGA::GUIEventAdapter::MODKEY_META;
  return mask;
}

// These are the ordinal numbers the queue's button calls expect, not the bit masks that the
// resulting events carry.
unsigned osgButtonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return 1;
    case Qt::MiddleButton:
      return 2;
    case Qt::RightButton:
      return 3;
    default:
      return 0;
  }
}

bool forwardEvent(const QEvent& event, osgGA::EventQueue& queue, double ratio, int height) {
  // The centre of the pixel under the pointer.
  const auto place = [&](const QPointF& p, float& x, float& y) {
    x = static_cast<float>((p.x() + 0.5) * ratio);
    y = static_cast<float>(height - (p.y() + 0.5) * ratio);
  };
  float x = 0, y = 0;
  switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto& key = static_cast<const QKeyEvent&>(event);
      if (key.isAutoRepeat()) return false;
      const int code = osgKeyOf(key.key(), key.text(), key.modifiers());
      if (code == 0) return false;
      queue.getCurrentEventState()->setModKeyMask(osgModifiersOf(key.modifiers()));
      if (event.type() == QEvent::KeyPress)
        queue.keyPress(code);
      else
        queue.keyRelease(code);
      return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      const auto& mouse = static_cast<const QMouseEvent&>(event);
      const unsigned button = osgButtonOf(mouse.button());
      if (button == 0) return false;
      queue.getCurrentEventState()->setModKeyMask(osgModifiersOf(mouse.modifiers()));
      place(mouse.localPos(), x, y);
      // Qt sends the double click in place of the second press, so it has to be queued as a press
      // of its own kind or the following release would have no partner.
      if (event.type() == QEvent::MouseButtonPress)
        queue.mouseButtonPress(x, y, button);
      else if (event.type() == QEvent::MouseButtonRelease)
        queue.mouseButtonRelease(x, y, button);
      else
        queue.mouseDoubleButtonPress(x, y, button);
      return true;
    }
    case QEvent::MouseMove: {
      const auto& mouse = static_cast<const QMouseEvent&>(event);
      queue.getCurrentEventState()->setModKeyMask(osgModifiersOf(mouse.modifiers()));
      place(mouse.localPos(), x, y);
      // The queue makes this a drag or a plain move from the buttons it holds as pressed, so
      // presses and releases must have been forwarded too.
      queue.mouseMotion(x, y);
      return true;
    }
    case QEvent::Wheel: {
      const auto& wheel = static_cast<const QWheelEvent&>(event);
      queue.getCurrentEventState()->setModKeyMask(osgModifiersOf(wheel.modifiers()));
      // Each event gives one scroll step, whatever the size of the delta. Vertical movement wins,
      // and the horizontal part counts only when y is 0. No position is set, so the step carries
      // the last one the queue knows.
      const QPoint delta = wheel.angleDelta();
      if (delta.y() > 0)
        queue.mouseScroll(osgGA::GUIEventAdapter::SCROLL_UP);
      else if (delta.y() < 0)
        queue.mouseScroll(osgGA::GUIEventAdapter::SCROLL_DOWN);
      else if (delta.x() > 0)
        queue.mouseScroll(osgGA::GUIEventAdapter::SCROLL_LEFT);
      else if (delta.x() < 0)
        queue.mouseScroll(osgGA::GUIEventAdapter::SCROLL_RIGHT);
      else
        return false;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace lvx::viewer
