#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/driver_profile.h"

namespace lvx::testing {

// An in-memory driver: profiles with their applications and settings, and failure injection per
// operation.
class FakeDriver : public KVT::DriverProfileBackend {
 public:
  struct Profile {
    std::vector<std::string> apps;
    std::map<std::uint32_t, std::uint32_t> settings;
  };
  std::map<std::string, Profile> saved;   // what the driver keeps between sessions
  std::vector<std::pair<int, int>> gpus;  // cores, kilobytes; negative cores = read fails
  std::map<std::string, int> failures;    // operation name -> status it returns
  int saves = 0;
  int sessionsOpen = 0;
  int loaded = 0;

  int initialize() override {
    return fail("initialize", [&] { ++loaded; });
  }
  void unload() override { --loaded; }
  int createSession() override {
    return fail("createSession", [&] { ++sessionsOpen; });
  }
  int loadSettings() override {
    return fail("loadSettings", [&] { session_ = saved; });
  }
  int saveSettings() override {
    return fail("saveSettings", [&] {
      saved = session_;
      ++saves;
    });
  }
  int destroySession() override {
    return fail("destroySession", [&] { --sessionsOpen; });
  }
  int findProfileByName(const std::string& name) override {
    if (int s = status("findProfileByName")) return s;
    if (!session_.count(name)) return KVT::kDriverProfileNotFound;
    current_ = name;
    return KVT::kDriverOk;
  }
  int createProfile(const std::string& name) override {
    return fail("createProfile", [&] {
      session_[name] = {};
      current_ = name;
    });
  }
  int setSetting(std::uint32_t id, std::uint32_t value) override {
    return fail("setSetting", [&] { session_[current_].settings[id] = value; });
  }
  int applicationCount(int& count) override {
    return fail("applicationCount", [&] { count = int(session_[current_].apps.size()); });
  }
  int enumApplications(std::vector<std::string>& names) override {
    return fail("enumApplications", [&] { names = session_[current_].apps; });
  }
  int createApplication(const std::string& name) override {
    if (int s = status("createApplication:" + name)) return s;
    session_[current_].apps.push_back(name);
    return KVT::kDriverOk;
  }
  int enumPhysicalGpus(int& count) override {
    return fail("enumPhysicalGpus", [&] { count = int(gpus.size()); });
  }
  int gpuCoreCount(int gpu, int& cores) override {
    if (gpus[gpu].first < 0) return -1;
    cores = gpus[gpu].first;
    return KVT::kDriverOk;
  }
  int physicalFrameBufferKilobytes(int gpu, int& kilobytes) override {
    kilobytes = gpus[gpu].second;
    return KVT::kDriverOk;
  }
  int setOpenGLExpertMode(std::uint32_t detail, std::uint32_t report,
                          std::uint32_t output) override {
    return fail("setOpenGLExpertMode", [&] { expertMasks = {detail, report, output}; });
  }
  std::string errorText(int status) override { return "status " + std::to_string(status); }

  std::vector<std::uint32_t> expertMasks;

 private:
  int status(const std::string& op) const {
    auto it = failures.find(op);
    return it == failures.end() ? KVT::kDriverOk : it->second;
  }
  template <class F>
  int fail(const std::string& op, F action) {
    if (int s = status(op)) return s;
    action();
    return KVT::kDriverOk;
  }
  std::map<std::string, Profile> session_;
  std::string current_;
};

}  // namespace lvx::testing
