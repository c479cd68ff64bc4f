#pragma once

// The start-up of LVXMaster: installation check, local job queue, main window, event loop.

#include <QApplication>
#include <QStringList>
#include <QTranslator>
#include <QWindow>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KVT {
class DriverProfileBackend;
}  // namespace KVT

namespace lvx::master {

// The installation files the program cannot run without, relative to the installation folder,
// in the order they are checked and listed.
const std::vector<std::string>& requiredInstallationFiles();
// Full paths of the required files that are missing (a folder counts as present), in table
// order.
QStringList missingInstallationFiles(const std::filesystem::path& installation);

// What the other programs of the suite stored for this one, read at start before any view or
// download: the connection (proxy) settings of the settings tool into the process-wide download
// settings, then the viewer's process-wide settings, which keep that proxy.
void loadSharedSettings();

// Runs `work` once, from the event loop, after `window` is first exposed, which paints it: work
// that the first picture does not need waits until the user sees the window.
void afterFirstExposure(QWindow& window, std::function<void()> work);

// An exception cannot cross Qt's event loop: one that leaves an event handler is kept, the loop is
// left, and the start-up rethrows it once exec() has returned.
class MasterApplication : public QApplication {
 public:
  MasterApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  // Rethrows the exception an event handler let through, if any.
  void rethrowPending();

 private:
  std::exception_ptr pending_;
};

// Installs the program's and Qt's own translations for `language` from the installation's
// "translations" folder; they stay installed while the returned translators live. A missing or
// unreadable file is installed all the same and changes nothing; an empty language installs none.
std::vector<std::unique_ptr<QTranslator>> installTranslations(const QString& language);

// Runs the program; returns its exit code.
int runMaster(int argc, char** argv);

}  // namespace lvx::master
