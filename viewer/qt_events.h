#pragma once

// The desktop's keys, buttons, wheel and modifiers as the scene-graph library's events.

#include <QEvent>
#include <QString>
#include <Qt>

#include <osgGA/EventQueue>

namespace lvx::viewer {

// The key code of a key event: named keys by table, else the typed character (Ctrl+a types
// code 1), else the key's own code; 0 for a key without either.
int osgKeyOf(int qtKey, const QString& text, Qt::KeyboardModifiers modifiers);
int osgModifiersOf(Qt::KeyboardModifiers modifiers);
// 1 left, 2 middle, 3 right; 0 for other buttons.
unsigned osgButtonOf(Qt::MouseButton button);

// Puts a key, mouse or wheel event into the queue, at the centre of the pointer's pixel in a
// window `height` pixels high whose y grows upwards; `ratio` is the device pixel ratio. False for
// an event it does not take (auto-repeated keys included, so that a held key stays held).
bool forwardEvent(const QEvent& event, osgGA::EventQueue& queue, double ratio, int height);

}  // namespace lvx::viewer
