/*
 * Turns a scene file into the command-line arguments it stores. An HTTP address is downloaded into
 * a buffer of limited size and parsed from memory, while other text is opened as a local path;
 * both ways end in one mapping from parser result to status code.
 */
#include "viewer/scene_arguments.h"

#include <osgDB/Registry>

#include <sstream>

#include "core/download.h"
#include "core/path_utils.h"
#include "kernel/production/formats/lvx_scene_file.h"
#include "viewer/capped_buffer.h"

namespace lvx::viewer {

bool isServerAddress(const std::string& path) {
  // The registry lists "https" and "ftp" from the start, but only "http" has a reader here.
  const auto separator = path.find("://");
  if (separator == std::string::npos) return false;
  const std::string protocol = path.substr(0, separator);
  return protocol == "http" && osgDB::Registry::instance()->isProtocolRegistered(protocol);
}

std::string addressOrigin(const std::string& address) {
  const auto scheme = address.find("://");
  if (scheme == std::string::npos) return {};
  const auto end = address.find('/', scheme + 3);
  return end == std::string::npos ? address + "/" : address.substr(0, end + 1);
}

OpenStatus readSceneArguments(const std::string& path, std::vector<std::string>& arguments) {
  // Cleared before the first return, so a failed call leaves no old arguments behind.
  arguments.clear();
  // The comparison is case-sensitive, and it comes before anything is opened or requested.
  if (std::filesystem::path(path).extension() != ".lvx") return {OpenStatus::FILE_NOT_HANDLED, {}};

  KVT::LVXSceneFile scene;
  KVT::SceneFileRead read = KVT::SceneFileRead::Done;
  if (isServerAddress(path)) {
    CappedBuffer buffer(KVT::kMaxSceneFileBytes);
    std::ostream sink(&buffer);
    const auto downloader = KVT::globalDownloadSettings().createDownloader(true, true, true);
    const KVT::DownloadResult result = downloader->download(path, sink);
    // Tested before the download result, so a file that is too large is reported as a reading
    // error and not as a failed download.
    if (buffer.overflowed()) return {OpenStatus::ERROR_IN_READING_FILE, {}};
    if (!result.isSuccess()) return {OpenStatus::COULD_NOT_DOWNLOAD_FILE, result.message()};
    std::istringstream bytes(buffer.bytes());
    read = scene.read(bytes);
  } else {
    read = scene.read(std::filesystem::path(path));
  }
  switch (read) {
    case KVT::SceneFileRead::Done:
      break;
    case KVT::SceneFileRead::CannotOpen:
      return {OpenStatus::COULD_NOT_OPEN_FILE, {}};
    case KVT::SceneFileRead::NotAScene:
      return {OpenStatus::FILE_NOT_HANDLED, {}};
    case KVT::SceneFileRead::NotAContainer:
    case KVT::SceneFileRead::Unreadable:
      return {OpenStatus::ERROR_IN_READING_FILE, {}};
  }
  arguments = scene.arguments();
  return {};
}

// This does the full read, so for a server address it downloads the file.
bool isSceneFile(const std::string& path) {
  std::vector<std::string> ignored;
  return readSceneArguments(path, ignored).code == OpenStatus::SUCCESS;
}

}  // namespace lvx::viewer

namespace KVT {

// Case is ignored here, so "a.LVX" passes although readSceneArguments does not handle it.
bool isModelFileExtension(const std::filesystem::path& path) {
  static const char* const kExtensions[] = {"obj", "lvx", "osgb", "osgt",
                                            "ive", "osg", "ply",  "kvt"};
  const std::string extension = lowerCaseExtension(path);
  for (const char* known : kExtensions)
    if (extension == known) return true;
  return false;
}

}  // namespace KVT
