#pragma once

// The user's Sketchfab API token, the desktop setting "/Master/SketchfabAPIToken". It is a
// secret: kept enciphered in a file of mode 0600 in the user's configuration folder, which only
// the user may enter, never in the desktop settings file, and never printed.

#include <filesystem>
#include <string>

namespace lvx::master {

// "sketchfab_token.bin" in the user's application data folder; empty when that is unknown.
std::filesystem::path sketchfabTokenPath();

// The stored token; when none is stored, a token that an earlier version left in clear in the
// desktop settings; empty when there is none or the file is damaged.
std::string readSketchfabToken();

// Stores the token (an empty one too), then removes a token left in clear in the desktop
// settings. False, after an "Error: " line on the error stream, when it cannot be stored; the
// previous file stays whole then.
bool storeSketchfabToken(const std::string& token);

}  // namespace lvx::master
