#pragma once

#include <QString>

class QWidget;

namespace lvx::master {

// The style sheet that the desktop programs' dialogs share: a light gradient behind plain
// widgets, and the looks that the `customStyle` property selects.
QString commonDialogStyleSheet();

// Sets a widget's `customStyle` and polishes it again, so that the style sheet's selectors see
// the new value.
void setCustomStyle(QWidget* widget, const QString& style);

}  // namespace lvx::master
