#pragma once

// The main window's side of the production page: the actions on a whole production, run under
// the wait cursor and reported in the window's own boxes.

#include "master/pages/production/production_page_host.h"

namespace lvx::master {

class LVXMaster_mainWindow;

class MainWindowProductionHost : public ProductionPageHost {
 public:
  explicit MainWindowProductionHost(LVXMaster_mainWindow& window) : window_(window) {}

  QWidget* hostWindow() override;
  int autoUpdateLockCount() const override;
  int autoUpdateInterval() const override;
  void resubmitProduction(MasterKernel::Production* production) override;
  void submitProductionUpdate(MasterKernel::Production* production) override;
  bool cancelProduction(MasterKernel::Production* production) override;
  void openProductionOutputDirectory(MasterKernel::Production* production) override;
  bool editProjectItemDescription(MasterKernel::MasterItem* item) override;
  void openJobQueueMonitor() override;
  void showProjectItem(MasterKernel::MasterItem* item) override;

 private:
  LVXMaster_mainWindow& window_;
};

}  // namespace lvx::master
