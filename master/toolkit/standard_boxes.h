#pragma once

// The two standard boxes the main window reports errors and information with.

#include <QString>

class QWidget;

namespace lvx::master {

// Modal critical box titled "Error". The text is padded with blanks to 80 characters so that
// short messages do not give a cramped box; details, when given, are foldable.
void showErrorBox(QWidget* parent, const QString& text, const QString& details = QString());
// Modal information box titled "Information", the text as it is.
void showInformationBox(QWidget* parent, const QString& text);

}  // namespace lvx::master
