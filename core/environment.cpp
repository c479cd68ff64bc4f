#include "core/environment.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <system_error>
#include <vector>

#include "core/identity.h"
#include "core/path_utils.h"

namespace KVT {

namespace fs = std::filesystem;

namespace {

// A set variable with an empty value counts as unset for folder choices.
std::optional<std::string> nonEmptyVariable(const char* name) {
  auto value = getEnvironmentVariable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> accountEntry(bool home) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  const char* value = home ? found->pw_dir : found->pw_name;
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// The per-user folder under a shared temporary folder: created for this user only, refused when it
// is somebody else's or a link planted by somebody else.
bool ensurePrivateDirectory(const fs::path& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    std::cerr << "Error: Failed to create directory " << quoted(directory) << std::endl;
    return false;
  }
  struct stat st;
  if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::cerr << "Error: " << quoted(directory) << " is not a valid directory" << std::endl;
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    std::cerr << "Error: " << quoted(directory)
              << " is not a valid directory (owned by another user)" << std::endl;
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) {
    std::cerr << "Error: " << quoted(directory) << " is not a valid directory (open to other users)"
              << std::endl;
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> getEnvironmentVariable(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

const char* installDirVariableName() { return "LVX_QORV"; }
const char* viewerDirVariableName() { return "LVX_VIEWER"; }
const char* engineDebugVariableName() { return "LVX_ENGINE_DEBUG"; }

const fs::path& installationDirectory() {
  static const fs::path directory = [] {
    if (auto value = getEnvironmentVariable(installDirVariableName())) return fs::path(*value);
    return programDirectory().parent_path();
  }();
  return directory;
}

fs::path resourcePath(const fs::path& name) {
  if (name.empty() || name.is_absolute()) return name;
  return installationDirectory() / "resources" / name;
}

std::optional<std::string> currentUserName() {
  if (auto name = nonEmptyVariable("USERNAME")) return name;
  if (auto name = nonEmptyVariable("USER")) return name;
  return accountEntry(false);
}

std::optional<std::string> hostName() {
  char name[256];
  if (::gethostname(name, sizeof name) != 0) return std::nullopt;
  name[sizeof name - 1] = '\0';
  return std::string(name);
}

fs::path applicationFolderName() {
  std::string product = productName();
  // A name ending in a blank is legal here but confusing, so the blank goes with the label.
  if (!applicationLabel().empty()) product += " " + applicationLabel();
  return fs::path(makerName()) / product;
}

namespace {

// The XDG base folder named by `variable`, else the user's home joined with `homeFolder`,
// followed by the application folder name; empty when neither is known.
fs::path xdgApplicationFolder(const char* variable, const char* homeFolder) {
  fs::path base;
  if (auto value = nonEmptyVariable(variable)) {
    base = *value;
  } else if (auto home = nonEmptyVariable("HOME")) {
    base = fs::path(*home) / homeFolder;
  } else if (auto account = accountEntry(true)) {
    base = fs::path(*account) / homeFolder;
  } else {
    return {};
  }
  return base / applicationFolderName();
}

}  // namespace

bool makePrivateFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  struct stat status;
  if (error || ::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid()) {
    std::cerr << "Error: " << quoted(folder) << " is not a folder of this user" << std::endl;
    return false;
  }
  if (::chmod(folder.c_str(), S_IRWXU) != 0) {
    std::cerr << "Error: Cannot restrict access to " << quoted(folder) << std::endl;
    return false;
  }
  return true;
}

fs::path appCacheDirectory() { return xdgApplicationFolder("XDG_CACHE_HOME", ".cache"); }

fs::path appDataDirectory() {
  if (auto value = nonEmptyVariable("APPDATA")) return fs::path(*value) / applicationFolderName();
  return xdgApplicationFolder("XDG_CONFIG_HOME", ".config");
}

namespace {

// The named folder in the per-user temporary folder, created when missing.
fs::path userTempFolder(const fs::path& name) {
  fs::path base = "/tmp";
  if (auto temp = nonEmptyVariable("TEMP"))
    base = *temp;
  else if (auto tmpdir = nonEmptyVariable("TMPDIR"))
    base = *tmpdir;
  if (!makeDirectories(base)) {
    std::cerr << "Error: Failed to create directory " << quoted(base) << std::endl;
    return {};
  }
  const fs::path userRoot = base / (std::string(makerName()) + "-" + std::to_string(::geteuid()));
  if (!ensurePrivateDirectory(userRoot)) return {};
  const fs::path directory = userRoot / name;
  std::error_code ec;
  const auto status = fs::symlink_status(directory, ec);
  if (!ec && fs::exists(status)) {
    if (fs::is_directory(status)) return directory;
    std::cerr << "Error: " << quoted(directory) << " is not a valid directory" << std::endl;
    return {};
  }
  if (!makeDirectories(directory)) {
    std::cerr << "Error: Failed to create directory " << quoted(directory) << std::endl;
    return {};
  }
  return directory;
}

}  // namespace

fs::path applicationTempDirectory() { return userTempFolder(applicationFolderName().filename()); }

fs::path suiteTempDirectory() { return userTempFolder(productName()); }

}  // namespace KVT
