#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "viewer/open_status.h"

namespace lvx::viewer {

// Whether the text is an "http://" address and that protocol is registered with the scene-graph
// library (the HTTP model reader registers it).
bool isServerAddress(const std::string& path);

// "scheme://host:port/" of an address, empty when it has none.
std::string addressOrigin(const std::string& address);

// The arguments stored in a scene file (lvx_scene_file.h; local or at a server address), split as
// a command line; the payload's Latin-1 bytes come back as UTF-8. Codes: 3 for another extension
// or container type, 2 when the download fails (its text as message), 1 when the file cannot be
// opened, 4 when it is not a readable container or is larger than KVT::kMaxSceneFileBytes.
OpenStatus readSceneArguments(const std::string& path, std::vector<std::string>& arguments);

// Whether readSceneArguments reads the path as a scene file.
bool isSceneFile(const std::string& path);

}  // namespace lvx::viewer

namespace KVT {

// Whether the path's extension names a model file the viewer opens ("obj", "lvx", "osgb",
// "osgt", "ive", "osg", "ply", "kvt"; case ignored).
bool isModelFileExtension(const std::filesystem::path& path);

}  // namespace KVT
