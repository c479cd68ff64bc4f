#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace KVT {

// The variable's value; empty when it is not set.
std::optional<std::string> getEnvironmentVariable(const std::string& name);

const char* installDirVariableName();   // "LVX_QORV"
const char* viewerDirVariableName();    // "LVX_VIEWER"
const char* engineDebugVariableName();  // "LVX_ENGINE_DEBUG"

// "LVX_QORV" taken as it is, else the folder above the programs' folder. Computed once.
const std::filesystem::path& installationDirectory();
// A resource file of the installation: an empty or absolute name as it is, else the name in the
// installation's "resources" folder.
std::filesystem::path resourcePath(const std::filesystem::path& name);

// "USERNAME", else "USER", else the account name of the process's user.
std::optional<std::string> currentUserName();
std::optional<std::string> hostName();

// Maker, then product name followed by a blank and the application label when there is one.
std::filesystem::path applicationFolderName();

// "APPDATA", else "XDG_CONFIG_HOME", else "~/.config", joined with the application folder name;
// empty when none of them is known. Neither tested nor created.
std::filesystem::path appDataDirectory();

// Creates the folder and its parents when missing and leaves it to this user alone (mode 0700).
// False, after an "Error: " line on the error stream, when it is no folder of this user or its
// mode cannot be set.
bool makePrivateFolder(const std::filesystem::path& folder);

// "XDG_CACHE_HOME", else "~/.cache", joined with the application folder name: for files that
// can be downloaded or computed again. Empty when neither is known. Neither tested nor created.
std::filesystem::path appCacheDirectory();

// The suite's per-user temporary folder, created when missing: under "TEMP", else "TMPDIR", else
// "/tmp", a folder "<maker>-<uid>" that only this user may enter (mode 0700, owner checked),
// holding the product folder. Empty, after an "Error: " line on the error stream, when it cannot
// be had. Nothing else here prints.
std::filesystem::path applicationTempDirectory();
// The same folder without the application label: the one place that every program of the suite
// run by this user finds alike (the local job queue, the feedback channels).
std::filesystem::path suiteTempDirectory();

}  // namespace KVT
