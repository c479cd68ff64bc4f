#include "master/toolkit/html.h"

#include <QCoreApplication>

namespace lvx::master {

QString htmlLink(const QString& text, const QString& target) {
  return QStringLiteral("<a href=\"%2\">%1</a>").arg(text.toHtmlEscaped(), target.toHtmlEscaped());
}

QString descriptionPlaceholderHtml() {
  return QStringLiteral(
             "<span style=\"color:#808080; font-style:italic; font-size:8pt;\">%1</span>")
      .arg(QCoreApplication::translate("QObject", "enter your description here").toHtmlEscaped());
}

}  // namespace lvx::master
