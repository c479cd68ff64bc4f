/*
 * Holds the shared style sheet and makes looks chosen by a property take effect at run time. Style
 * sheet rules such as *[customStyle="HelpFrame"] are matched when a widget is polished, so
 * setCustomStyle stores the property first and then has repolish match the rules anew.
 */
#include "master/toolkit/dialog_style.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace lvx::master {

QString commonDialogStyleSheet() {
  return QStringLiteral(
      "QDialog { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, "
      "stop:1 #EEEEEE); }\n"
      "*[customStyle=\"MainInstruction\"] { color: #003399; font-size: 12pt; }\n"
      "*[customStyle=\"HelpFrame\"] { background-color: #FFFFBF; border: 1px solid #D0D0D0; "
      "border-radius: 3px; padding: 5px; }\n"
      "*[customStyle=\"CategoryList\"] { background-color: #F4F4F4; border: none; }\n"
      "*[customStyle=\"CategoryStack\"] { background-color: #FFFFFF; }\n"
      "*[customStyle=\"CategoryHeader\"] { background-color: #FFFFFF; "
      "border-bottom: 1px solid #D0D0D0; }\n"
      "*[customStyle=\"CategoryHeaderTitle\"] { color: #003399; font-size: 12pt; }\n"
      "*[customStyle=\"CategoryHeaderHelp\"] { color: #505050; }\n"
      "*[customStyle=\"SubCategoryHeader\"] { color: #003399; font-weight: bold; }\n");
}

void repolish(QWidget* widget) {
  // Unpolishing comes first, to drop what the style set up for the old property values.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

// A name that no rule of the sheet mentions simply gets no special look.
void setCustomStyle(QWidget* widget, const QString& style) {
  widget->setProperty("customStyle", style);
  repolish(widget);
}

}  // namespace lvx::master
