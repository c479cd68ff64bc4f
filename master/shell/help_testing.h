#pragma once

// The test installation's help, taken away for a test: the links to Qt Assistant
// ("bin/assistant") and to the manual's folder ("doc") are removed, never what they name, and put
// back when the object goes. Whatever the test put in their place goes with it.

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "testing/gui/gui_environment.h"

namespace lvx::master::testing {

class HelpTakenAway {
 public:
  HelpTakenAway() : install_(lvx::testing::guiInstallDirectory()) {
    for (const char* name : {"bin/assistant", "doc"}) {
      const std::filesystem::path path = install_ / name;
      std::error_code error;
      if (!std::filesystem::is_symlink(path, error)) continue;
      links_.emplace_back(path, std::filesystem::read_symlink(path, error));
      std::filesystem::remove(path, error);
    }
  }
  ~HelpTakenAway() {
    std::error_code error;
    // Neither follows a link: only what the test made goes.
    std::filesystem::remove(install_ / "bin/assistant", error);
    std::filesystem::remove_all(install_ / "doc", error);
    for (const auto& [path, target] : links_) std::filesystem::create_symlink(target, path, error);
  }
  HelpTakenAway(const HelpTakenAway&) = delete;
  HelpTakenAway& operator=(const HelpTakenAway&) = delete;

 private:
  std::filesystem::path install_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> links_;
};

}  // namespace lvx::master::testing
