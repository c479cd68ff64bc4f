/*
 * Owns one OpenGL context made through EGL without a window, and answers questions about its
 * driver: version, extensions, vendor and video memory. initialize() creates the context and has
 * queryInfo() store the answers in members, which the getters read until release() clears them.
 * The free functions hold the decisions that need no context, so they can be called with made-up
 * versions and vendor names. Overrides for vendor and memory are shared by the whole process
 * behind one mutex and take precedence over what was detected.
 */
#include "core/gpu_context.h"

#include "core/gpu_context_internal.h"

#include "core/driver_profile.h"
#include "core/environment.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

namespace KVT {
namespace {

constexpr GLenum kGpuMemoryInfoTotalAvailable = 0x9048;    // kilobytes
constexpr GLenum kGpuMemoryInfoCurrentAvailable = 0x9049;  // kilobytes
// 1 GiB, the same assumption as the 1024 megabytes in videoMemoryMegabytes.
constexpr uint32_t kOtherVendorKilobytes = 1048576;

// Test seams (gpu_context_internal.h).
std::mutex overrideMutex;
// Empty means that the detected vendor counts.
std::optional<VendorFlags> vendorOverride;
MemoryQuery memoryQueryOverride;

// Returns a copy, so callers can read the flags after the lock is gone.
std::optional<VendorFlags> currentVendorOverride() {
  std::lock_guard<std::mutex> lock(overrideMutex);
  return vendorOverride;
}

// The minor only matters when the majors are equal: 4.0 is at least 3.2 although its minor is
// lower.
bool atLeast(int major, int minor, int wantMajor, int wantMinor) {
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

// Splits at whatever is not a letter or digit. The space added to the text closes the last word,
// which would otherwise never be compared. "ATI" is found in "ATI TECHNOLOGIES INC." but not in
// "NVIDIA CORPORATION".
bool hasWord(const std::string& text, const std::string& word) {
  std::string current;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      current += c;
    } else {
      if (current == word) return true;
      current.clear();
    }
  }
  return false;
}

std::set<std::string> splitWords(const char* text) {
  std::set<std::string> words;
  // Extension queries may return null; that becomes an empty set, so lookups simply find nothing.
  if (!text) return words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.insert(word);
  return words;
}

void GLAPIENTRY printDebugMessage(GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* message,
                                  const void*) {
  std::cerr << "GL debug: " << message << std::endl;
}

// Keeps the earlier text when the driver returns null, since building a string from null is
// undefined.
std::string glText(GLenum name, const std::string& previous) {
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : previous;
}

}  // namespace

// A feature counts as present if the version includes it or an extension supplies it; shadow
// mapping needs both of its extensions. Version 3.0 with no extensions lacks only geometry
// shaders, so one message comes back.
std::vector<std::string> missingCapabilities(int major, int minor,
                                             const std::set<std::string>& extensions) {
  auto has = [&](const char* name) { return extensions.count(name) > 0; };
  struct Feature {
    bool present;
    const char* message;
  };
  const Feature features[] = {
      {atLeast(major, minor, 3, 2) || has("GL_ARB_geometry_shader4") ||
           has("GL_EXT_geometry_shader4"),
       "Geometry shaders v4 are not supported"},
      {atLeast(major, minor, 2, 0) || has("GL_ARB_vertex_program") || has("GL_ARB_vertex_shader"),
       "Vertex shaders v4 are not supported"},
      {atLeast(major, minor, 2, 0) || has("GL_ARB_fragment_program") ||
           has("GL_ARB_fragment_shader"),
       "Fragment shaders v4 are not supported"},
      {atLeast(major, minor, 3, 0) || has("GL_ARB_framebuffer_object") ||
           has("GL_EXT_framebuffer_object"),
       "Framebuffer objects are not supported"},
      {atLeast(major, minor, 1, 5) || has("GL_ARB_vertex_buffer_object"),
       "Vertex buffer objects are not supported"},
      {atLeast(major, minor, 1, 4) || (has("GL_ARB_shadow") && has("GL_ARB_depth_texture")),
       "Shadow mapping is not supported"},
      {atLeast(major, minor, 3, 0) || has("GL_EXT_texture_integer"),
       "Integer texture/framebuffer is not supported"},
  };
  std::vector<std::string> missing;
  for (const Feature& f : features)
    if (!f.present) missing.push_back(f.message);
  return missing;
}

// Prints every missing feature before the closing error, so the user sees the full list at once.
bool checkCapabilities(int major, int minor, const std::set<std::string>& extensions) {
  const std::vector<std::string> missing = missingCapabilities(major, minor, extensions);
  for (const std::string& message : missing) std::cerr << message << std::endl;
  if (missing.empty()) return true;
  std::cerr << "Error: Graphics card has insufficient capabilities" << std::endl;
  return false;
}

// Expects upper-case text, as queryInfo() prepares it; "Intel" in mixed case would match nothing.
// The flags are independent and may all stay false.
VendorFlags vendorFlags(const std::string& upperVendor) {
  VendorFlags flags;
  flags.intel = upperVendor.find("INTEL") != std::string::npos;
  flags.nvidia = upperVendor.find("NVIDIA") != std::string::npos;
  // "ATI" only as a word: it is part of "CORPORATION".
  flags.amd = upperVendor.find("AMD") != std::string::npos || hasWord(upperVendor, "ATI");
  return flags;
}

// For NVIDIA and AMD, 0 stands for unknown, when the driver has no memory extension. Other vendors
// get a fixed 1024, and the kilobytes are ignored.
double videoMemoryMegabytes(const VendorFlags& flags, bool hasMemoryInfo, int totalKilobytes) {
  if (flags.nvidia || flags.amd) return hasMemoryInfo ? totalKilobytes / 1024.0 : 0.0;
  return 1024.0;
}

bool amdMemoryInfo(std::optional<uint32_t> associationMegabytes,
                   std::optional<std::array<int32_t, 4>> texturePool, uint32_t& total,
                   uint32_t& available) {
  // Without an association neither output is written, so the caller's values stay.
  if (!associationMegabytes) return false;
  total = *associationMegabytes * 1024u;
  // A given pool supplies the free figure, but a first entry of 0 leaves available untouched.
  // Without a pool, 1024 MB gives min(786432, 943718) = 786432, and 128 MB gives 117964 because
  // the subtraction wraps. Dividing by 10 before multiplying by 9 keeps the product within 32
  // bits.
  if (texturePool) {
    if ((*texturePool)[0] != 0) available = static_cast<uint32_t>((*texturePool)[0]);
  } else {
    // Unsigned on purpose: a total below 256 MiB wraps and the 90 % figure wins.
    available = std::min(total - 262144u, total / 10u * 9u + total % 10u * 9u / 10u);
  }
  return true;
}

void setVendorOverride(std::optional<VendorFlags> flags) {
  std::lock_guard<std::mutex> lock(overrideMutex);
  vendorOverride = flags;
}

void setMemoryQueryOverride(MemoryQuery query) {
  std::lock_guard<std::mutex> lock(overrideMutex);
  memoryQueryOverride = std::move(query);
}

bool loadGLExtensions() {
  // Asking with no display returns the client extensions, which is possible before any display has
  // been opened.
  const std::set<std::string> client = splitWords(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS));
  if (!client.count("EGL_EXT_platform_base")) {
    std::cerr << "loadExtensions: EGL platform selection is not available" << std::endl;
    return false;
  }
  if (!client.count("EGL_MESA_platform_surfaceless")) {
    std::cerr << "loadExtensions: the surfaceless EGL platform is not available" << std::endl;
    return false;
  }
  return true;
}

GPUContext& GPUContext::instance() {
  // Built on the first call; the language guarantees a single construction even when threads
  // arrive together.
  static GPUContext context;
  return context;
}

// A second call does nothing while the context lives. A failure after eglInitialize undoes the
// steps already taken and leaves initialized_ false, so a later call can try again from the start.
bool GPUContext::initialize() {
  if (initialized_) return true;
  const bool debug = getEnvironmentVariable(engineDebugVariableName()).has_value();

  if (!loadGLExtensions()) {
    std::cerr << "Cannot load OpenGL extensions" << std::endl;
    return false;
  }
  EGLDisplay display =
      eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    std::cerr << "Failed to get the EGL display" << std::endl;
    return false;
  }
  EGLint eglMajor = 0;
  EGLint eglMinor = 0;
  if (!eglInitialize(display, &eglMajor, &eglMinor)) {
    std::cerr << "Failed to initialize the EGL display" << std::endl;
    return false;
  }
  // Must come before eglCreateContext, which creates a context for the API bound on this thread.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    std::cerr << "Failed to bind the OpenGL API" << std::endl;
    eglTerminate(display);
    return false;
  }
  const EGLint debugFlag = debug ? EGL_TRUE : EGL_FALSE;
  // Asks for 4.5 with the compatibility profile, which keeps the older functions available.
  const EGLint versioned[] = {EGL_CONTEXT_MAJOR_VERSION,
                              4,
                              EGL_CONTEXT_MINOR_VERSION,
                              5,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                              EGL_CONTEXT_OPENGL_DEBUG,
                              debugFlag,
                              EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, versioned);
  if (context == EGL_NO_CONTEXT) {
    // Whatever version the driver offers by default.
    const EGLint plain[] = {EGL_CONTEXT_OPENGL_DEBUG, debugFlag, EGL_NONE};
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, plain);
  }
  if (context == EGL_NO_CONTEXT) {
    std::cerr << "Failed to create EGL context" << std::endl;
    eglTerminate(display);
    return false;
  }
  // No surface is attached, so there is no default framebuffer to draw on; drawing has to go to
  // framebuffer objects.
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    std::cerr << "Failed to set current EGL context" << std::endl;
    eglDestroyContext(display, context);
    eglTerminate(display);
    return false;
  }
  display_ = display;
  context_ = context;
  debug_ = debug;
  if (debug) enableOpenGLExpertMode();

  // Set before queryInfo(), whose makeCurrent() refuses to work while this is false; the other way
  // round no information would be read.
  initialized_ = true;
  queryInfo();
  // Relies on the version and extensions that queryInfo() has just stored.
  if (debug && (atLeast(major_, minor_, 4, 3) || hasExtension("GL_KHR_debug"))) {
    glEnable(GL_DEBUG_OUTPUT);
    // Delivers each message during the GL call that caused it, so a breakpoint in the callback
    // shows the culprit on the stack.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(printDebugMessage, nullptr);
  }
  return true;
}

// A context is current per thread, so a thread that did not initialise it has to call this before
// using GL.
bool GPUContext::makeCurrent() const {
  if (!initialized_) return false;
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

bool GPUContext::doneCurrent() const {
  if (!initialized_) return false;
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

void GPUContext::queryInfo() {
  if (!makeCurrent()) return;
  vendor_ = glText(GL_VENDOR, vendor_);
  renderer_ = glText(GL_RENDERER, renderer_);
  version_ = glText(GL_VERSION, version_);
  // Upper case makes the vendor search independent of spelling, and it is also what getInfo()
  // hands out. The unsigned char parameter matters because toupper is undefined for negative
  // values.
  std::transform(vendor_.begin(), vendor_.end(), vendor_.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });

  // The version numbers are a query of OpenGL 3.0 on; older contexts give them in the text.
  GLint major = 0;
  GLint minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // An older context rejects the queries and leaves major at 0. The text is then read instead:
  // "2.1 Mesa" gives 2, the dot and 1. Reading the error also clears it for later checks.
  if (glGetError() != GL_NO_ERROR || major == 0) {
    char dot = 0;
    std::istringstream(version_) >> major >> dot >> minor;
  }
  major_ = major;
  minor_ = minor;

  extensions_.clear();
  // From 3.0 on extensions are listed one by one, which also works in core profiles, where the
  // single long string is gone.
  if (major_ >= 3) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
      if (const GLubyte* name = glGetStringi(GL_EXTENSIONS, GLuint(i)))
        extensions_.insert(reinterpret_cast<const char*>(name));
  } else {
    extensions_ = splitWords(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
  }

  const VendorFlags flags = vendorFlags(vendor_);
  intel_ = flags.intel;
  nvidia_ = flags.nvidia;
  amd_ = flags.amd;
  const bool hasMemoryInfo = hasExtension("GL_NVX_gpu_memory_info");
  GLint kilobytes = 0;
  // Asked only when the extension exists, as the name would otherwise raise a GL error; kilobytes
  // then stays 0.
  if (hasMemoryInfo && (nvidia_ || amd_)) glGetIntegerv(kGpuMemoryInfoTotalAvailable, &kilobytes);
  videoMemory_ = videoMemoryMegabytes(flags, hasMemoryInfo, kilobytes);
}

// An override replaces all three vendor answers together: forcing only nvidia makes isIntel() and
// isAmd() false. It has no effect before initialisation.
bool GPUContext::isIntel() const {
  if (!initialized_) return false;
  const std::optional<VendorFlags> forced = currentVendorOverride();
  return forced ? forced->intel : intel_;
}

bool GPUContext::isNvidia() const {
  if (!initialized_) return false;
  const std::optional<VendorFlags> forced = currentVendorOverride();
  return forced ? forced->nvidia : nvidia_;
}

bool GPUContext::isAmd() const {
  if (!initialized_) return false;
  const std::optional<VendorFlags> forced = currentVendorOverride();
  return forced ? forced->amd : amd_;
}

// Tries the override first, then the vendor's own way. A false result from the NVIDIA or AMD
// branch leaves both outputs as they were.
bool GPUContext::getMemoryInfo(uint32_t& totalKilobytes, uint32_t& availableKilobytes) const {
  if (!initialized_) return false;
  {
    // The inner block drops the lock before isNvidia() takes the same mutex again, which would
    // otherwise block for ever. The override runs with the lock held, so it must not call the
    // vendor getters or the setters.
    std::lock_guard<std::mutex> lock(overrideMutex);
    if (memoryQueryOverride) return memoryQueryOverride(totalKilobytes, availableKilobytes);
  }
  if (isNvidia()) {
    if (!hasExtension("GL_NVX_gpu_memory_info")) return false;
    GLint total = 0;
    GLint available = 0;
    glGetIntegerv(kGpuMemoryInfoTotalAvailable, &total);
    glGetIntegerv(kGpuMemoryInfoCurrentAvailable, &available);
    totalKilobytes = static_cast<uint32_t>(total);
    availableKilobytes = static_cast<uint32_t>(available);
    return true;
  }
  if (isAmd()) {
    // The GPU association query belongs to the window-system layers; EGL has none, so the
    // total is unknown and the callers assume their default.
    return amdMemoryInfo(std::nullopt, std::nullopt, totalKilobytes, availableKilobytes);
  }
  totalKilobytes = availableKilobytes = kOtherVendorKilobytes;
  return true;
}

// Unbinds first, because EGL puts off destroying a context that is still current, and ends the
// display last. Failed steps are only reported; the members are cleared anyway so that
// initialize() can start afresh.
void GPUContext::release() {
  if (!initialized_) return;
  EGLDisplay display = display_;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT))
    std::cerr << "Failed to unset current EGL context" << std::endl;
  if (!eglDestroyContext(display, context_))
    std::cerr << "Failed to delete EGL context" << std::endl;
  if (!eglTerminate(display)) std::cerr << "Failed to terminate EGL display" << std::endl;
  display_ = nullptr;
  context_ = nullptr;
  renderer_.clear();
  vendor_.clear();
  version_.clear();
  major_ = minor_ = 0;
  intel_ = nvidia_ = amd_ = false;
  videoMemory_ = 0;
  debug_ = false;
  extensions_.clear();
  initialized_ = false;
}

// Creates the context on demand, unlike the other getters. When that fails, no output is written.
bool GPUContext::getInfo(std::string& renderer, std::string& vendor, std::string& version,
                         int& major, int& minor, double& videoMemory) {
  if (!initialize()) return false;
  renderer = renderer_;
  vendor = vendor_;
  version = version_;
  major = major_;
  minor = minor_;
  videoMemory = videoMemory_;
  return true;
}

bool GPUContext::checkCapabilities() const {
  if (!initialized_) {
    std::cerr << "Error: GPU context is not initialized" << std::endl;
    return false;
  }
  // The qualifier is needed because the member of the same name hides the free function here.
  return KVT::checkCapabilities(major_, minor_, extensions_);
}

}  // namespace KVT
