#include "settings/system_information.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

#include "core/environment.h"

namespace lvx::settings {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The file's first line without surrounding blanks; none when it is missing or blank.
std::optional<std::string> firstLine(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  line = trimmed(line);
  if (line.empty()) return std::nullopt;
  return line;
}

std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string megabytesText(unsigned long long bytes) {
  return std::to_string(bytes / (1024ull * 1024ull)) + " MB";
}

// "KEY=VALUE" lines with optionally quoted values.
std::map<std::string, std::string> osRelease(const fs::path& root) {
  std::map<std::string, std::string> values;
  std::ifstream file(root / "etc/os-release");
  if (!file) file.open(root / "usr/lib/os-release");
  for (std::string line; std::getline(file, line);) {
    const size_t equal = line.find('=');
    if (equal == std::string::npos) continue;
    std::string value = trimmed(line.substr(equal + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) values[trimmed(line.substr(0, equal))] = value;
  }
  return values;
}

std::optional<std::string> valueOf(const std::map<std::string, std::string>& values,
                                   const std::string& key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// One entry per physical package, in the order the file lists them.
bool readProcessors(const fs::path& root, std::vector<ProcessorInformation>& processors) {
  std::ifstream file(root / "proc/cpuinfo");
  if (!file) return false;
  struct Package {
    std::map<std::string, std::string> fields;
    std::set<std::string> coreIds;
    int logicalCount = 0;
  };
  std::vector<std::string> order;
  std::map<std::string, Package> packages;
  std::map<std::string, std::string> block;
  const auto closeBlock = [&] {
    if (block.empty()) return;
    const std::string id = block.count("physical id") ? block["physical id"] : "0";
    if (!packages.count(id)) order.push_back(id);
    Package& package = packages[id];
    if (package.fields.empty()) package.fields = block;
    if (block.count("core id")) package.coreIds.insert(block["core id"]);
    ++package.logicalCount;
    block.clear();
  };
  for (std::string line; std::getline(file, line);) {
    if (trimmed(line).empty()) {
      closeBlock();
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    block[trimmed(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
  }
  closeBlock();
  for (const std::string& id : order) {
    const Package& package = packages[id];
    const auto field = [&](const char* key) { return valueOf(package.fields, key); };
    ProcessorInformation processor;
    processor.id = "CPU" + id;
    processor.name = field("model name");
    if (!processor.name) processor.name = field("Processor");
    const auto family = field("cpu family"), model = field("model"), stepping = field("stepping");
    if (family || model || stepping)
      processor.revision = "Family " + family.value_or("?") + " Model " + model.value_or("?") +
                           " Stepping " + stepping.value_or("?");
    if (auto cores = field("cpu cores"))
      processor.cores = *cores;
    else
      processor.cores = std::to_string(package.coreIds.empty() ? package.logicalCount
                                                               : int(package.coreIds.size()));
    processors.push_back(processor);
  }
  return true;
}

// Vendor and device names from a PCI id list, when the system has one.
std::optional<std::string> pciName(const fs::path& root, const std::string& vendor,
                                   const std::string& device) {
  std::ifstream file(root / "usr/share/misc/pci.ids");
  if (!file) file.open(root / "usr/share/hwdata/pci.ids");
  std::string vendorName;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (!vendorName.empty()) break;
      if (line.compare(0, vendor.size(), vendor) == 0 && line.size() > vendor.size() + 2)
        vendorName = trimmed(line.substr(vendor.size()));
    } else if (!vendorName.empty() && line.size() > 1 && line[1] != '\t' &&
               line.compare(1, device.size(), device) == 0) {
      return vendorName + " " + trimmed(line.substr(1 + device.size()));
    }
  }
  if (!vendorName.empty()) return vendorName + " device " + device;
  return std::nullopt;
}

std::string withoutHexPrefix(const std::string& id) {
  return id.rfind("0x", 0) == 0 ? id.substr(2) : id;
}

void readDisplayAdapters(const fs::path& root, std::vector<DisplayAdapterInformation>& adapters) {
  static const std::regex card("card[0-9]+");
  for (const std::string& name : folderEntries(root / "sys/class/drm")) {
    if (!std::regex_match(name, card)) continue;
    const fs::path device = root / "sys/class/drm" / name / "device";
    DisplayAdapterInformation adapter;
    adapter.id = name;
    const auto vendor = firstLine(device / "vendor"), model = firstLine(device / "device");
    if (vendor && model) {
      const std::string vendorId = withoutHexPrefix(*vendor), modelId = withoutHexPrefix(*model);
      adapter.name = pciName(root, vendorId, modelId).value_or("PCI " + vendorId + ":" + modelId);
    }
    std::error_code error;
    const fs::path driver = fs::read_symlink(device / "driver", error);
    if (!error) {
      const std::string module = driver.filename().string();
      adapter.driverVersion = firstLine(root / "sys/module" / module / "version");
      if (!adapter.driverVersion) adapter.driverVersion = module;
    }
    if (auto vram = firstLine(device / "mem_info_vram_total"))
      adapter.ram = megabytesText(std::strtoull(vram->c_str(), nullptr, 10));
    adapters.push_back(adapter);
  }
}

// The disk that holds the root file system: its model, serial number and size.
void readSystemDisk(const fs::path& root, SystemInformation& info) {
  std::ifstream mounts(root / "proc/self/mounts");
  std::string device;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string source, target;
    if (fields >> source >> target && target == "/" && source.rfind("/dev/", 0) == 0)
      device = fs::path(source).filename().string();
  }
  if (device.empty()) return;
  std::string disk = device;
  std::error_code error;
  const fs::path entry = root / "sys/class/block" / device;
  if (fs::exists(entry / "partition", error)) {
    const fs::path resolved = fs::canonical(entry, error);
    if (error) return;
    disk = resolved.parent_path().filename().string();
  }
  const fs::path block = root / "sys/block" / disk;
  if (!fs::is_directory(block, error)) return;
  info.diskModel = firstLine(block / "device/model");
  info.diskSerialNumber = firstLine(block / "device/serial");
  if (auto sectors = firstLine(block / "size")) {
    const unsigned long long bytes = std::strtoull(sectors->c_str(), nullptr, 10) * 512ull;
    info.diskSize = std::to_string(bytes / 1000000000ull) + " GB";
  }
}

std::optional<std::string> installDate(const fs::path& root) {
  std::error_code error;
  const auto time = fs::last_write_time(root / "var/log/installer", error);
  if (error) return std::nullopt;
  const auto system = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          time - fs::file_time_type::clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm parts{};
  if (!::gmtime_r(&seconds, &parts)) return std::nullopt;
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return std::string(text);
}

std::string firstNetworkCard(const fs::path& root) {
  for (const std::string& name : folderEntries(root / "sys/class/net")) {
    if (name == "lo") continue;
    const auto address = firstLine(root / "sys/class/net" / name / "address");
    if (address && *address != "00:00:00:00:00:00") return name + " (" + *address + ")";
  }
  return {};
}

}  // namespace

SystemInformationGatherer::SystemInformationGatherer(fs::path root) : root_(std::move(root)) {}

void SystemInformationGatherer::setOpenGLAdapter(std::optional<DisplayAdapterInformation> adapter) {
  openGLAdapter_ = std::move(adapter);
}

std::optional<SystemInformation> SystemInformationGatherer::gather() const {
  const bool thisMachine = root_ == fs::path("/");
  SystemInformation info;
  if (!readProcessors(root_, info.processors)) return std::nullopt;

  const auto release = osRelease(root_);
  info.osEdition = valueOf(release, "PRETTY_NAME");
  if (!info.osEdition) info.osEdition = valueOf(release, "NAME");
  info.osVersion = valueOf(release, "VERSION_ID");
  const auto kernel = root_ / "proc/sys/kernel";
  if (auto type = firstLine(kernel / "ostype")) {
    if (auto kernelRelease = firstLine(kernel / "osrelease")) *type += " " + *kernelRelease;
    auto machine = firstLine(kernel / "arch");
    struct utsname names;
    if (!machine && thisMachine && ::uname(&names) == 0) machine = std::string(names.machine);
    if (machine) *type += " " + *machine;
    info.osType = type;
  }
  info.osInstallDate = installDate(root_);

  std::ifstream meminfo(root_ / "proc/meminfo");
  for (std::string line; std::getline(meminfo, line);)
    if (line.rfind("MemTotal:", 0) == 0)
      info.osVisibleMemory = megabytesText(std::strtoull(line.c_str() + 9, nullptr, 10) * 1024ull);

  readDisplayAdapters(root_, info.displayAdapters);
  if (info.displayAdapters.empty() && openGLAdapter_)
    info.displayAdapters.push_back(*openGLAdapter_);
  readSystemDisk(root_, info);

  const fs::path dmi = root_ / "sys/class/dmi/id";
  info.biosText1 = firstLine(dmi / "bios_version");
  info.biosManufacturer = firstLine(dmi / "bios_vendor");
  info.biosText2 = firstLine(dmi / "bios_date");
  info.boardManufacturer = firstLine(dmi / "board_vendor");
  info.boardModel = firstLine(dmi / "board_name");
  info.boardVersion = firstLine(dmi / "board_version");
  info.boardSerialNumber = firstLine(dmi / "board_serial");

  if (thisMachine)
    info.hostName = KVT::hostName().value_or(std::string());
  else
    info.hostName = firstLine(kernel / "hostname").value_or(std::string());
  info.networkCardId = firstNetworkCard(root_);
  return info;
}

}  // namespace lvx::settings
