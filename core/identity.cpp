/*
 * Supplies the suite's fixed names and versions, and holds one changeable text, the application
 * label, which a mutex guards for both reading and writing.
 */
#include "core/identity.h"

#include <mutex>

namespace KVT {

namespace {

// A function-local static is built on first use, and thread-safely, so the label can be set even
// while other files' static objects are still being constructed.
std::mutex& labelMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& labelStorage() {
  static std::string label;
  return label;
}

}  // namespace

const char* productName() { return "Lumivox"; }
const char* makerName() { return "Korvath"; }
const char* lvxAbbreviation() { return "LVX"; }
const char* lvxExtension() { return "lvx"; }
const char* kvtExtension() { return "kvt"; }
const char* binExtension() { return "bin"; }
const char* binFolderName() { return "bin"; }
std::string viewerProgramName() { return std::string(productName()) + " Viewer"; }
std::string masterProgramName() { return std::string(productName()) + " Master"; }
std::string engineProgramName() { return std::string(productName()) + " Engine"; }
const char* cameraRequestAddress() { return "camera-database@korvath.example"; }
const char* versionText() { return "3.1.1.3788"; }

const std::string& projectFileVersion() {
  static const std::string version = "1.2";
  return version;
}

const std::string& jobVersion() {
  static const std::string version = "1.2";
  return version;
}

const std::string& base64Alphabet() {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return alphabet;
}

// Returns a copy made under the lock; a reference would let the caller read the text while another
// thread replaces it.
std::string applicationLabel() {
  std::lock_guard<std::mutex> lock(labelMutex());
  return labelStorage();
}

void setApplicationLabel(const std::string& label) {
  std::lock_guard<std::mutex> lock(labelMutex());
  labelStorage() = label;
}

}  // namespace KVT
