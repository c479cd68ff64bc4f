#include "master/toolkit/html.h"

namespace lvx::master {

QString htmlLink(const QString& text, const QString& target) {
  return QStringLiteral("<a href=\"%2\">%1</a>").arg(text.toHtmlEscaped(), target.toHtmlEscaped());
}

}  // namespace lvx::master
