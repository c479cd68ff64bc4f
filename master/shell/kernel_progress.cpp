/*
 * Drives one shared QProgressDialog through the begin, steps and end of a report, and ties the
 * window's auto-update lock to the active flag. init has to come first: without a dialog, begin
 * does nothing and step lets the work go on. A cancel seen in step closes the report through end,
 * so a later call of end finds it inactive and returns.
 */
#include "master/shell/kernel_progress.h"

#include <QApplication>

#include "master/toolkit/main_window_services.h"

namespace lvx::master {

KernelProgress& KernelProgress::instance() {
  static KernelProgress progress;
  return progress;
}

void KernelProgress::init(QWidget* parent, MainWindowServices* window) {
  KernelProgress& progress = instance();
  // Ending the running report releases its lock on the old window before `window` changes.
  if (progress.active) progress.end();
  auto* dialog = new QProgressDialog(parent, Qt::CustomizeWindowHint);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(QApplication::applicationName());
  // A new dialog would show itself once its minimum duration has passed, with no report running.
  dialog->reset();
  progress.dialog = dialog;
  progress.window = window;
  progress.active = false;
}

void KernelProgress::begin(int maximum, const char* title) {
  if (!dialog) return;
  dialog->setLabelText(QCoreApplication::translate("QObject", title));
  dialog->setMinimum(0);
  dialog->setMaximum(maximum);
  dialog->setValue(0);
  if (window) window->lockAutoUpdate();
  active = true;
}

bool KernelProgress::step(int value) {
  if (!dialog) return true;
  if (!active) return !dialog->wasCanceled();
  dialog->setValue(value);
  if (dialog->wasCanceled()) {
    end();
    return false;
  }
  return true;
}

void KernelProgress::end() {
  if (!active) return;
  if (dialog) {
    dialog->setValue(dialog->maximum());
    dialog->hide();
  }
  if (window) window->unlockAutoUpdate();
  active = false;
}

}  // namespace lvx::master
