#pragma once

// The one progress dialog that every progress report of the model shares. The model reports
// begin, steps and end on the GUI thread while it keeps that thread busy; the dialog is window
// modal, so each step lets it handle the window's events, which is how a click on Cancel is seen.
// An active report holds one auto-update lock of the window.

#include <QPointer>
#include <QProgressDialog>

class QWidget;

namespace lvx::master {

class MainWindowServices;

struct KernelProgress {
  QPointer<QProgressDialog> dialog;  // a child of the window, which deletes it
  MainWindowServices* window = nullptr;
  bool active = false;

  // The process-wide state, idle and without a dialog until init.
  static KernelProgress& instance();
  // Makes the shared dialog, a child of `parent`, whose locks `window` takes; an earlier dialog is
  // replaced.
  static void init(QWidget* parent, MainWindowServices* window);

  // The title goes through the translations as it is (UTF-8).
  void begin(int maximum, const char* title);
  // False when the user cancelled: the report is then over and its lock released.
  bool step(int value);
  void end();
};

}  // namespace lvx::master
