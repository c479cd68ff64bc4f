#pragma once

#include <string>

namespace KVT {

class Calib;
class Views;
class Tracks;
class Pairs;

// In-process handles: a tool argument "0x<hex>" names an object that this process registered, so
// that a pipeline can hand its in-memory AT, views, tracks or pairs to a tool run in-process.
// A handle text never reaches memory directly: it resolves only to an object registered with the
// same kind and still alive; anything else (malformed, unknown, stale, another kind) gives none.
enum class ObjectKind { AT, Views, Tracks, Pairs };

template <class T>
struct ObjectKindOf;
template <>
struct ObjectKindOf<Calib> {
  static constexpr ObjectKind value = ObjectKind::AT;
};
template <>
struct ObjectKindOf<Views> {
  static constexpr ObjectKind value = ObjectKind::Views;
};
template <>
struct ObjectKindOf<Tracks> {
  static constexpr ObjectKind value = ObjectKind::Tracks;
};
template <>
struct ObjectKindOf<Pairs> {
  static constexpr ObjectKind value = ObjectKind::Pairs;
};

// "AT", "views", "tracks" or "pairs", for messages.
const char* objectKindName(ObjectKind kind);

// "0x" followed by the address in lower-case hexadecimal without padding.
std::string objectHandleText(const void* object);

// Whether a tool argument is meant as a handle (it begins with "0x"; "0X..." is a file name).
bool isObjectHandleText(const std::string& text);

// Keeps an object registered under its kind while the registration lives. Registering an address
// that is already registered replaces its kind until this registration ends.
class ObjectRegistration {
 public:
  template <class T>
  explicit ObjectRegistration(T& object)
      : ObjectRegistration(static_cast<const void*>(&object), ObjectKindOf<T>::value) {}
  ObjectRegistration(const void* object, ObjectKind kind);
  ~ObjectRegistration();
  ObjectRegistration(const ObjectRegistration&) = delete;
  ObjectRegistration& operator=(const ObjectRegistration&) = delete;

  // The object's handle text.
  std::string text() const { return objectHandleText(object_); }

 private:
  const void* object_;
  ObjectKind kind_;
};

// The registered object of that kind named by the handle text; null otherwise.
void* resolveObjectHandle(const std::string& text, ObjectKind kind);
template <class T>
T* resolveObjectHandle(const std::string& text) {
  return static_cast<T*>(resolveObjectHandle(text, ObjectKindOf<T>::value));
}

}  // namespace KVT
