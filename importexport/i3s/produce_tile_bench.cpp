// Level-of-detail nodes exported one after another through the scene layer driver's produceTile
// to a loopback stand-in store, 10^3, 10^4 and 10^5 of them, each of about 2 000 triangles with
// one 256 x 256 texture: the nodes per second and the peak memory of each run. Beside each run,
// the same documents posted by a bare libcurl loop (one connection per document, as the store
// client does) with the texture's JPEG encoding by libjpeg, and the ratio. Then 10^3 nodes into
// the in-memory document store of the store tests when it is installed.
//
// Usage: produce_tile_bench [largest node count, default 100000]

#include <curl/curl.h>
#include <jpeglib.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>

#include "core/system_memory.h"
#include "importexport/i3s/i3s_driver.h"
#include "importexport/i3s/store_client.h"
#include "importexport/i3s/store_testing.h"
#include "kernel/production/formats/tile_testing.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"

using namespace lvx::i3s;
using lvx::kernel::I3SNodeFrame;

namespace {

using Clock = std::chrono::steady_clock;
using Texture = KVT::Image<KVT::RGB<unsigned char>>;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system time of the whole process (client and stand-in store): on a loaded machine the
// hand-offs between them wait for a processor, which the wall time counts and this does not.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double megabytes(std::uint64_t bytes) { return bytes / 1048576.0; }
std::uint64_t resident() { return KVT::processMemory().resident.value_or(0); }
std::uint64_t peakResident() { return KVT::processMemory().peakResident.value_or(0); }
// Starts a new peak (Linux: writing 5 to clear_refs resets the high-water mark).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A photo-like texture: smooth bands with fine detail.
Texture nodeTexture() {
  Texture image(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      image(x, y) = {static_cast<unsigned char>(128 + 100 * std::sin(x / 11.0)),
                     static_cast<unsigned char>((x * 7 + y * 3) & 0xFF),
                     static_cast<unsigned char>(128 + 90 * std::cos((x + y) / 17.0))};
  return image;
}

// The tile of the writers' tests on a 32 x 32 grid (2 048 triangles), every textured face on the
// one texture.
struct NodeContent {
  lvx::testing::TileFixture grid{32};
  KVT::TexturedPolyhedron textured;
  std::vector<Texture> images{nodeTexture()};
  KVT::LODNode root;
  I3SNodeFrame frame;
  KVT::TileExportOptions options;

  explicit NodeContent(const std::string& url) {
    textured = grid.textured;
    textured.textureMaps.resize(1);
    for (KVT::FacetTexture& record : textured.facetTextures)
      if (record.texture > 0) record.texture = 0;
    root.level = 16;
    root.region = lvx::testing::boxRegion(0, 0, -1, 32, 32, 1);
    root.boundingRegion = root.region;
    auto toLayer = std::make_shared<KVT::SRSTransformation>();
    toLayer->set(KVT::SRS("ENU:49.0,8.4"), KVT::SRS("EPSG:32632"));
    frame = I3SNodeFrame(toLayer);
    options.driverOptions.put("SRS", "EPSG:32632");
    options.driverOptions.put("LODType", "Adaptive");
    options.driverOptions.put("AdditionalData.Destination", url);
  }

  // Node k of a run: a tile root of its own at a path of six levels (8^6 > 10^5 places).
  void place(std::size_t k) {
    std::string path;
    for (int level = 0; level < 6; ++level, k /= 8)
      path = std::to_string(k % 8 + 1) + (path.empty() ? "" : "/") + path;
    options.driverOptions.put("AdditionalData.TilePath", path);
  }

  KVT::TileModel model() const { return {grid.facets, textured, images, root, frame, options}; }
};

struct Run {
  double seconds = 0;
  double processorSeconds = 0;
  double peakMegabytes = 0;
  bool ok = true;
};

Run exportNodes(const MasterKernel::MeshProductionDriver& driver, NodeContent& content,
                std::size_t count) {
  Run run;
  resetPeak();
  const std::uint64_t before = resident();
  // The writer's lines for every node; the store's answer that the database exists.
  std::cout.setstate(std::ios::failbit);
  std::cerr.setstate(std::ios::failbit);
  const auto start = Clock::now();
  const double processorStart = processorSeconds();
  for (std::size_t k = 0; k < count && run.ok; ++k) {
    content.place(k);
    run.ok = driver.produceTile(content.model());
  }
  run.seconds = seconds(start);
  run.processorSeconds = processorSeconds() - processorStart;
  std::cout.clear();
  std::cerr.clear();
  run.peakMegabytes = megabytes(peakResident() - before);
  return run;
}

// The reference: libjpeg's encoding of the texture into memory, then the documents one node
// posts, each by a new libcurl handle with only what the request needs.
bool encodeJpeg(const Texture& image, std::vector<unsigned char>& out) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width();
  info.image_height = image.height();
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  const auto* pixels = reinterpret_cast<const unsigned char*>(image.data());
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(pixels + info.next_scanline * image.width() * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  out.assign(buffer, buffer + size);
  std::free(buffer);
  return size > 0;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool post(const std::string& url, const std::string& body) {
  CURL* handle = curl_easy_init();
  if (!handle) return false;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
  long status = 0;
  const bool done = curl_easy_perform(handle) == CURLE_OK &&
                    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                    status / 100 == 2;
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return done;
}

Run referenceLoop(const std::string& url, const std::vector<std::string>& documents,
                  const Texture& texture, std::size_t count) {
  Run run;
  resetPeak();
  const std::uint64_t before = resident();
  const auto start = Clock::now();
  const double processorStart = processorSeconds();
  std::vector<unsigned char> jpeg;
  for (std::size_t k = 0; k < count && run.ok; ++k) {
    run.ok = encodeJpeg(texture, jpeg);
    for (const std::string& document : documents) run.ok = post(url, document) && run.ok;
  }
  run.seconds = seconds(start);
  run.processorSeconds = processorSeconds() - processorStart;
  run.peakMegabytes = megabytes(peakResident() - before);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  registerI3SProductionDriver();
  const MasterKernel::MeshProductionDriver* driver =
      MasterKernel::ProductionDriverManager::instance()
          .driver("ESRI i3s")
          ->driver()
          ->asMeshDriver();

  // The documents of one node, as the store receives them.
  std::vector<std::string> documents;
  std::mutex mutex;
  {
    lvx::testing::LoopbackServer recorder([&](const std::string& request) {
      std::lock_guard<std::mutex> lock(mutex);
      if (lvx::testing::requestMethod(request) == "POST")
        documents.push_back(lvx::testing::requestBody(request));
      return lvx::testing::httpResponse(201, "Created", "{\"ok\":true}\n", "", "application/json");
    });
    NodeContent content(recorder.url("/layer"));
    content.place(0);
    std::cout.setstate(std::ios::failbit);
    const bool ok = driver->produceTile(content.model());
    std::cout.clear();
    if (!ok) return 1;
  }
  std::size_t bytes = 0;
  for (const std::string& d : documents) bytes += d.size();
  std::cout << "one node: " << documents.size() << " documents, " << std::fixed
            << std::setprecision(1) << bytes / 1024.0 << " KiB\n";

  lvx::testing::LoopbackServer store(
      [](const std::string&) {
        return lvx::testing::httpResponse(201, "Created", "{\"ok\":true}\n", "",
                                          "application/json");
      },
      false);
  NodeContent content(store.url("/layer"));
  std::cout << std::left << std::setw(8) << "nodes" << std::right << std::setw(10) << "nodes/s"
            << std::setw(10) << "ref/s" << std::setw(8) << "ratio" << std::setw(10) << "cpu ms"
            << std::setw(10) << "ref ms" << std::setw(8) << "ratio" << std::setw(10) << "peak MB"
            << std::setw(10) << "ref MB" << std::setw(10) << "rate/1e3" << std::endl;
  double firstRate = 0;
  for (std::size_t count = 1000; count <= largest; count *= 10) {
    const Run ours = exportNodes(*driver, content, count);
    const Run reference = referenceLoop(store.url("/layer"), documents, content.images[0], count);
    if (!ours.ok || !reference.ok) {
      std::cerr << "a post failed at " << count << " nodes" << std::endl;
      return 1;
    }
    const double rate = count / ours.seconds, referenceRate = count / reference.seconds;
    if (firstRate == 0) firstRate = rate;
    std::cout << std::left << std::setw(8) << count << std::right << std::fixed
              << std::setprecision(1) << std::setw(10) << rate << std::setw(10) << referenceRate
              << std::setprecision(2) << std::setw(8) << ours.seconds / reference.seconds
              << std::setw(10) << 1000 * ours.processorSeconds / count << std::setw(10)
              << 1000 * reference.processorSeconds / count << std::setw(8)
              << ours.processorSeconds / reference.processorSeconds << std::setprecision(1)
              << std::setw(10) << ours.peakMegabytes << std::setw(10) << reference.peakMegabytes
              << std::setprecision(2) << std::setw(10) << rate / firstRate << std::endl;
  }
  std::cout << "goals: ratios (ours / reference, wall and processor time per node) <= 2, "
               "rate/1e3 within 0.8-1.2, peak flat\n";

  // The real store.
  const std::optional<std::filesystem::path> node = lvx::testing::storeTestNode();
  if (!node) {
    std::cout << "in-memory document store not installed (make deps): no store figure\n";
    return 0;
  }
  lvx::testing::TempDir folder;
  lvx::testing::MemoryStore memoryStore(*node, folder.path());
  if (!memoryStore.ready()) {
    std::cerr << "the document store did not start" << std::endl;
    return 1;
  }
  NodeContent stored(memoryStore.url("/bench"));
  if (!createStoreDatabase(memoryStore.url("/bench"))) return 1;
  const Run run = exportNodes(*driver, stored, 1000);
  if (!run.ok) {
    std::cerr << "a post to the document store failed" << std::endl;
    return 1;
  }
  std::cout << "1000 nodes into the in-memory document store: " << std::setprecision(1)
            << 1000 / run.seconds << " nodes/s (" << std::setprecision(2) << run.seconds << " s)\n";
  return 0;
}
