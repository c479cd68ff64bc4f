#pragma once

// A loopback HTTP server over a local folder for the tests of the HTTP model reader: it serves the
// folder's files by their relative path, counts the requests per path, and answers a few fixed
// paths with failures: paths that are no file 404, "/error..." 500, "/truncated..." a body cut
// short of its length,
// "/redirect/<path>" a redirect to "/<path>", "/secure/<path>" a redirect to "https://".

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "testing/loopback_server.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

class ServedFolder {
 public:
  explicit ServedFolder(std::filesystem::path folder)
      : folder_(std::move(folder)),
        server_([this](const std::string& request) { return answer(requestTarget(request)); }) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  int port() const { return server_.port(); }
  int requests() const { return total_; }
  int requests(const std::string& target) {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_[target];
  }

 private:
  std::string answer(const std::string& target) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++counts_[target];
    }
    ++total_;
    if (target.rfind("/error", 0) == 0) return httpResponse(500, "Internal Server Error", "");
    if (target.rfind("/truncated", 0) == 0)
      return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nshort";
    if (target.rfind("/redirect/", 0) == 0)
      return httpResponse(302, "Found", "", "Location: " + target.substr(9) + "\r\n");
    if (target.rfind("/secure/", 0) == 0)
      return httpResponse(302, "Found", "",
                          "Location: https://127.0.0.1:" + std::to_string(server_.port()) +
                              target.substr(7) + "\r\n");
    const std::filesystem::path file = folder_ / target.substr(1);
    if (target.find("..") != std::string::npos || !std::filesystem::is_regular_file(file))
      return httpResponse(404, "Not Found", "");
    return httpResponse(200, "OK", readFile(file), "", "application/octet-stream");
  }

  std::filesystem::path folder_;
  std::mutex lock_;
  std::map<std::string, int> counts_;
  std::atomic<int> total_{0};
  LoopbackServer server_;
};

}  // namespace lvx::testing
