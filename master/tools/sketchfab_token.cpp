/*
 * Keeps the API token in a container file of its own and falls back to the older desktop setting
 * only while that file does not exist. Storing checks the folder, builds the XML in memory,
 * replaces the file and only then erases the older setting, so a failed store does not lose a
 * token that was readable before.
 */
#include "master/tools/sketchfab_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/container_file.h"
#include "core/environment.h"
#include "core/property_tree.h"
#include "core/property_tree_xml.h"
#include "master/toolkit/gui_helpers.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "sketchfab_token.bin";
constexpr const char* kTokenKey = "Master.SketchfabAPIToken";

QString legacySettingsKey() {
  return settingsKeyPrefix() + QStringLiteral("/Master/SketchfabAPIToken");
}

// The folder exists, is a real folder of this user, and only the user may enter it.
bool makePrivateFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  struct stat status;
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR test.
  // chmod comes last and touches only a folder already found to be this user's.
  if (error || lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != geteuid() || chmod(folder.c_str(), S_IRWXU) != 0) {
    std::cerr << "Error: \"" << folder.string() << "\" is not a private folder of this user"
              << std::endl;
    return false;
  }
  return true;
}

}  // namespace

fs::path sketchfabTokenPath() {
  const fs::path folder = KVT::appDataDirectory();
  return folder.empty() ? fs::path() : folder / kFileName;
}

std::string readSketchfabToken() {
  const fs::path path = sketchfabTokenPath();
  std::error_code error;
  // Existence alone decides: a damaged file gives an empty token, not the older setting.
  if (!path.empty() && fs::exists(path, error)) {
    KVT::ptree tree;
    // A damaged file reads as no token.
    return KVT::loadPropertyTree(tree, path, true) ? tree.get(kTokenKey, std::string()) : "";
  }
  return desktopSettings().value(legacySettingsKey()).toString().toStdString();
}

bool storeSketchfabToken(const std::string& token) {
  const fs::path path = sketchfabTokenPath();
  if (path.empty()) {
    std::cerr << "Error: The user's application data folder is unknown" << std::endl;
    return false;
  }
  if (!makePrivateFolder(path.parent_path())) return false;
  KVT::ptree tree;
  tree.put(kTokenKey, token);
  std::ostringstream xml;
  // Serialised before the file is touched, so text the XML writer refuses leaves the stored token
  // as it was.
  try {
    KVT::writePropertyTreeXml(xml, tree);
  } catch (const std::exception&) {
    std::cerr << "Error: The API token cannot be written as text" << std::endl;
    return false;
  }
  // The new file is closed to others before it takes the old one's place.
  const fs::path part = path.string() + ".part";
  const KVT::FileWrite written = KVT::writeContainerFile(
      path, "xml", [&xml](std::ostream& out) { return bool(out << xml.str()); },
      [&part] { return chmod(part.c_str(), S_IRUSR | S_IWUSR) == 0; });
  if (written != KVT::FileWrite::Done) {
    std::cerr << "Error: Cannot save the API token to \"" << path.string() << "\"" << std::endl;
    return false;
  }
  QSettings settings = desktopSettings();
  settings.remove(legacySettingsKey());
  // Writes the removal to the settings storage now.
  settings.sync();
  return true;
}

}  // namespace lvx::master
