/*
 * Keeps the proxy address and credentials in one file of the user's application data folder.
 * Saving secures the folder, then writes a property tree; loading reads the same three keys back
 * into a DownloadSettings object.
 */
#include "core/connection_settings.h"

#include "core/download.h"
#include "core/environment.h"
#include "core/property_tree.h"

#include <sys/stat.h>

#include <iostream>
#include <system_error>

namespace KVT {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "connection_settings.bin";
// Saving and loading share these keys. Changing one makes existing files load with that text
// empty, without an error.
constexpr const char* kUrlKey = "ConnectionSettings.Proxy.Url";
constexpr const char* kUserKey = "ConnectionSettings.Proxy.User";
constexpr const char* kPasswordKey = "ConnectionSettings.Proxy.Password";

}  // namespace

fs::path connectionSettingsPath() {
  const fs::path folder = appDataDirectory();
  return folder.empty() ? fs::path() : folder / kFileName;
}

bool saveConnectionSettings(const std::string& proxyUrl, const std::string& proxyUser,
                            const std::string& proxyPassword) {
  const fs::path path = connectionSettingsPath();
  if (path.empty()) {
    std::cerr << "Error: The user's application data folder is unknown" << std::endl;
    return false;
  }
  // Has to come before the save, so that the password is not written into a folder others can
  // enter.
  if (!makePrivateFolder(path.parent_path())) return false;
  ptree tree;
  writeChild<std::string>(tree, kUserKey, proxyUser);
  writeChild<std::string>(tree, kPasswordKey, proxyPassword);
  writeChild<std::string>(tree, kUrlKey, proxyUrl);
  if (!savePropertyTree(tree, path, true)) {
    std::cerr << "Error: Cannot save the connection settings to \"" << path.string() << "\""
              << std::endl;
    return false;
  }
  chmod(path.c_str(), S_IRUSR | S_IWUSR);
  return true;
}

bool DownloadSettings::saveConnectionSettings() const {
  // The qualifier is needed: the bare name would find this member, which takes no arguments.
  return KVT::saveConnectionSettings(proxy(), proxyUser(), proxyPassword());
}

bool DownloadSettings::loadConnectionSettings() {
  const fs::path path = connectionSettingsPath();
  std::error_code error;
  if (path.empty() || !fs::exists(path, error)) return false;
  ptree tree;
  if (!loadPropertyTree(tree, path, true)) return false;
  // A missing key is no error here: its text stays empty.
  ReadingContext context;
  std::string url, user, password;
  readChild(tree, kUrlKey, url, &context);
  readChild(tree, kUserKey, user, &context);
  readChild(tree, kPasswordKey, password, &context);
  // The setters run only after the tree was read, so a failed load leaves the current proxy alone,
  // while a successful one replaces all three values, even by empty texts.
  setProxy(url);
  setProxyCredentials(user, password);
  return true;
}

}  // namespace KVT
