#pragma once

// A description of the machine for the settings tool's reports: operating system, processors,
// memory, display adapters, system disk, motherboard and BIOS. Serial numbers are shown to the
// user only; nothing here prints them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lvx::settings {

struct ProcessorInformation {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> revision;
  std::optional<std::string> cores;
};

struct DisplayAdapterInformation {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> driverVersion;
  std::optional<std::string> ram;
};

struct SystemInformation {
  std::vector<ProcessorInformation> processors;
  std::vector<DisplayAdapterInformation> displayAdapters;
  std::optional<std::string> osEdition;
  std::optional<std::string> osVisibleMemory;
  std::optional<std::string> osType;
  std::optional<std::string> osInstallDate;
  std::optional<std::string> osVersion;
  std::optional<std::string> osSerialNumber;
  std::optional<std::string> osCountryCode;
  std::optional<std::string> diskModel;
  std::optional<std::string> diskSerialNumber;
  std::optional<std::string> diskSignature;
  std::optional<std::string> diskSize;
  std::optional<std::string> biosText1;
  std::optional<std::string> biosManufacturer;
  std::optional<std::string> biosText2;
  std::optional<std::string> boardManufacturer;
  std::optional<std::string> boardModel;
  std::optional<std::string> boardVersion;
  std::optional<std::string> boardSerialNumber;
  std::string hostName;
  std::string networkCardId;
};

// Gathers the description from the system's files under a root folder ("/" for this machine; a
// test gives a tree of its own): /etc/os-release, /proc/cpuinfo, /proc/meminfo, /proc/sys/kernel,
// /proc/self/mounts, /sys/class/drm, /sys/class/block, /sys/class/net and /sys/class/dmi/id.
// Under "/" the host name is gethostname's. When no display adapter is found, `openGLAdapter`
// (the renderer of the OpenGL context), when given, stands for one.
class SystemInformationGatherer {
 public:
  explicit SystemInformationGatherer(std::filesystem::path root = "/");

  void setOpenGLAdapter(std::optional<DisplayAdapterInformation> adapter);
  // None when the system files cannot be read at all (no /proc/cpuinfo).
  std::optional<SystemInformation> gather() const;

 private:
  std::filesystem::path root_;
  std::optional<DisplayAdapterInformation> openGLAdapter_;
};

}  // namespace lvx::settings
