/*
 * Checks requests to open files, folders and web addresses and hands those that pass to one
 * dispatch function. That calls an installed handler if there is one, otherwise the desktop
 * through D-Bus or QDesktopServices. Opening a path also leaves a failure reason per thread, which
 * desktopFailureReason turns into a sentence for the warning box. The handler is shared by all
 * threads and guarded by a mutex.
 */
#include "master/toolkit/desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <mutex>

#include "master/toolkit/standard_boxes.h"

namespace lvx::master {

namespace {

// Free functions have no tr(), so the translation context is named here.
QString translated(const char* text) { return QCoreApplication::translate("lvx::master", text); }

bool launch(const QString& action, const QString& target);

std::mutex& handlerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers hold handlerMutex() while they use the reference, for reading as well as for replacing.
DesktopHandler& handler() {
  static DesktopHandler instance;
  return instance;
}

// Why the last request failed, for openWithDesktopOrSay.
enum class Failure { None, Missing, NoLauncher, LauncherFailed };
// Kept per thread, so a request on one thread cannot change the reason another is about to show.
thread_local Failure lastFailure = Failure::None;

bool dispatch(const QString& action, const QString& target) {
  DesktopHandler current;
  {
    // The handler is copied under the lock and called after its release. It may thus run long, or
    // call setDesktopHandler itself, without blocking on this mutex.
    std::lock_guard<std::mutex> lock(handlerMutex());
    current = handler();
  }
  lastFailure = Failure::None;
  if (current) {
    // An installed handler replaces the desktop altogether: when it returns false, nothing else is
    // tried.
    if (current(action, target)) return true;
    lastFailure = Failure::LauncherFailed;
    return false;
  }
  // The toolkit hands files and folders to the desktop's launcher; without one it only warns.
  if (action == QLatin1String("open") && launcherProgram().isEmpty()) {
    lastFailure = Failure::NoLauncher;
    return false;
  }
  if (!launch(action, target)) {
    lastFailure = Failure::LauncherFailed;
    return false;
  }
  return true;
}

bool launch(const QString& action, const QString& target) {
  if (action == QLatin1String("showInFolder")) {
    // The file managers' common interface selects the file; without one, the folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URLs and a startup id, which is left empty.
    call << QStringList{QUrl::fromLocalFile(target).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() &&
        bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage)
      return true;
    // Reached when there is no session bus, or the call fails or gets no reply within 3000 ms. For
    // /data/a.jpg this opens /data.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(target).absolutePath()));
  }
  if (action == QLatin1String("openWebPage"))
    return QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
  return QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

// Starts at 0; the optional lets a test also set an absent level, which is different from 0.
std::optional<int>& timeoutLevelOverride() {
  static std::optional<int> level = 0;
  return level;
}

}  // namespace

bool openWithDesktop(const QString& path) {
  const QFileInfo info(path);
  // The type test refuses what exists but is neither file nor folder, such as a device or a
  // socket. QFileInfo follows symbolic links, so a link to a file passes.
  if (path.isEmpty() || !info.exists() || !(info.isFile() || info.isDir())) {
    lastFailure = Failure::Missing;
    return false;
  }
  // The target is made absolute and tidied: "a/../b" with the working folder /data becomes
  // /data/b.
  return dispatch(QStringLiteral("open"), QDir::cleanPath(info.absoluteFilePath()));
}

QString launcherProgram() { return QStandardPaths::findExecutable(QStringLiteral("xdg-open")); }

// Reads the state left by the last request on this thread, so it must be called before another one
// is made. `path` only fills in the text and is not checked again.
QString desktopFailureReason(const QString& path) {
  const QString shown = QDir::toNativeSeparators(path);
  switch (lastFailure) {
    case Failure::None:
      return {};
    case Failure::Missing:
      return translated("\"%1\" does not exist.").arg(shown);
    case Failure::NoLauncher:
      return translated(
                 "No program opens folders and files on this desktop: its launcher \"xdg-open\" "
                 "was not found on the search path (PATH: %1).")
          .arg(QString::fromLocal8Bit(qgetenv("PATH")));
    case Failure::LauncherFailed:
      break;
  }
  return translated("The desktop's launcher could not open \"%1\".").arg(shown);
}

bool openWithDesktopOrSay(QWidget* parent, const QString& path) {
  if (openWithDesktop(path)) return true;
  // The reason is fetched while the arguments are built, before the box opens and its event loop
  // could run another request.
  showWarningBox(parent, translated("Open failed"),
                 translated("Failed to open \"%1\".").arg(QDir::toNativeSeparators(path)),
                 desktopFailureReason(path));
  return false;
}

bool openDestination(const QString& destination) {
  const QUrl url(destination, QUrl::StrictMode);
  const bool web =
      url.isValid() && !url.host().isEmpty() &&
      (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
  if (!web) return openWithDesktop(destination);
  return dispatch(QStringLiteral("openWebPage"), url.toString());
}

bool showInFolder(const QString& filePath) {
  const QFileInfo info(filePath);
  // Only the folder has to exist. A file that is gone still passes, and its folder can then be
  // opened.
  if (filePath.isEmpty() || !info.absoluteDir().exists()) return false;
  return dispatch(QStringLiteral("showInFolder"), QDir::cleanPath(info.absoluteFilePath()));
}

bool openWebPage(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  // Stricter than openDestination: plain "http" is refused here.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
    return false;
  return dispatch(QStringLiteral("openWebPage"), url.toString());
}

DesktopHandler setDesktopHandler(DesktopHandler replacement) {
  std::lock_guard<std::mutex> lock(handlerMutex());
  // Both steps happen under one lock, so no request sees the moved-from handler in between.
  // Returning the old one lets ScopedDesktopHandler put it back.
  DesktopHandler previous = std::move(handler());
  handler() = std::move(replacement);
  return previous;
}

std::optional<int> gpuTimeoutDetectionLevel() { return timeoutLevelOverride(); }

void setGpuTimeoutDetectionLevelForTesting(std::optional<int> level) {
  timeoutLevelOverride() = level;
}

}  // namespace lvx::master
