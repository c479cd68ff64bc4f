#pragma once

// The report viewer of the desktop programs: a modal dialog that shows an HTML report read-only
// under a title (the aerotriangulation report, a split report, tag statistics).

#include <QSize>
#include <QString>

#include <filesystem>

class QWidget;

namespace lvx::master {

struct ReportView {
  QString windowTitle;
  QString title;      // above the report
  QSize minimumSize;  // none when empty
};

// Runs the viewer over `parent` with `html`, which the caller has escaped where it holds names.
void showReport(QWidget* parent, const ReportView& view, const QString& html);
// The report of an HTML file, read as UTF-8 (a line that is not valid UTF-8 as Latin-1), its
// lines joined with "\n". False, with no dialog, when the file cannot be read.
bool showReportFile(QWidget* parent, const ReportView& view, const std::filesystem::path& path);

}  // namespace lvx::master
