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

bool loadCalibHandleOrFile(const std::string& argument, Calib& at) {
  if (!isObjectHandleText(argument)) return at.load(argument, Calib::kAllSections, true);
  const Calib* handed = handedObject<Calib>(argument);
  if (!handed) return false;
  at = *handed;
  return true;
}

bool loadTracksHandleOrFile(const std::string& argument, Tracks& tracks) {
  if (!isObjectHandleText(argument)) return tracks.load(argument);
  const Tracks* handed = handedObject<Tracks>(argument);
  if (!handed) return false;
  tracks = *handed;
  return true;
}

template <class T>
bool ToolOutput<T>::resolve(const std::string& argument) {
  handed_ = nullptr;
  path_.clear();
  if (!isObjectHandleText(argument)) {
    path_ = argument;
    return true;
  }
  handed_ = handedObject<T>(argument);
  return handed_ != nullptr;
}

template class ToolOutput<Views>;
template class ToolOutput<Tracks>;
template class ToolOutput<Pairs>;

bool ViewsInput::resolve(const std::string& argument) {
  handed_ = nullptr;
  if (!isObjectHandleText(argument)) return owned_.load(argument, 0, "");
  handed_ = handedObject<Views>(argument);
  return handed_ != nullptr;
}

}  // namespace KVT
