#include "master/toolkit/report_viewer.h"

#include <QDialog>
#include <QFile>

#include "master/toolkit/gui_helpers.h"
#include "ui_dlg_viewReport.h"

namespace lvx::master {

void showReport(QWidget* parent, const ReportView& view, const QString& html) {
  QDialog dialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  Ui::dlg_viewReport form;
  form.setupUi(&dialog);
  dialog.setWindowTitle(view.windowTitle);
  form.plblTitle->setText(view.title);
  // Words are never cut, as a browser lays out the report's tables: a narrow column grows to
  // its longest word instead of breaking "Percentage" over three lines.
  form.pTextEdit->setWordWrapMode(QTextOption::WordWrap);
  form.pTextEdit->setHtml(html);
  if (!view.minimumSize.isEmpty()) dialog.setMinimumSize(view.minimumSize);
  dialog.exec();
}

bool showReportFile(QWidget* parent, const ReportView& view, const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return false;
  // The writer decides where lines break; HTML reads a line break as a blank, so words that a
  // break separates stay apart.
  QStringList lines;
  while (!file.atEnd()) {
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    lines << decodedText(line);
  }
  showReport(parent, view, lines.join('\n'));
  return true;
}

}  // namespace lvx::master
