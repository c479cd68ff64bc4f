#pragma once

#include <QString>

class QWidget;

namespace lvx::master {

// The style sheet that the desktop programs' dialogs share: a light gradient behind plain
// widgets, and the looks that the `customStyle` property selects.
QString commonDialogStyleSheet();

// Polishes a widget again, so that the style sheet's selectors see its properties and state as they
// are now.
void repolish(QWidget* widget);

// Sets a widget's `customStyle` and polishes it again.
void setCustomStyle(QWidget* widget, const QString& style);

}  // namespace lvx::master
