#pragma once

#include <QString>

class QWidget;

namespace lvx::scenecomposer {

// Modal box titled "Warning", the text padded with blanks to 80 characters (so the box stays
// wide), the details, when given, foldable.
void showWarningBox(QWidget* parent, const QString& text, const QString& details = QString());

}  // namespace lvx::scenecomposer
