/*
 * Keeps the process's main window as an atomic pointer that owns nothing and is null until
 * setInstance() records one.
 */
#include "master/toolkit/main_window_services.h"

#include <atomic>

namespace lvx::master {

namespace {
std::atomic<MainWindowServices*> theMainWindow{nullptr};
}  // namespace

MainWindowServices* MainWindowServices::instance() { return theMainWindow.load(); }

void MainWindowServices::setInstance(MainWindowServices* window) { theMainWindow.store(window); }

}  // namespace lvx::master
