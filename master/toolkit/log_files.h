#pragma once

// The log viewer and the confirmation of a written file.

#include <QDialog>
#include <QFile>
#include <QString>
#include <QTimer>

#include <memory>

class QTextDecoder;

namespace Ui {
class dlg_viewLog;
class dlg_fileCreated;
}  // namespace Ui

namespace lvx::master {

// Shows a text log and follows it while it grows: once a second it appends what the file gained.
// A file that does not exist yet (or cannot be opened) is tried again at each tick.
class Dlg_viewLog : public QDialog {
  Q_OBJECT

 public:
  explicit Dlg_viewLog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~Dlg_viewLog() override;

  void setLogFile(const QString& path);

 public slots:
  void updateLog();
  void setWordWrapEnabled(bool enabled);

 private:
  std::unique_ptr<Ui::dlg_viewLog> ui_;
  QFile file_;
  std::unique_ptr<QTextDecoder> decoder_;  // UTF-8, across chunk ends
  bool pendingCarriageReturn_ = false;
  QTimer* timer_ = nullptr;
};

// Tells that a file was written; offers to open it with its default application (after OK, when
// the box is shown and checked) and to show it in its folder.
class Dlg_fileCreated : public QDialog {
  Q_OBJECT

 public:
  explicit Dlg_fileCreated(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~Dlg_fileCreated() override;

  void setFile(const QString& path);
  void setOpenFileShown(bool shown);

 public slots:
  void accept() override;
  void openFile();
  void openFolder();

 private:
  std::unique_ptr<Ui::dlg_fileCreated> ui_;
  QString path_;
};

}  // namespace lvx::master
