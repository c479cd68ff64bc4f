#pragma once

// What the production page asks of the main window it lives in: the refresh lock and interval,
// the actions on a whole production, the description dialog, the job queue monitor and showing
// an item again. The main window implements it; tests may give a stand-in.

class QWidget;

namespace MasterKernel {
class MasterItem;
class Production;
}  // namespace MasterKernel

namespace lvx::master {

class ProductionPageHost {
 public:
  virtual ~ProductionPageHost() = default;
  // The window the page's boxes and dialogs are modal over.
  virtual QWidget* hostWindow() = 0;
  // Above 0 while the pages must not refresh themselves.
  virtual int autoUpdateLockCount() const = 0;
  virtual int autoUpdateInterval() const = 0;  // milliseconds
  // Each reports its own failure.
  virtual void resubmitProduction(MasterKernel::Production* production) = 0;
  virtual void submitProductionUpdate(MasterKernel::Production* production) = 0;
  virtual bool cancelProduction(MasterKernel::Production* production) = 0;
  virtual void openProductionOutputDirectory(MasterKernel::Production* production) = 0;
  virtual bool editProjectItemDescription(MasterKernel::MasterItem* item) = 0;
  virtual void openJobQueueMonitor() = 0;
  virtual void showProjectItem(MasterKernel::MasterItem* item) = 0;
};

}  // namespace lvx::master
