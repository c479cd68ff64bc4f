#pragma once

// What the banner, the options and the pages ask of the program's one main window. The main
// window implements it and records itself as the process's instance; tests give a stand-in.

#include <vector>

namespace MasterKernel {
class InternalTile;
class Reconstruction;
}  // namespace MasterKernel

namespace lvx::master {

class MainWindowServices {
 public:
  virtual ~MainWindowServices() = default;
  // Above 0 while the pages must not refresh themselves.
  virtual int autoUpdateLockCount() const = 0;
  // Each lock pauses the job status polling and the timed refreshes until its unlock; every lock
  // needs exactly one unlock (LVXMaster_autoUpdateLocker pairs them).
  virtual void lockAutoUpdate() = 0;
  virtual void unlockAutoUpdate() = 0;
  virtual int autoUpdateInterval() const = 0;  // milliseconds
  // Shows or hides the workflow banner; with `store`, the choice becomes the setting.
  virtual void setWorkflowEnabled(bool show, bool store) = 0;
  // Switches the photo previews (and stores the choice).
  virtual void setPreviewEnabled(bool enabled) = 0;
  // The process's main window; null before it exists and after it is gone.
  static MainWindowServices* instance();
  static void setInstance(MainWindowServices* window);
};

// Holds one auto-update lock of a window for its lifetime.
class LVXMaster_autoUpdateLocker {
 public:
  explicit LVXMaster_autoUpdateLocker(MainWindowServices& window) : window_(window) {
    window_.lockAutoUpdate();
  }
  virtual ~LVXMaster_autoUpdateLocker() { window_.unlockAutoUpdate(); }
  LVXMaster_autoUpdateLocker(const LVXMaster_autoUpdateLocker&) = delete;
  LVXMaster_autoUpdateLocker& operator=(const LVXMaster_autoUpdateLocker&) = delete;

 private:
  MainWindowServices& window_;
};

}  // namespace lvx::master
