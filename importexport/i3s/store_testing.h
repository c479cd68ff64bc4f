#pragma once

// The document store and the readers of the store tests: an in-memory store (the npm package
// installed by `make deps` in store_test/) on a free loopback port, a reader script of
// store_test/ run with Node.js and its JSON answer, and the PSNR of a texture read back.

#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "core/child_process.h"
#include "core/download.h"
#include "core/image.h"
#include "data/jpeg_file.h"
#include "geodesy/srs_transformation.h"
#include "testing/loopback_server.h"
#include "testing/program_on_path.h"

namespace lvx::testing {

// Tests of other folders name it with LVX_STORE_TEST_DIR.
#ifdef LVX_STORE_TEST_DIR
inline const std::filesystem::path kStoreTest = LVX_STORE_TEST_DIR;
#else
inline const std::filesystem::path kStoreTest =
    std::filesystem::path(LVX_TEST_SOURCE_DIR) / "store_test";
#endif

// Requests go to 127.0.0.1 only, never through a proxy of the environment.
inline const bool kNoEnvironmentProxy = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  return true;
}();

// Node.js when it and the npm test packages are installed; nothing (the caller skips) otherwise.
// Under CI, where `make deps` installs them, missing packages fail the test.
inline std::optional<std::filesystem::path> storeTestNode() {
  const std::optional<std::filesystem::path> node = programOnPath("node");
  const bool packages = std::filesystem::exists(kStoreTest / "node_modules" / "pouchdb-server");
  if (node && packages) return node;
  if (std::getenv("CI")) ADD_FAILURE() << "Node.js or the npm test packages are missing";
  return std::nullopt;
}

inline bool answers(const std::string& url) {
  auto downloader = KVT::globalDownloadSettings().createDownloader(true, false, false);
  downloader->setTimeouts(2, 5);
  std::ostringstream sink;
  return downloader->download(url, sink).httpStatus == 200;
}

// The in-memory store on a free loopback port, for the life of the object.
class MemoryStore {
 public:
  MemoryStore(const std::filesystem::path& node, const std::filesystem::path& folder) {
    port_ = refusedLoopbackPort();
    const std::filesystem::path server =
        kStoreTest / "node_modules" / "pouchdb-server" / "bin" / "pouchdb-server";
    process_.createOutputFile(folder / "store.log");
    if (!process_.start(true,
                        {node.string(), server.string(), "--in-memory", "--host", "127.0.0.1",
                         "--port", std::to_string(port_), "--no-stdout-logs"},
                        folder))
      return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && process_.running() &&
           !process_.tryWait()) {
      if (answers(url(""))) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  ~MemoryStore() {
    if (!process_.running()) return;
    process_.sendSignal(SIGTERM);
    if (!process_.waitFor(std::chrono::seconds(10))) {
      process_.sendSignal(SIGKILL);
      process_.waitFor(std::chrono::seconds(10));
    }
  }
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  bool ready() const { return ready_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  KVT::ChildProcess process_;
  int port_ = 0;
  bool ready_ = false;
};

// Runs a reader script of store_test/ with the arguments and reads the one JSON object it prints.
inline std::optional<nlohmann::json> runStoreReader(const std::filesystem::path& node,
                                                    const std::filesystem::path& folder,
                                                    const std::string& script,
                                                    const std::vector<std::string>& arguments) {
  KVT::ChildProcess reader;
  const std::filesystem::path out = folder / (script + ".json");
  reader.createOutputFile(out);
  std::vector<std::string> argv{node.string(), (kStoreTest / script).string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (!reader.start(false, argv, folder)) return std::nullopt;
  const std::optional<int> exit = reader.waitFor(std::chrono::seconds(120));
  if (!exit) reader.sendSignal(SIGKILL), reader.wait();
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  if (exit != 0) {
    ADD_FAILURE() << "the reader failed: " << text.str().substr(0, 2000);
    return std::nullopt;
  }
  try {
    return nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception&) {
    ADD_FAILURE() << "the reader printed no JSON: " << text.str().substr(0, 2000);
    return std::nullopt;
  }
}

// The PSNR of a Base64 JPEG against the image it was made from; 0 when it does not decode to the
// image's size.
inline double jpegPsnr(const KVT::Image<KVT::RGB<unsigned char>>& image,
                       const std::string& base64Jpeg) {
  std::string bytes;
  {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : base64Jpeg) {
      const size_t value = alphabet.find(c);
      if (value == std::string::npos) continue;
      buffer = (buffer << 6) | unsigned(value);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes += char((buffer >> bits) & 0xFF);
      }
    }
  }
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  if (!KVT::readJpegFromMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                               pixels, width, height, false))
    return 0;
  if (width != image.width() || height != image.height()) return 0;
  const auto* decoded = KVT::pixelBytes(pixels);
  const auto* source = reinterpret_cast<const std::uint8_t*>(image.data());
  double sum = 0;
  const size_t count = size_t(width) * height * 3;
  for (size_t i = 0; i < count; ++i)
    sum += (double(decoded[i]) - source[i]) * (decoded[i] - source[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / count));
}

// The first of a node and its ancestors, up to the layer's root, whose bounding sphere
// (longitude, latitude, height, radius; 0.1 % slack) leaves out the ECEF point; nothing when
// every sphere holds it. `nodes` maps each id, as text, to its node document.
inline std::optional<std::int64_t> sphereLeavingOut(const nlohmann::json& nodes, std::int64_t id,
                                                    const KVT::Vec3& ecef,
                                                    const KVT::SRSTransformation& wgs84ToEcef) {
  for (std::optional<std::int64_t> at = id; at;) {
    const nlohmann::json& holder = nodes.at(std::to_string(*at));
    const nlohmann::json& mbs = holder["mbs"];
    const KVT::Vec3 centre = wgs84ToEcef.transformOrKeep(
        {mbs[0].get<double>(), mbs[1].get<double>(), mbs[2].get<double>()});
    if (std::hypot(ecef[0] - centre[0], ecef[1] - centre[1], ecef[2] - centre[2]) >
        mbs[3].get<double>() * 1.001)
      return at;
    if (holder["parent"].is_null()) break;
    at = holder["parent"].get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace lvx::testing
