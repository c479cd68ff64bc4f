/*
 * Carries out what the production page asks of the main window. Most calls pass straight to the
 * window and hand back its answer; resubmitting and updating a production run here instead. Both
 * submit through the kernel, take a nonzero result as failure, which ends in a warning box, and
 * only on success go on to start the local engine.
 */
#include "master/shell/production_page_actions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include "kernel/production/production.h"
#include "kernel/production/production_operations.h"
#include "kernel/project/project.h"
#include "master/shell/main_window.h"
#include "master/toolkit/local_engine_start.h"
#include "master/toolkit/wait_cursor.h"

namespace lvx::master {
namespace {

// Looks the text up in the main window's translation context; a text with no translation comes
// back as it is.
QString translated(const char* text) {
  return QCoreApplication::translate("LVXMaster_mainWindow", text);
}

// The wait cursor until `restore` or the end of the scope, whichever comes first.

bool confirmSubmission(QWidget* parent) {
  QMessageBox question(QMessageBox::Warning, translated("Confirm submission"),
                       translated("The existing production results will be overwitten."),
                       QMessageBox::Ok | QMessageBox::Cancel, parent);
  question.setDefaultButton(QMessageBox::NoButton);
  // Escape or closing the box counts as Cancel, so only a press of OK gives true.
  return question.exec() == QMessageBox::Ok;
}

}  // namespace

QWidget* MainWindowProductionHost::hostWindow() { return &window_; }
int MainWindowProductionHost::autoUpdateLockCount() const { return window_.autoUpdateLockCount(); }
int MainWindowProductionHost::autoUpdateInterval() const { return window_.autoUpdateInterval(); }

// The locker lives to the end of the method, so it also spans the warning box and the engine's
// start.
void MainWindowProductionHost::resubmitProduction(MasterKernel::Production* production) {
  LVXMaster_autoUpdateLocker lock(window_);
  WaitCursor wait;
  // Qualified, since the bare name would find this method and not the kernel's function.
  const int result = MasterKernel::resubmitProduction(*production, {});
  // Restored before the result is examined, so that the modal warning does not show under the wait
  // cursor.
  wait.restore();
  if (result != 0) {
    QMessageBox::warning(&window_, translated("Submission failed"),
                         translated("Failed to resubmit production."));
    return;
  }
  // A production without a project is still submitted, but no engine start follows.
  if (MasterKernel::Project* project = production->project())
    startLocalEngineAfterSubmission(*project);
}

// The question comes before the locker and the wait cursor, so a refusal leaves everything
// untouched.
void MainWindowProductionHost::submitProductionUpdate(MasterKernel::Production* production) {
  if (!confirmSubmission(&window_)) return;
  LVXMaster_autoUpdateLocker lock(window_);
  WaitCursor wait;
  const int result = production->submitUpdate({});
  wait.restore();
  if (result != 0) {
    QMessageBox::warning(&window_, translated("Submission failed"),
                         translated("Failed to submit update."));
    return;
  }
  if (MasterKernel::Project* project = production->project())
    startLocalEngineAfterSubmission(*project);
}

bool MainWindowProductionHost::cancelProduction(MasterKernel::Production* production) {
  return window_.cancelProduction(production);
}

void MainWindowProductionHost::openProductionOutputDirectory(MasterKernel::Production* production) {
  window_.openProductionOutputDirectory(production);
}

bool MainWindowProductionHost::editProjectItemDescription(MasterKernel::MasterItem* item) {
  return window_.editProjectItemDescription(item);
}

void MainWindowProductionHost::openJobQueueMonitor() { window_.openJobQueueMonitor(); }

void MainWindowProductionHost::showProjectItem(MasterKernel::MasterItem* item) {
  window_.showProjectItem(item);
}

}  // namespace lvx::master
