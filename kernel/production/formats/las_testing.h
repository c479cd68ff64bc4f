#pragma once

// Point files read back by a LAS reader written independently of ours (the npm package installed
// by `make deps` in las_test/), run with Node.js; its answer is one JSON object (see
// las_test/read_las.mjs). A test that includes this is declared with lvx_las_reader.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "core/child_process.h"
#include "testing/program_on_path.h"

namespace lvx::testing {

inline const std::filesystem::path kLasTest = std::filesystem::path(LVX_LAS_READER_DIR);

// Node.js when it and the reader are installed; nothing (the caller skips) otherwise. Under CI,
// where `make deps` installs them, their absence fails the test.
inline std::optional<std::filesystem::path> lasReaderNode() {
  const std::optional<std::filesystem::path> node = programOnPath("node");
  if (node && std::filesystem::exists(kLasTest / "node_modules" / "@loaders.gl" / "las"))
    return node;
  if (std::getenv("CI")) ADD_FAILURE() << "Node.js or the LAS reader package is missing";
  return std::nullopt;
}

// The file as the reader sees it; nothing after a test failure naming what the reader said.
inline std::optional<nlohmann::json> readLas(const std::filesystem::path& node,
                                             const std::filesystem::path& file) {
  const std::filesystem::path out = file.string() + ".json";
  KVT::ChildProcess reader;
  reader.createOutputFile(out);
  if (!reader.start(false, {node.string(), (kLasTest / "read_las.mjs").string(), file.string()},
                    kLasTest))
    return std::nullopt;
  const std::optional<int> exit = reader.waitFor(std::chrono::seconds(120));
  if (!exit) reader.sendSignal(SIGKILL), reader.wait();
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  if (exit != 0) {
    ADD_FAILURE() << "the LAS reader failed: " << text.str().substr(0, 2000);
    return std::nullopt;
  }
  try {
    return nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception&) {
    ADD_FAILURE() << "the LAS reader printed no JSON: " << text.str().substr(0, 2000);
    return std::nullopt;
  }
}

}  // namespace lvx::testing
