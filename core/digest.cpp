#include "core/digest.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include "core/path_utils.h"
#include "core/time_text.h"

namespace KVT {

std::string sha256Hex(const std::string& data) {
  std::string hex;
  CryptoPP::SHA256 hash;
  CryptoPP::StringSource source(
      data, true,
      new CryptoPP::HashFilter(hash,
                               new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true)));
  return hex;
}

std::string cacheKey(const std::filesystem::path& path, const std::string& extra,
                     std::int64_t lastWriteSeconds) {
  try {
    const std::string timeText = isoTimeText(timeFromUnixSeconds(lastWriteSeconds));
    // Paths written with Windows separators name the same file.
    std::string spelled = path.string();
    std::replace(spelled.begin(), spelled.end(), '\\', '/');
    const std::string pathText =
        normalizedAbsolutePath(spelled, std::filesystem::current_path()).generic_string();
    std::string key = pathText + ":" + timeText;
    if (!extra.empty()) key += ":" + extra;
    return sha256Hex(key);
  } catch (const std::exception&) {
    return {};
  }
}

std::string cacheKeyOfFile(const std::filesystem::path& path, const std::string& extra) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return cacheKey(path, extra, static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

}  // namespace KVT
