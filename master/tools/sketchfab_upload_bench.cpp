// The upload of a 200 MB archive to a loopback HTTPS stand-in of the service, beside a bare
// libcurl program that posts the same file as the one part of a multipart form: the time and the
// peak memory of each side, each run in a child process of its own (median of three), and the
// ratios. The archive streams from disk, so the upload's peak stays near the bare program's.
//
// Usage: sketchfab_upload_bench [megabytes, default 200]

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "master/tools/sketchfab_upload.h"
#include "master/tools/sketchfab_upload_internal.h"
#include "testing/child_measure.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::ChildMeasure;

// Bytes that do not compress, as a zip of JPEG textures.
void writeArchive(const fs::path& path, std::size_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::size_t m = 0; m < megabytes; ++m) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
  }
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The reference: one multipart part read from the file while sending, nothing else.
bool bareUpload(const std::string& url, const fs::path& archive, const fs::path& authority) {
  CURL* handle = curl_easy_init();
  if (!handle) return false;
  curl_mime* form = curl_mime_init(handle);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "fileModel");
  curl_mime_filedata(part, archive.c_str());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(handle, CURLOPT_CAINFO, authority.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
  long status = 0;
  const bool ok = curl_easy_perform(handle) == CURLE_OK &&
                  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                  status == 200;
  curl_mime_free(form);
  curl_easy_cleanup(handle);
  return ok;
}

void print(const char* name, const ChildMeasure& measure) {
  std::cout << std::left << std::setw(22) << name << std::right << std::fixed
            << std::setprecision(3) << std::setw(9) << measure.seconds << " s " << std::setw(9)
            << measure.peakKiB / 1024.0 << " MiB peak" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  curl_global_init(CURL_GLOBAL_ALL);
  lvx::testing::TempDir dir;
  fs::create_directories(dir / "certificates");
  const lvx::testing::TestCertificates certificates =
      lvx::testing::makeTestCertificates(dir / "certificates");
  lvx::testing::LoopbackServer server(
      [](const std::string&) {
        return lvx::testing::httpResponse(200, "OK", R"({"success": true, "result": {"id": "b"}})",
                                          "", "application/json");
      },
      certificates, false);
  const fs::path archive = dir / "model.zip";
  writeArchive(archive, megabytes);
  std::cout << "Upload of a " << megabytes << " MiB archive over loopback HTTPS" << std::endl;

  lvx::master::ScopedUploadEndpoint endpoint({server.url(""), certificates.authority});
  std::vector<ChildMeasure> own, bare;
  for (int run = 0; run < 3; ++run) {
    own.push_back(lvx::testing::measureInChild([&] {
      lvx::master::SketchfabUploadRequest request;
      request.archivePath = archive;
      request.title = "Benchmark";
      request.description = lvx::master::sketchfabDescription("");
      request.tags = lvx::master::sketchfabTags("");
      request.token = "token";
      request.privateFlag = "0";
      const lvx::master::SketchfabUploadResult result = lvx::master::uploadModel(request);
      return result.transferCode == 0 && result.success;
    }));
    bare.push_back(lvx::testing::measureInChild(
        [&] { return bareUpload(server.url("/v1/models"), archive, certificates.authority); }));
  }
  const ChildMeasure ours = lvx::testing::medianMeasure(own);
  const ChildMeasure reference = lvx::testing::medianMeasure(bare);
  print("uploadModel", ours);
  print("bare libcurl", reference);
  if (ours.seconds <= 0 || reference.seconds <= 0) {
    std::cout << "An upload failed" << std::endl;
    return 1;
  }
  std::cout << std::setprecision(2) << "time ratio " << ours.seconds / reference.seconds
            << " (goal <= 1.10), peak memory ratio "
            << double(ours.peakKiB) / double(reference.peakKiB) << " (goal <= 1.20)" << std::endl;
  return 0;
}
