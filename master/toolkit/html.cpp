/*
 * Builds rich text from plain strings, escaping what Qt would read as markup.
 */
#include "master/toolkit/html.h"

#include <QTextDocument>

namespace lvx::master {

QString htmlLink(const QString& text, const QString& target) {
  // One arg() call fills both places, so a "%2" inside the text stays as written.
  return QStringLiteral("<a href=\"%2\">%1</a>").arg(text.toHtmlEscaped(), target.toHtmlEscaped());
}

QString plainToolTip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

}  // namespace lvx::master
