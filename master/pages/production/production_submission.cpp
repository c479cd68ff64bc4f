/*
 * Takes a new production from the wizard to the job queue in one blocking call. The production
 * joins the reconstruction before the wizard opens, and one flag, set just by a successful
 * submission, decides at the end whether it stays.
 */
#include "master/pages/production/production_submission.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include <memory>
#include <optional>

#include "kernel/production/production.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/production/production_definition_dialog.h"
#include "master/toolkit/local_engine_start.h"
#include "master/toolkit/main_window_services.h"

namespace lvx::master {

MasterKernel::Production* defineAndSubmitProduction(QWidget* window,
                                                    MasterKernel::Reconstruction& reconstruction) {
  // Optional because there may be no main window services; the run then goes on without a lock.
  std::optional<LVXMaster_autoUpdateLocker> lock;
  if (MainWindowServices* services = MainWindowServices::instance()) lock.emplace(*services);

  MasterKernel::Production* production =
      reconstruction.addProduction(std::make_unique<MasterKernel::Production>(&reconstruction));
  bool submitted = false;
  {
    Dlg_productionDefinition wizard(window, production);
    if (wizard.exec() == QDialog::Accepted) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      submitted = production->submit({}) == 0;
      // Restored before the message box opens, so that the box does not show the wait cursor.
      QApplication::restoreOverrideCursor();
      if (!submitted)
        QMessageBox::warning(
            window, QCoreApplication::translate("LVXMaster_mainWindow", "Submission failed"),
            QCoreApplication::translate("LVXMaster_mainWindow", "Failed to submit production."));
    }
  }
  if (!submitted) {
    // Reached after a cancel and after a failed submission alike. The wizard, which holds the
    // production, is already destroyed by the end of its scope.
    reconstruction.removeProduction(production, 16);
    return nullptr;
  }
  if (MasterKernel::Project* project = production->project())
    startLocalEngineAfterSubmission(*project);
  return production;
}

}  // namespace lvx::master
