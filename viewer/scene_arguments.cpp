#include "viewer/scene_arguments.h"

#include <osgDB/Registry>

#include <array>
#include <fstream>
#include <sstream>

#include "core/child_process.h"
#include "core/download.h"
#include "core/kvt_stream.h"
#include "core/path_utils.h"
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

std::string latin1ToUtf8(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      result += c;
    } else {
      result += char(0xC0 | (byte >> 6));
      result += char(0x80 | (byte & 0x3F));
    }
  }
  return result;
}

OpenStatus readSceneArguments(const std::string& path, std::vector<std::string>& arguments) {
  arguments.clear();
  if (std::filesystem::path(path).extension() != ".lvx") return {OpenStatus::FILE_NOT_HANDLED, {}};

  CappedBuffer buffer(kMaxSceneFileBytes);
  std::ostream sink(&buffer);
  if (isServerAddress(path)) {
    const auto downloader = KVT::globalDownloadSettings().createDownloader(true, true, true);
    const KVT::DownloadResult result = downloader->download(path, sink);
    if (buffer.overflowed()) return {OpenStatus::ERROR_IN_READING_FILE, {}};
    if (!result.isSuccess()) return {OpenStatus::COULD_NOT_DOWNLOAD_FILE, result.message()};
  } else {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    if (!file) return {OpenStatus::COULD_NOT_OPEN_FILE, {}};
    std::array<char, 1024> block;
    while (file.read(block.data(), block.size()) || file.gcount() > 0) {
      sink.write(block.data(), file.gcount());
      if (buffer.overflowed()) return {OpenStatus::ERROR_IN_READING_FILE, {}};
    }
  }

  std::istringstream bytes(buffer.bytes());
  KVT::KVTInfo info;
  KVT::KVTIstream container(bytes, info, "");
  if (!container) return {OpenStatus::ERROR_IN_READING_FILE, {}};
  if (info.FileType != std::optional<std::string>("args"))
    return {OpenStatus::FILE_NOT_HANDLED, {}};
  std::vector<char> payload;
  if (!container.readAll(payload)) return {OpenStatus::ERROR_IN_READING_FILE, {}};
  arguments = KVT::splitCommandLineText(latin1ToUtf8(std::string(payload.begin(), payload.end())));
  return {};
}

bool isSceneFile(const std::string& path) {
  std::vector<std::string> ignored;
  return readSceneArguments(path, ignored).code == OpenStatus::SUCCESS;
}

}  // namespace lvx::viewer

namespace KVT {

bool isModelFileExtension(const std::filesystem::path& path) {
  static const char* const kExtensions[] = {"obj", "lvx", "osgb", "osgt",
                                            "ive", "osg", "ply",  "kvt"};
  const std::string extension = lowerCaseExtension(path);
  for (const char* known : kExtensions)
    if (extension == known) return true;
  return false;
}

}  // namespace KVT
