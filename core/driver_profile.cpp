#include "core/driver_profile.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "core/child_process.h"
#include "core/identity.h"

namespace KVT {
namespace {

constexpr std::uint32_t kExpertDetailMask = 0xFFFFFFEF;  // every level but detailed information
constexpr std::uint32_t kExpertReportMask = 0xFFFFFFFF;
constexpr std::uint32_t kExpertOutputToConsole = 1;
constexpr size_t kErrorTextLimit = 64;

class UnavailableDriverBackend : public DriverProfileBackend {
 public:
  int initialize() override { return kDriverLibraryNotFound; }
  void unload() override {}
  int createSession() override { return kDriverLibraryNotFound; }
  int loadSettings() override { return kDriverLibraryNotFound; }
  int saveSettings() override { return kDriverLibraryNotFound; }
  int destroySession() override { return kDriverLibraryNotFound; }
  int findProfileByName(const std::string&) override { return kDriverLibraryNotFound; }
  int createProfile(const std::string&) override { return kDriverLibraryNotFound; }
  int setSetting(std::uint32_t, std::uint32_t) override { return kDriverLibraryNotFound; }
  int applicationCount(int&) override { return kDriverLibraryNotFound; }
  int enumApplications(std::vector<std::string>&) override { return kDriverLibraryNotFound; }
  int createApplication(const std::string&) override { return kDriverLibraryNotFound; }
  int enumPhysicalGpus(int&) override { return kDriverLibraryNotFound; }
  int gpuCoreCount(int, int&) override { return kDriverLibraryNotFound; }
  int physicalFrameBufferKilobytes(int, int&) override { return kDriverLibraryNotFound; }
  int setOpenGLExpertMode(std::uint32_t, std::uint32_t, std::uint32_t) override {
    return kDriverLibraryNotFound;
  }
  std::string errorText(int status) override {
    if (status == kDriverOk) return "Success";
    return "Graphics driver interface not available";
  }
};

bool equalNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Finds or creates the profile and adds the missing programs; sets `changed`. Runs inside an open
// session; false after a reported failure.
bool updateProfile(DriverProfileBackend& backend, const std::string& profileName,
                   const std::vector<std::string>& programNames, bool& changed) {
  auto fail = [&](const char* text, int status) {
    std::cerr << text << nvapiErrorText(backend, status) << std::endl;
    return false;
  };
  int status = backend.loadSettings();
  if (status != kDriverOk) return fail("Failed to load NVAPI settings: ", status);

  status = backend.findProfileByName(profileName);
  if (status == kDriverProfileNotFound) {
    status = backend.createProfile(profileName);
    if (status == kDriverOk)
      status = backend.setSetting(kRenderingModeSettingId, kRenderingModeDiscreteGpu);
    if (status != kDriverOk) return fail("Failed to find or create NVAPI profile: ", status);
    changed = true;
  } else if (status != kDriverOk) {
    return fail("Failed to find or create NVAPI profile: ", status);
  }

  int count = 0;
  status = backend.applicationCount(count);
  if (status != kDriverOk) return fail("Failed to get NVAPI profile info: ", status);
  std::vector<std::string> listed;
  if (count > 0) {
    status = backend.enumApplications(listed);
    if (status != kDriverOk)
      return fail("Failed to enumerate NVAPI profile applications: ", status);
  }

  for (const std::string& name : programNames) {
    const bool present = std::any_of(listed.begin(), listed.end(), [&](const std::string& app) {
      return equalNoCase(app, name);
    });
    if (present) continue;
    status = backend.createApplication(name);
    if (status == kDriverOk) {
      changed = true;
      listed.push_back(name);
    } else {
      std::cerr << "Failed to add \"" << name
                << "\" to NVAPI profile: " << nvapiErrorText(backend, status) << std::endl;
    }
  }
  return true;
}

}  // namespace

DriverProfileBackend& platformDriverBackend() {
  static UnavailableDriverBackend backend;
  return backend;
}

std::string nvapiErrorText(DriverProfileBackend& backend, int status) {
  std::string text = backend.errorText(status);
  if (text.size() > kErrorTextLimit) text.resize(kErrorTextLimit);
  return text;
}

std::string nvapiErrorText(int status) { return nvapiErrorText(platformDriverBackend(), status); }

bool addProgramToNvidiaProfile(DriverProfileBackend& backend, const std::string& profileName,
                               const std::vector<std::string>& programNames) {
  int status = backend.initialize();
  if (status != kDriverOk) {
    std::cerr << "Failed to initialize NVAPI: " << nvapiErrorText(backend, status) << std::endl;
    return false;
  }
  bool result = false;
  status = backend.createSession();
  if (status != kDriverOk) {
    std::cerr << "Failed to create NVAPI session: " << nvapiErrorText(backend, status) << std::endl;
  } else {
    bool changed = false;
    if (updateProfile(backend, profileName, programNames, changed) && changed) {
      status = backend.saveSettings();
      if (status == kDriverOk) {
        std::cout << "Succeeded in modifying NVAPI settings" << std::endl;
        result = true;
      } else {
        std::cerr << "Failed to save NVAPI settings: " << nvapiErrorText(backend, status)
                  << std::endl;
      }
    }
    status = backend.destroySession();
    if (status != kDriverOk)
      std::cerr << "Failed to destroy NVAPI session: " << nvapiErrorText(backend, status)
                << std::endl;
  }
  backend.unload();
  return result;
}

bool addProgramToNvidiaProfile(const std::string& profileName,
                               const std::vector<std::string>& programNames) {
  return addProgramToNvidiaProfile(platformDriverBackend(), profileName, programNames);
}

bool nvidiaGpuSpecifications(DriverProfileBackend& backend, std::vector<GpuSpecification>& list) {
  list.clear();
  if (backend.initialize() != kDriverOk) return false;
  if (backend.createSession() != kDriverOk) {
    std::cerr << "Failed to create NVAPI session" << std::endl;
    backend.unload();
    return false;
  }
  bool ok = true;
  int count = 0;
  if (backend.loadSettings() != kDriverOk) {
    std::cerr << "Failed to load NVAPI settings" << std::endl;
    ok = false;
  } else if (backend.enumPhysicalGpus(count) != kDriverOk) {
    std::cerr << "Failed to get GPU specifications" << std::endl;
    ok = false;
  } else {
    constexpr int kMaxGpus = 64;
    for (int gpu = 0; gpu < std::min(count, kMaxGpus); ++gpu) {
      int cores = 0;
      int kilobytes = 0;
      if (backend.gpuCoreCount(gpu, cores) == kDriverOk &&
          backend.physicalFrameBufferKilobytes(gpu, kilobytes) == kDriverOk)
        list.push_back({cores, kilobytes >> 10});
    }
  }
  if (backend.destroySession() != kDriverOk) {
    std::cerr << "Failed to destroy NVAPI session" << std::endl;
    ok = false;
  }
  backend.unload();
  return ok;
}

bool nvidiaGpuSpecifications(std::vector<GpuSpecification>& list) {
  return nvidiaGpuSpecifications(platformDriverBackend(), list);
}

bool enableOpenGLExpertMode(DriverProfileBackend& backend) {
  int status = backend.initialize();
  if (status != kDriverOk) {
    std::cerr << "Failed to initialize NVAPI: " << nvapiErrorText(backend, status) << std::endl;
    return false;
  }
  status =
      backend.setOpenGLExpertMode(kExpertDetailMask, kExpertReportMask, kExpertOutputToConsole);
  bool ok = status == kDriverOk;
  if (ok)
    std::cerr << "Succeeded to activate OpenGL expert mode." << std::endl;
  else
    std::cerr << "Failed to activate OpenGL export mode: " << nvapiErrorText(backend, status)
              << std::endl;
  backend.unload();
  return ok;
}

bool enableOpenGLExpertMode() { return enableOpenGLExpertMode(platformDriverBackend()); }

bool restartedForDriverProfile(DriverProfileBackend& backend,
                               const std::vector<std::string>& programNames,
                               const std::vector<std::string>& arguments,
                               const std::function<void()>& beforeRestart) {
  std::vector<GpuSpecification> gpus;
  if (!nvidiaGpuSpecifications(backend, gpus) || gpus.empty()) return false;
  if (!addProgramToNvidiaProfile(backend, productName(), programNames)) return false;
  if (beforeRestart) beforeRestart();
  // Whether or not the new process starts, this one ends: it does not wait for it.
  ChildProcess program;
  program.start(true, arguments, {});
  program.close();
  return true;
}

}  // namespace KVT
