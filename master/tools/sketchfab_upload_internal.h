#pragma once

// What the upload's tests reach beyond its public header.

#include <curl/curl.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "master/tools/sketchfab_upload.h"

namespace lvx::master {

// Replies longer than this are cut off and read as unreadable: a server cannot make the program
// hold more.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

struct ReplyBuffer {
  std::string bytes;
  bool cutOff = false;
};

// libcurl's write callback: appends the chunk; 0 (which ends the transfer) once the reply grows
// past kMaxReplyBytes or memory runs out ("not enough memory (realloc returned NULL)" on the
// standard output).
std::size_t writeReplyCallback(char* data, std::size_t size, std::size_t count, void* buffer);
// libcurl's progress callback: the upload's percentage to the kernel callbacks; 1 (stop) when the
// user cancelled.
int uploadProgressCallback(void* user, curl_off_t downloadTotal, curl_off_t downloadNow,
                           curl_off_t uploadTotal, curl_off_t uploadNow);
// Reads a reply body into the result's success, error and model id.
void readUploadReply(const std::string& body, SketchfabUploadResult& result);

// Where uploads go: the API's base address (a path is appended) and, when not empty, the only
// certificate authorities trusted. Tests point it at a loopback server for the life of a
// ScopedUploadEndpoint; the program never changes it.
struct UploadEndpoint {
  std::string apiBase;
  std::filesystem::path authorities;
};
UploadEndpoint uploadEndpoint();

class ScopedUploadEndpoint {
 public:
  explicit ScopedUploadEndpoint(UploadEndpoint endpoint);
  ~ScopedUploadEndpoint();
  ScopedUploadEndpoint(const ScopedUploadEndpoint&) = delete;
  ScopedUploadEndpoint& operator=(const ScopedUploadEndpoint&) = delete;

 private:
  UploadEndpoint previous_;
};

}  // namespace lvx::master
