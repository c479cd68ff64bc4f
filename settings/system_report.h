#pragma once

// The two reports of the settings tool built from one SystemInformation: a rich-text summary and
// a full plain-text report. Texts are translated in the context "MainDialog".

#include <QString>

#include "settings/system_information.h"

namespace lvx::settings {

// Paragraphs with an indentation of non-breaking spaces. Labels and values are HTML-escaped.
class HtmlReportMaker {
 public:
  virtual ~HtmlReportMaker() = default;

  QString indent() const;
  void addItem(const QString& label, const QString& value);
  void beginSection(const QString& title);
  void endSection();
  const QString& text() const { return text_; }

 private:
  QString text_;
  int level_ = 0;
};

// Lines indented by four blanks per level.
class PlainTextReportMaker {
 public:
  virtual ~PlainTextReportMaker() = default;

  QString indent() const;
  void addItem(const QString& label, const QString& value);
  void addSection(const QString& title);
  void endSection();
  // An empty line, not indented: the separation of two entries of a list.
  void addBlankLine();
  const QString& text() const { return text_; }

 private:
  QString text_;
  int level_ = 0;
};

// Host, operating system, processors, memory and display adapters.
QString systemSummaryHtml(const SystemInformation& info);
// Everything, network card, system disk, motherboard and BIOS included.
QString systemReportText(const SystemInformation& info);

}  // namespace lvx::settings
