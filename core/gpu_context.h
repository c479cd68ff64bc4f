#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace KVT {

// The messages of the features the suite needs that an OpenGL version with these extensions
// lacks, in a fixed order; empty when nothing is missing. A feature counts as present when the
// version makes it core or the extension string lists it.
std::vector<std::string> missingCapabilities(int major, int minor,
                                             const std::set<std::string>& extensions);

// Prints the message of each missing feature and, when any is missing, the summary error line on
// the error stream; true when nothing is missing.
bool checkCapabilities(int major, int minor, const std::set<std::string>& extensions);

struct VendorFlags {
  bool intel = false;
  bool nvidia = false;
  bool amd = false;
};
// Flags of an upper-cased vendor text.
VendorFlags vendorFlags(const std::string& upperVendor);

// Video memory in megabytes from what the driver tells: NVIDIA and AMD drivers through the
// memory-information extension (0 without it), 1024 for any other vendor.
double videoMemoryMegabytes(const VendorFlags& flags, bool hasMemoryInfo, int totalKilobytes);

// Checks that the display system offers what the hidden context needs (EGL platform selection
// and the surfaceless platform).
bool loadGLExtensions();

// The single hidden OpenGL context of the process (EGL, surfaceless, OpenGL 4.5 compatibility
// profile). With LVX_ENGINE_DEBUG set it is a debug context whose debug messages go to the error
// stream. It takes no lock: use it from one thread at a time.
class GPUContext {
 public:
  static GPUContext& instance();

  GPUContext(const GPUContext&) = delete;
  GPUContext& operator=(const GPUContext&) = delete;

  // Creates the context once and makes it current; true when it exists.
  bool initialize();
  bool getInfo(std::string& renderer, std::string& vendor, std::string& version, int& major,
               int& minor, double& videoMemory);
  int majorVersion() const { return major_; }
  int minorVersion() const { return minor_; }
  // Does not create the context.
  bool checkCapabilities() const;
  // Makes the context current on the calling thread and records the card's properties.
  void queryInfo();
  bool makeCurrent() const;
  // Leaves the calling thread without a current context; the context stays for a later
  // makeCurrent(). A desktop program's views make their own window-system contexts current on
  // the GUI thread, which the driver refuses while this one is current there.
  bool doneCurrent() const;

  // Video memory in kilobytes. NVIDIA: what the memory-information extension tells (false
  // without it); AMD: the associated GPU's RAM, which no EGL driver offers, so false; any other
  // vendor: 1 GiB for both. False when the context is not initialised.
  bool getMemoryInfo(uint32_t& totalKilobytes, uint32_t& availableKilobytes) const;
  // Tears the context down and forgets every property; each failing step prints one line on the
  // error stream and the next one still runs. A later initialize() builds a fresh context.
  void release();

  bool isInitialized() const { return initialized_; }
  bool isDebug() const { return debug_; }
  const std::string& renderer() const { return renderer_; }
  const std::string& vendor() const { return vendor_; }
  const std::string& version() const { return version_; }
  // Vendor flags; all false when the context is not initialised.
  bool isIntel() const;
  bool isNvidia() const;
  bool isAmd() const;
  double videoMemory() const { return videoMemory_; }
  bool hasExtension(const std::string& name) const { return extensions_.count(name) > 0; }
  // The EGL context handle, null while there is none.
  void* nativeContext() const { return context_; }

 private:
  GPUContext() = default;

  std::string renderer_;
  std::string vendor_;
  std::string version_;
  int major_ = 0;
  int minor_ = 0;
  bool intel_ = false;
  bool nvidia_ = false;
  bool amd_ = false;
  double videoMemory_ = 0;
  bool initialized_ = false;
  bool debug_ = false;
  void* display_ = nullptr;
  void* context_ = nullptr;
  std::set<std::string> extensions_;
};

}  // namespace KVT
