// Reading the four-tile façade production from a loopback server: our reader cold (download,
// check, read, store in the cache) beside plain libcurl downloads to local files read by the
// library, and warm (everything from the cache) beside reading the local files. Each side runs in
// a process of its own so that its peak memory is its own; medians of five runs.
#include <curl/curl.h>

#include <osgDB/ReadFile>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/child_measure.h"
#include "testing/datasets.h"
#include "testing/scoped_variable.h"
#include "viewer/curl_reader_writer.h"
#include "viewer/facade_production_testing.h"
#include "viewer/served_folder_testing.h"

namespace {

namespace fs = std::filesystem;

// libcurl expects the number of bytes taken and ends the transfer on any other value. It passes a
// size of 1, so the item count from fwrite is that number.
size_t writeToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

// The file is closed whether or not the transfer worked, and the close counts towards the result
// because buffered bytes may fail to reach the disk only then.
bool curlDownload(const std::string& url, const fs::path& target) {
  std::FILE* file = std::fopen(target.c_str(), "wb");
  if (!file) return false;
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeToFile);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
  const bool ok = curl_easy_perform(handle) == CURLE_OK;
  curl_easy_cleanup(handle);
  return std::fclose(file) == 0 && ok;
}

}  // namespace

// The production is built and served once, then each run takes four measures: our reader cold and
// warm, and the reference cold and warm. The exit code is 1 when the data is missing, the
// production cannot be built or a read failed.
int main() {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) {
    std::cerr << "the photo sets are not here (LVX_DATASETS)" << std::endl;
    return 1;
  }
  KVT::registerModelFormats();
  lvx::testing::HerzJesusFacade facade;
  if (const std::string failure = facade.build(*datasets / "herz-jesus-p8"); !failure.empty()) {
    std::cerr << failure << std::endl;
    return 1;
  }
  lvx::testing::ProductionFixture production("LVX", true);
  lvx::testing::ScopedKernelLog log;
  if (const std::string failure = lvx::testing::writeFacadeProduction(production, facade);
      !failure.empty()) {
    std::cerr << failure << std::endl;
    return 1;
  }
  const fs::path folder = production.production->sceneFilePath().parent_path();
  std::vector<std::string> files;
  // Paths are kept relative to the served folder, so that "/" + file is the address path on the
  // server.
  for (const auto& entry : fs::recursive_directory_iterator(folder / "Data"))
    if (entry.path().extension() == ".lvx" || entry.path().extension() == ".kvt")
      files.push_back(entry.path().lexically_relative(folder).string());
  // Directory iteration has no fixed order; sorting gives every measure the same sequence of
  // files.
  std::sort(files.begin(), files.end());
  lvx::testing::ServedFolder server(folder);
  std::cout << files.size() << " files served from loopback" << std::endl;

  constexpr int kRuns = 5;
  // Index 0 is cold and index 1 is warm, with one entry per run.
  std::vector<lvx::testing::ChildMeasure> ours[2], reference[2];
  for (int run = 0; run < kRuns; ++run) {
    // Both folders are new in each run, so a cold read never finds what an earlier run stored.
    lvx::testing::TempDir cacheHome, copies;
    lvx::testing::ScopedVariable cacheVariable("XDG_CACHE_HOME", cacheHome.path().c_str());
    // Registration happens inside the measured function, so each child sets up a reader of its own
    // and only the cache folder carries over from cold to warm.
    const auto readAll = [&] {
      osg_curl::registerHttpModelReader();
      osg_curl::CURLReaderWriter* reader = osg_curl::CURLReaderWriter::instance();
      for (const std::string& file : files)
        if (!reader->readNode(server.url("/" + file), nullptr).validNode()) return false;
      // Waiting here counts the storing in the cold time and leaves the cache complete for the
      // warm child.
      if (lvx::viewer::CURLCache* cache = reader->getCache()) cache->waitUntilIdle();
      return true;
    };
    ours[0].push_back(lvx::testing::measureInChild(readAll));  // cold: the cache folder is new
    ours[1].push_back(lvx::testing::measureInChild(readAll));  // warm: everything is in it
    // Copies are stored flat under their file names, "Data/a/b.lvx" as "b.lvx". This measure must
    // come before the warm reference, which reads these copies.
    reference[0].push_back(lvx::testing::measureInChild([&] {
      for (const std::string& file : files) {
        const fs::path local = copies / fs::path(file).filename().string();
        if (!curlDownload(server.url("/" + file), local)) return false;
        if (!osgDB::readRefNodeFile(local.string())) return false;
      }
      return true;
    }));
    reference[1].push_back(lvx::testing::measureInChild([&] {
      for (const std::string& file : files)
        if (!osgDB::readRefNodeFile((copies / fs::path(file).filename().string()).string()))
          return false;
      return true;
    }));
  }
  const char* names[2] = {"cold", "warm"};
  // The targets are only printed beside the ratio: 260 ms against 200 ms shows 1.30 for the cold
  // side. Missing one does not change the exit code.
  const double targets[2] = {1.3, 1.2};
  for (int side = 0; side < 2; ++side) {
    const auto own = lvx::testing::medianMeasure(ours[side]);
    const auto plain = lvx::testing::medianMeasure(reference[side]);
    // A negative median time stands for a failed read, so it must be caught before the ratio is
    // formed.
    if (own.seconds < 0 || plain.seconds < 0) {
      std::cerr << names[side] << ": a read failed" << std::endl;
      return 1;
    }
    std::printf(
        "%s: ours %.1f ms, reference %.1f ms, ratio %.2f (target <= %.1f); peak memory "
        "ours %ld KiB, reference %ld KiB\n",
        names[side], own.seconds * 1e3, plain.seconds * 1e3, own.seconds / plain.seconds,
        targets[side], own.peakKiB, plain.peakKiB);
  }
  return 0;
}
