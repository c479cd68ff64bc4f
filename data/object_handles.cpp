/*
 * Turns object addresses into "0x" texts and back, giving an address only while it is registered
 * under the requested kind. Registrations add their kind to one process-wide map and take it out
 * when they end, all under one mutex. A lookup only compares the parsed number with the map's keys
 * and never dereferences it. The lock ends with the lookup, so the caller must keep the
 * registration alive while using the result.
 */
#include "data/object_handles.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace KVT {

namespace {

// Address -> kinds registered for it, newest last (nested registrations of one address).
struct Registry {
  std::mutex mutex;
  std::map<const void*, std::vector<ObjectKind>> objects;
};

Registry& registry() {
  static Registry* instance = new Registry;  // outlives static objects that unregister late
  return *instance;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* objectKindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::AT:
      return "AT";
    case ObjectKind::Views:
      return "views";
    case ObjectKind::Tracks:
      return "tracks";
    case ObjectKind::Pairs:
      return "pairs";
  }
  return "object";
}

std::string objectHandleText(const void* object) {
  static const char digits[] = "0123456789abcdef";
  std::uintptr_t value = reinterpret_cast<std::uintptr_t>(object);
  std::string hex;
  // Runs at least once, so that null gives "0x0" and not a bare "0x".
  do {
    hex.insert(hex.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + hex;
}

bool isObjectHandleText(const std::string& text) { return text.compare(0, 2, "0x") == 0; }

ObjectRegistration::ObjectRegistration(const void* object, ObjectKind kind)
    : object_(object), kind_(kind) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.objects[object_].push_back(kind_);
}

ObjectRegistration::~ObjectRegistration() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.objects.find(object_);
  if (it == r.objects.end()) return;
  std::vector<ObjectKind>& kinds = it->second;
  for (auto k = kinds.rbegin(); k != kinds.rend(); ++k)
    if (*k == kind_) {
      // base() of a reverse iterator points one past its element, hence the step with next first.
      kinds.erase(std::next(k).base());
      break;
    }
  // No empty list stays in the map; resolveObjectHandle relies on this when it calls back().
  if (kinds.empty()) r.objects.erase(it);
}

void* resolveObjectHandle(const std::string& text, ObjectKind kind) {
  if (!isObjectHandleText(text) || text.size() == 2) return nullptr;
  std::uintptr_t value = 0;
  constexpr size_t kMaxDigits = 2 * sizeof(std::uintptr_t);
  size_t significant = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) return nullptr;
    // Leading zeros do not count. With 8-byte pointers a 17th significant digit would push the top
    // bits out and name another address.
    if (value != 0 || digit != 0) ++significant;
    if (significant > kMaxDigits) return nullptr;
    value = (value << 4) | static_cast<std::uintptr_t>(digit);
  }
  const void* address = reinterpret_cast<const void*>(value);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.objects.find(address);
  if (it == r.objects.end() || it->second.back() != kind) return nullptr;
  return const_cast<void*>(address);
}

}  // namespace KVT
