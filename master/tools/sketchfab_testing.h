#pragma once

// A stand-in for the Sketchfab upload endpoint: a loopback HTTPS server with a test authority
// that uploads are pointed at, which keeps every request and answers with a reply the test sets;
// and readers of what a request carries (the multipart form, the zip archive).

#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "master/tools/sketchfab_upload_internal.h"
#include "testing/loopback_server.h"

namespace lvx::testing {

struct FormPart {
  std::string name;
  std::string fileName;  // of a file part
  std::string contentType;
  std::string content;
};

// The parts of a multipart/form-data request, in order; empty when it is not one.
inline std::vector<FormPart> formParts(const std::string& request) {
  const std::string type = requestHeader(request, "Content-Type");
  const size_t at = type.find("boundary=");
  if (type.rfind("multipart/form-data", 0) != 0 || at == std::string::npos) return {};
  const std::string delimiter = "--" + type.substr(at + 9);
  const std::string body = requestBody(request);
  const auto quotedValue = [](const std::string& head, const std::string& key) {
    const size_t start = head.find(key + "=\"");
    if (start == std::string::npos) return std::string();
    const size_t from = start + key.size() + 2;
    return head.substr(from, head.find('"', from) - from);
  };
  std::vector<FormPart> parts;
  size_t position = body.find(delimiter);
  while (position != std::string::npos) {
    position += delimiter.size();
    if (body.compare(position, 2, "--") == 0) break;
    const size_t headEnd = body.find("\r\n\r\n", position);
    const size_t next = body.find("\r\n" + delimiter, headEnd);
    if (headEnd == std::string::npos || next == std::string::npos) return {};
    const std::string head = body.substr(position + 2, headEnd - position - 2);
    FormPart part;
    part.name = quotedValue(head, "name");
    part.fileName = quotedValue(head, "filename");
    const size_t typeAt = head.find("Content-Type: ");
    if (typeAt != std::string::npos)
      part.contentType = head.substr(typeAt + 14, head.find("\r\n", typeAt) - typeAt - 14);
    part.content = body.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(std::move(part));
    position = next + 2;
  }
  return parts;
}

// The entries of a zip archive held in memory, by name, in the archive's order; empty when it
// cannot be read.
inline std::vector<std::pair<std::string, std::string>> zipEntries(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> entries;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return {};
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_file_t* file = zip_stat_index(archive, zip_uint64_t(i), 0, &stat) == 0
                           ? zip_fopen_index(archive, zip_uint64_t(i), 0)
                           : nullptr;
    if (!file) return {};
    std::string content(stat.size, '\0');
    const zip_int64_t read = zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    if (read != zip_int64_t(stat.size)) return {};
    entries.emplace_back(stat.name, std::move(content));
  }
  zip_close(archive);
  zip_error_fini(&error);
  return entries;
}

// The upload endpoint on a loopback HTTPS server whose authority the uploads trust, for the life
// of the object. Trusting `otherAuthority` instead makes the server's certificate untrusted.
class SketchfabStandIn {
 public:
  explicit SketchfabStandIn(const std::filesystem::path& folder, bool otherAuthority = false)
      : certificates_(certificatesIn(folder / "server")),
        server_([this](const std::string& request) { return answer(request); }, certificates_),
        endpoint_({server_.url(""), otherAuthority ? certificatesIn(folder / "other").authority
                                                   : certificates_.authority}) {}

  // The raw answer to the next requests (HTTP head and body).
  void setReply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = reply;
  }
  // Held back until the latch opens (a server that has not answered yet).
  void holdReplies(Latch* latch) { latch_ = latch; }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  static TestCertificates certificatesIn(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return makeTestCertificates(folder);
  }
  std::string answer(const std::string& request) {
    if (latch_) latch_->wait();
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    return reply_;
  }

  TestCertificates certificates_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::string reply_ = httpResponse(
      200, "OK", "{\"success\": true, \"result\": {\"id\": \"a1B2_c-3\"}}", "", "application/json");
  Latch* latch_ = nullptr;
  LoopbackServer server_;
  lvx::master::ScopedUploadEndpoint endpoint_;
};

}  // namespace lvx::testing
