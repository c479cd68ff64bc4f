#pragma once

#include <filesystem>
#include <string>

namespace KVT {

// "connection_settings.bin" in the user's application data folder; empty when
// that folder is unknown.
std::filesystem::path connectionSettingsPath();

// Stores the proxy address and credentials as the settings tool does: an
// enciphered property tree in the user's application data folder, which only
// the user may enter (mode 0700; the file is 0600). The container is no real
// protection: the folder's mode is. False after an "Error: " line on the error stream.
bool saveConnectionSettings(const std::string& proxyUrl, const std::string& proxyUser,
                            const std::string& proxyPassword);

}  // namespace KVT
