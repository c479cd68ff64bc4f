#pragma once

// The check of the graphics system after the desktop program has started: an OpenGL context
// with the needed capabilities, the driver's timeout watchdog, and the card's benchmark score,
// measured once per card and kept in the shared settings.

#include <QString>

class QWidget;

namespace lvx::master {

// Tells the user the card's score: below 1 the minimum is not met, below 20 the recommendation.
void reportGpuScore(QWidget* window, const QString& renderer, float score);

// Runs the check with its message boxes (parented to `window`); false when the program must end:
// no usable OpenGL context, or the user chose to exit at the watchdog question.
bool checkSystemPrerequisites(QWidget* window);

}  // namespace lvx::master
