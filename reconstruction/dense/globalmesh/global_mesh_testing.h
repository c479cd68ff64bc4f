#pragma once

// Runs the GlobalMesh tool in-process in a folder for the tests, with what it printed.

#include <filesystem>
#include <string>
#include <vector>

#include "core/tool_launcher.h"
#include "reconstruction/dense/globalmesh/global_mesh.h"
#include "testing/capture.h"

namespace lvx::testing {

struct GlobalMeshRun {
  int code = -1;
  std::string out, err;
};

inline GlobalMeshRun runGlobalMesh(const std::vector<std::string>& arguments,
                                   const std::filesystem::path& dir) {
  std::vector<std::string> command = {"GlobalMesh"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  GlobalMeshRun run;
  const auto printed = capture([&] {
    run.code =
        KVT::runToolInProcess(GlobalMeshAPI::GlobalMesh, command, dir, {}, false, true, false);
  });
  run.out = printed.out;
  run.err = printed.err;
  return run;
}

}  // namespace lvx::testing
