#include "master/toolkit/desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <mutex>

namespace lvx::master {

namespace {

std::mutex& handlerMutex() {
  static std::mutex mutex;
  return mutex;
}

DesktopHandler& handler() {
  static DesktopHandler instance;
  return instance;
}

bool dispatch(const QString& action, const QString& target) {
  DesktopHandler current;
  {
    std::lock_guard<std::mutex> lock(handlerMutex());
    current = handler();
  }
  if (current) return current(action, target);
  if (action == QLatin1String("showInFolder")) {
    // The file managers' common interface selects the file; without one, the folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(target).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() &&
        bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage)
      return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(target).absolutePath()));
  }
  if (action == QLatin1String("openWebPage"))
    return QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
  return QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

std::optional<int>& timeoutLevelOverride() {
  static std::optional<int> level = 0;
  return level;
}

}  // namespace

bool openWithDesktop(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.exists() || !(info.isFile() || info.isDir())) return false;
  return dispatch(QStringLiteral("open"), QDir::cleanPath(info.absoluteFilePath()));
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
  if (filePath.isEmpty() || !info.absoluteDir().exists()) return false;
  return dispatch(QStringLiteral("showInFolder"), QDir::cleanPath(info.absoluteFilePath()));
}

bool openWebPage(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
    return false;
  return dispatch(QStringLiteral("openWebPage"), url.toString());
}

DesktopHandler setDesktopHandler(DesktopHandler replacement) {
  std::lock_guard<std::mutex> lock(handlerMutex());
  DesktopHandler previous = std::move(handler());
  handler() = std::move(replacement);
  return previous;
}

std::optional<int> gpuTimeoutDetectionLevel() { return timeoutLevelOverride(); }

void setGpuTimeoutDetectionLevelForTesting(std::optional<int> level) {
  timeoutLevelOverride() = level;
}

}  // namespace lvx::master
