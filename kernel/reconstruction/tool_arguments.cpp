/*
 * Turns a tool's text argument into an object. Text in handle form is looked up among the
 * registered objects and is never tried as a file name; other text is loaded at once for an input,
 * but only remembered as a path for an output.
 */
#include "kernel/reconstruction/tool_arguments.h"

#include <iostream>

#include "data/object_handles.h"

namespace KVT {
namespace {

// The registered object of T's kind that `handle` names, or null with a line.
template <class T>
T* handedObject(const std::string& handle) {
  T* object = resolveObjectHandle<T>(handle);
  if (!object)
    std::cerr << "Error: no " << objectKindName(ObjectKindOf<T>::value)
              << " registered under the handle \"" << handle << "\"" << std::endl;
  return object;
}

}  // namespace

template <class T>
bool ToolInput<T>::resolveHandle(const std::string& handle) {
  handed_ = handedObject<T>(handle);
  return handed_ != nullptr;
}

bool CalibInput::resolve(const std::string& argument) {
  if (isObjectHandleText(argument)) return resolveHandle(argument);
  return owned_.load(argument, Calib::kAllSections, true);
}

bool TracksInput::resolve(const std::string& argument) {
  if (isObjectHandleText(argument)) return resolveHandle(argument);
  return owned_.load(argument);
}

template <class T>
bool ToolOutput<T>::resolve(const std::string& argument) {
  // Both are reset first, so an output can be resolved again without keeping the earlier handle or
  // path.
  handed_ = nullptr;
  path_.clear();
  if (!isObjectHandleText(argument)) {
    path_ = argument;
    return true;
  }
  handed_ = handedObject<T>(argument);
  return handed_ != nullptr;
}

// The template members are defined in this file, so a type used from elsewhere must be listed here
// or it will not link.
template class ToolInput<Calib>;
template class ToolInput<Tracks>;
template class ToolInput<Views>;
template class ToolOutput<Views>;
template class ToolOutput<Tracks>;
template class ToolOutput<Pairs>;

bool ViewsInput::resolve(const std::string& argument) {
  if (isObjectHandleText(argument)) return resolveHandle(argument);
  return owned_.load(argument, 0, "");
}

}  // namespace KVT
