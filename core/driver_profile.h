#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KVT {

// Status codes of the graphics driver interface (0 is success).
constexpr int kDriverOk = 0;
constexpr int kDriverLibraryNotFound = -2;
constexpr int kDriverProfileNotFound = -163;

// The driver's setting that chooses the processor used for rendering, and its value for the
// discrete GPU.
constexpr std::uint32_t kRenderingModeSettingId = 0x10F9DC81;
constexpr std::uint32_t kRenderingModeDiscreteGpu = 1;

// The operations of the graphics driver's settings interface. One session and one current profile
// at a time; every call returns a driver status code.
class DriverProfileBackend {
 public:
  virtual ~DriverProfileBackend() = default;

  virtual int initialize() = 0;
  virtual void unload() = 0;
  virtual int createSession() = 0;
  virtual int loadSettings() = 0;
  virtual int saveSettings() = 0;
  virtual int destroySession() = 0;
  // Makes the named profile the current one; kDriverProfileNotFound when there is none.
  virtual int findProfileByName(const std::string& name) = 0;
  // Creates the profile for all product lines and makes it the current one.
  virtual int createProfile(const std::string& name) = 0;
  virtual int setSetting(std::uint32_t id, std::uint32_t value) = 0;
  virtual int applicationCount(int& count) = 0;
  virtual int enumApplications(std::vector<std::string>& names) = 0;
  virtual int createApplication(const std::string& name) = 0;
  virtual int enumPhysicalGpus(int& count) = 0;
  virtual int gpuCoreCount(int gpu, int& cores) = 0;
  virtual int physicalFrameBufferKilobytes(int gpu, int& kilobytes) = 0;
  virtual int setOpenGLExpertMode(std::uint32_t detailMask, std::uint32_t reportMask,
                                  std::uint32_t outputMask) = 0;
  virtual std::string errorText(int status) = 0;
};

// The backend of this platform. There is no driver settings interface on Linux: it reports itself
// not available.
DriverProfileBackend& platformDriverBackend();

struct GpuSpecification {
  int cores = 0;
  int memoryMegabytes = 0;
};

// Makes sure the driver has the named application profile, set to render on the discrete GPU and
// listing every program (names compared without regard to letter case). True when the driver
// settings were changed and saved, which is said on the standard output; each failure of the
// driver interface is one line on the error stream.
bool addProgramToNvidiaProfile(DriverProfileBackend& backend, const std::string& profileName,
                               const std::vector<std::string>& programNames);
bool addProgramToNvidiaProfile(const std::string& profileName,
                               const std::vector<std::string>& programNames);

// Lists the driver's GPUs with their core count and memory. False (silently) without a driver.
bool nvidiaGpuSpecifications(DriverProfileBackend& backend, std::vector<GpuSpecification>& list);
bool nvidiaGpuSpecifications(std::vector<GpuSpecification>& list);

// When the driver lists a GPU, the programs join the product's driver profile. When that changed
// the driver's settings, `beforeRestart` runs and `arguments` (the first one the program, a path
// with its folder) start again as a new process, an argument vector that nothing splits or
// expands, without waiting for it (the driver reads the profile at start); the answer is then true
// and the caller's run ends.
bool restartedForDriverProfile(DriverProfileBackend& backend,
                               const std::vector<std::string>& programNames,
                               const std::vector<std::string>& arguments,
                               const std::function<void()>& beforeRestart = {});

// Switches the driver's report on the program's use of OpenGL on.
bool enableOpenGLExpertMode(DriverProfileBackend& backend);
bool enableOpenGLExpertMode();

std::string nvapiErrorText(DriverProfileBackend& backend, int status);
std::string nvapiErrorText(int status);

}  // namespace KVT
