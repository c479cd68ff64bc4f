#pragma once

// What the desktop programs ask of the desktop they run on: opening a file or folder with its
// default application, showing a file in its folder, the graphics driver's timeout level. Every
// such request goes through here, so that tests can record them instead.

#include <QString>

class QWidget;

#include <functional>
#include <optional>

namespace lvx::master {

// Opens an existing regular file or folder with the desktop's default handler. Anything else (a
// missing path, a device, a socket, an address of another kind) is refused: false, nothing
// started. Paths beginning with two slashes or two backslashes are network paths of other
// systems; here they are local paths like any other.
bool openWithDesktop(const QString& path);

// openWithDesktop, and when that fails, a warning box "Open failed" over `parent` that says why:
// the path does not exist, the desktop has no launcher ("xdg-open" not on the search path), or the
// launcher failed. False then.
bool openWithDesktopOrSay(QWidget* parent, const QString& path);
// The desktop's launcher that files and folders are opened with ("xdg-open" on the search path);
// empty when there is none.
QString launcherProgram();
// Why the last request of this thread for `path` failed, in the user's words; empty after one
// that succeeded.
QString desktopFailureReason(const QString& path);

// Shows an existing file selected in the desktop's file manager when it offers that, else opens
// its folder. False when the file's folder does not exist or nothing could be started.
bool showInFolder(const QString& filePath);

// Opens a production's destination: an "http" or "https" address with a host (a document
// store) in the desktop's browser, anything else as openWithDesktop does.
bool openDestination(const QString& destination);

// Opens a web page with the desktop's browser. Only "https" addresses with a host are opened;
// anything else is refused (false, nothing started).
bool openWebPage(const QString& address);

// Replaces what the requests above do once their checks passed: the handler gets the action
// ("open", "showInFolder" or "openWebPage") and the path or address. Returns the previous handler
// (empty: the desktop's).
using DesktopHandler = std::function<bool(const QString& action, const QString& target)>;
DesktopHandler setDesktopHandler(DesktopHandler handler);

// Installs a handler for the life of the object, then gives back the previous one.
class ScopedDesktopHandler {
 public:
  explicit ScopedDesktopHandler(DesktopHandler handler)
      : previous_(setDesktopHandler(std::move(handler))) {}
  ~ScopedDesktopHandler() { setDesktopHandler(std::move(previous_)); }
  ScopedDesktopHandler(const ScopedDesktopHandler&) = delete;
  ScopedDesktopHandler& operator=(const ScopedDesktopHandler&) = delete;

 private:
  DesktopHandler previous_;
};

// The graphics driver's timeout detection level: this platform has no such watchdog, so 0 unless
// a test has set a level (std::nullopt stands for a level that is absent).
std::optional<int> gpuTimeoutDetectionLevel();
void setGpuTimeoutDetectionLevelForTesting(std::optional<int> level);

}  // namespace lvx::master
