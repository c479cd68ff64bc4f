/*
 * Implements a log viewer that polls a growing file and a dialog that confirms a written file. The
 * viewer keeps its file open between ticks, so each read yields only the new bytes, which pass
 * through a UTF-8 decoder and line end handling before they join the text. The confirmation keeps
 * the path from setFile() and hands it to the desktop when asked to open the file or show its
 * folder.
 */
#include "master/toolkit/log_files.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLayout>
#include <QScrollBar>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDecoder>

#include <algorithm>

#include "master/toolkit/desktop.h"
#include "ui_dlg_fileCreated.h"
#include "ui_dlg_viewLog.h"

namespace lvx::master {

Dlg_viewLog::Dlg_viewLog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui_(std::make_unique<Ui::dlg_viewLog>()) {
  ui_->setupUi(this);
  setStyleSheet(styleSheet());
  connect(ui_->pckWordWrap, &QCheckBox::toggled, this, &Dlg_viewLog::setWordWrapEnabled);
  // toggled() reports changes only, so the starting mode is set by hand.
  setWordWrapEnabled(true);
}

// Defined here because the header only declares the types that the unique_ptr members delete.
Dlg_viewLog::~Dlg_viewLog() = default;

void Dlg_viewLog::setLogFile(const QString& path) {
  file_.close();
  file_.setFileName(path);
  // Half a character or a held carriage return of the old file must not leak into the new one.
  decoder_.reset();
  pendingCarriageReturn_ = false;
  setWindowTitle(QCoreApplication::translate("Dlg_viewLog", "View log") + QStringLiteral(" [") +
                 QFileInfo(path).fileName() + QStringLiteral("]"));
  ui_->pTextEdit->clear();
  // One timer serves all later files; a second connection would run updateLog() twice a tick.
  if (!timer_) {
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &Dlg_viewLog::updateLog);
  }
  timer_->start(1000);
  updateLog();
}

void Dlg_viewLog::updateLog() {
  if (!file_.isOpen()) {
    if (!file_.open(QIODevice::ReadOnly)) return;
    // Made together with the opening, so an open file always has a decoder.
    decoder_.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
  }
  const QByteArray bytes = file_.readAll();
  if (bytes.isEmpty()) return;
  // An incomplete character at the end stays in the decoder until its other bytes arrive.
  QString text = decoder_->toUnicode(bytes);
  // Line ends as in text mode: a carriage return before a line feed goes, also across chunks.
  if (pendingCarriageReturn_) text.prepend(QLatin1Char('\r'));
  // "2%\r" shows "2%" and sets the flag; if "\n" comes next, it becomes "\r\n" and then one "\n".
  // If the decoder gives no text yet, the prepended return is simply held again.
  pendingCarriageReturn_ = text.endsWith(QLatin1Char('\r'));
  if (pendingCarriageReturn_) text.chop(1);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (text.isEmpty()) return;

  // Appended where the last chunk ended, so that a line written in two parts stays one line;
  // the view follows the end only when it was there.
  QScrollBar* bar = ui_->pTextEdit->verticalScrollBar();
  // Read before the insertion, which can raise the maximum.
  const bool atEnd = bar->value() == bar->maximum();
  QTextCursor cursor(ui_->pTextEdit->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  if (atEnd) bar->setValue(bar->maximum());
}

void Dlg_viewLog::setWordWrapEnabled(bool enabled) {
  ui_->pTextEdit->setLineWrapMode(enabled ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

Dlg_fileCreated::Dlg_fileCreated(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui_(std::make_unique<Ui::dlg_fileCreated>()) {
  ui_->setupUi(this);
  setStyleSheet(styleSheet());
  connect(ui_->plblOpenFolder, &QLabel::linkActivated, this, &Dlg_fileCreated::openFolder);
}

Dlg_fileCreated::~Dlg_fileCreated() = default;

void Dlg_fileCreated::setFile(const QString& path) {
  path_ = path;
  ui_->plblFileCreated->setText(
      QCoreApplication::translate("Dlg_fileCreated", "%1 has been successfully created.")
          .arg(QFileInfo(path).fileName()));
  // A long name wraps: grow to the height that the text needs at this width.
  layout()->activate();
  // Only grows: at height 120, a need of 150 gives 150 and a need of 90 keeps 120. Without a
  // height-for-width layout the need is -1, which also keeps the height.
  resize(width(), std::max(height(), heightForWidth(width())));
}

void Dlg_fileCreated::setOpenFileShown(bool shown) { ui_->pckOpenFile->setVisible(shown); }

void Dlg_fileCreated::accept() {
  QDialog::accept();
  // The base call has already hidden the dialog, so isVisible() would be false for the box in any
  // case; isHidden() still tells whether the box itself was hidden.
  if (!ui_->pckOpenFile->isHidden() && ui_->pckOpenFile->isChecked()) openFile();
}

void Dlg_fileCreated::openFile() { openWithDesktop(path_); }

void Dlg_fileCreated::openFolder() { showInFolder(path_); }

}  // namespace lvx::master
