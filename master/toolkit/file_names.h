#pragma once

// File names that the user types or that the programs propose.

#include <QChar>
#include <QString>
#include <QStringList>

class QWidget;

namespace lvx::master {

// The name with each of \ / : * ? " < > | and every control character replaced by
// `replacement`; a name that would still be unusable as a file name (empty, "." or "..") becomes
// the replacement character repeated (once for the empty name). Dots and blanks elsewhere stay.
QString sanitizeFileName(const QString& name, QChar replacement);

// True when the text holds any of \ / : * ? " < > |.
bool hasInvalidFileNameCharacter(const QString& text);

// The path itself when nothing of that path exists; else the first free path of the same folder
// named "<base> (<n>).<extension>" (no dot without an extension), n from 2 upward.
QString uniqueFilePath(const QString& path);

// The same with "<base>-<n>"; a base name that already ends with "-<integer>" loses that ending
// first ("tile-3.obj" gives "tile-2.obj" when that is free).
QString uniqueFilePathWithDash(const QString& path);

// Asks for an existing folder: a list of that one folder, or an empty list when the user cancels.
QStringList askDirectoryAsList(QWidget* parent, const QString& caption,
                               const QString& startDirectory);

}  // namespace lvx::master
