/*
 * Cleans proposed file names and finds paths that are not yet taken. Both unique-path functions
 * return a free path at once; otherwise they split it and let firstFree count upward, differing
 * only in the text around the number. The result is merely checked, not created, so it is free
 * only at the time of the call.
 */
#include "master/toolkit/file_names.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace lvx::master {

namespace {

constexpr const char kInvalidCharacters[] = "\\/:*?\"<>|";

// Control characters count here, but hasInvalidFileNameCharacter looks for the nine listed ones
// alone.
bool isInvalid(QChar c) {
  return c.unicode() < 0x20 || c.unicode() == 0x7f || QLatin1String(kInvalidCharacters).contains(c);
}

// The folder, complete base name and extension (after the last dot) of a path.
struct PathParts {
  QString folder;
  QString base;
  QString extension;
};

// "data.tar.gz" splits into base "data.tar" and extension "gz".
PathParts split(const QString& path) {
  const QFileInfo info(path);
  return {info.path(), info.completeBaseName(), info.suffix()};
}

QString firstFree(const PathParts& parts, const QString& separator, const QString& close) {
  for (long long n = 2;; ++n) {
    QString name = parts.base + separator + QString::number(n) + close;
    if (!parts.extension.isEmpty()) name += QLatin1Char('.') + parts.extension;
    const QString candidate = QDir(parts.folder).filePath(name);
    if (!QFileInfo::exists(candidate)) return candidate;
  }
}

}  // namespace

QString sanitizeFileName(const QString& name, QChar replacement) {
  QString result = name;
  for (QChar& c : result)
    if (isInvalid(c)) c = replacement;
  if (result.isEmpty()) return QString(replacement);
  // Only these exact names are replaced, character by character: ".." becomes "__", while "..."
  // stays.
  if (result == QLatin1String(".") || result == QLatin1String(".."))
    return QString(result.size(), replacement);
  return result;
}

bool hasInvalidFileNameCharacter(const QString& text) {
  for (QChar c : text)
    if (QLatin1String(kInvalidCharacters).contains(c)) return true;
  return false;
}

QString uniqueFilePath(const QString& path) {
  if (!QFileInfo::exists(path)) return path;
  return firstFree(split(path), QStringLiteral(" ("), QStringLiteral(")"));
}

QString uniqueFilePathWithDash(const QString& path) {
  if (!QFileInfo::exists(path)) return path;
  PathParts parts = split(path);
  const int dash = parts.base.lastIndexOf(QLatin1Char('-'));
  if (dash >= 0) {
    bool isInteger = false;
    // The text tested includes the dash, so "tile-3" is read as -3 and cut to "tile"; "tile-a" and
    // "tile-" are no integers and stay whole.
    parts.base.mid(dash).toLongLong(&isInteger);
    if (isInteger) parts.base.truncate(dash);
  }
  return firstFree(parts, QStringLiteral("-"), QString());
}

QStringList askDirectoryAsList(QWidget* parent, const QString& caption,
                               const QString& startDirectory) {
  const QString folder =
      QFileDialog::getExistingDirectory(parent, caption, startDirectory, QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return {};
  return {folder};
}

}  // namespace lvx::master
