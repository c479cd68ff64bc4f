#pragma once

// The standard boxes the desktop programs report errors and information with.

#include <QString>

class QWidget;

namespace lvx::master {

// Modal critical box titled "Error". The text is padded with blanks to 80 characters so that
// short messages do not give a cramped box; details, when given, are foldable.
void showErrorBox(QWidget* parent, const QString& text, const QString& details = QString());
// Modal information box titled "Information", the text as it is.
void showInformationBox(QWidget* parent, const QString& text);
// Modal warning box with one OK button: the title, the text, and under it why (file names and
// the system's words, shown as plain text).
void showWarningBox(QWidget* parent, const QString& title, const QString& text,
                    const QString& reason);

}  // namespace lvx::master
