// A 100 MB download from a loopback server through a loopback proxy with credentials: the suite's
// downloader with the stored connection settings beside plain libcurl given the same proxy, user
// and password, each side in a child process of its own. Prints the median times, their ratio
// (goal: at most 1.1) and each side's peak memory.
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/connection_settings.h"
#include "core/download.h"
#include "testing/child_measure.h"
#include "testing/loopback_server.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

constexpr size_t kBytes = size_t(100) << 20;
constexpr int kRuns = 5;
const char* const kUser = "ops";
const char* const kPassword = "p:ss@w\xc3\xb6rd";

// Counts what it is given and keeps nothing.
class CountingBuffer : public std::streambuf {
 public:
  size_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += size_t(n);
    return n;
  }
  int_type overflow(int_type c) override {
    ++count;
    return c;
  }
};

size_t countBytes(char*, size_t size, size_t n, void* counter) {
  *static_cast<size_t*>(counter) += size * n;
  return size * n;
}

bool downloadWithStoredSettings(const std::string& url) {
  KVT::DownloadSettings& settings = KVT::globalDownloadSettings();
  if (!settings.loadConnectionSettings()) return false;
  CountingBuffer buffer;
  std::ostream sink(&buffer);
  const auto result = settings.createDownloader(true, true, true)->download(url, sink);
  return result.isSuccess() && buffer.count == kBytes;
}

bool downloadWithPlainCurl(const std::string& url, const std::string& proxy) {
  curl_global_init(CURL_GLOBAL_ALL);
  CURL* handle = curl_easy_init();
  size_t count = 0;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, kUser);
  curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, kPassword);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &countBytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &count);
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  curl_global_cleanup();
  return code == CURLE_OK && status == 200 && count == kBytes;
}

}  // namespace

int main() {
  lvx::testing::TempDir dir;
  lvx::testing::ScopedVariable appData("APPDATA", (dir / "appdata").c_str());
  lvx::testing::ScopedVariable noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
  // The proxy answers for the origin itself: both sides pay the same for the server.
  const std::string response = lvx::testing::httpResponse(200, "OK", std::string(kBytes, 'x'), "",
                                                          "application/octet-stream");
  lvx::testing::LoopbackServer proxy([&](const std::string&) { return response; }, false);
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  if (!KVT::saveConnectionSettings(address, kUser, kPassword)) return 1;
  const std::string url = "http://127.0.0.1:9/payload";

  std::vector<lvx::testing::ChildMeasure> ours, plain;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(lvx::testing::measureInChild([&] { return downloadWithStoredSettings(url); }));
    plain.push_back(
        lvx::testing::measureInChild([&] { return downloadWithPlainCurl(url, address); }));
  }
  const auto own = lvx::testing::medianMeasure(ours);
  const auto reference = lvx::testing::medianMeasure(plain);
  if (own.seconds < 0 || reference.seconds < 0) {
    std::printf("a download failed\n");
    return 1;
  }
  std::printf("100 MB through the proxy, median of %d runs\n", kRuns);
  std::printf("  stored settings: %.3f s, peak %ld KiB\n", own.seconds, own.peakKiB);
  std::printf("  plain libcurl:   %.3f s, peak %ld KiB\n", reference.seconds, reference.peakKiB);
  std::printf("  time ratio: %.3f (goal <= 1.1)\n", own.seconds / reference.seconds);
  std::printf("  (each peak includes the ~100 MB answer the proxy holds, shared since the fork)\n");
  return 0;
}
