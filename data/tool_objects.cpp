/*
 * Decides whether a tool argument is a handle or a file, and gives the tool either the caller's
 * registered object or one of its own. ToolInput and ToolOutput keep their own object as a member,
 * while CalibHandle and CalibOutput allocate one and free it only when `owned` is set. runOnAT
 * chains those two around a stage.
 */
#include "data/tool_objects.h"

#include <iostream>

#include "data/object_handles.h"
#include "data/plain_forms.h"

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

// The AT tools' wording for the same refusal.
Calib* handedAT(const std::string& handle) {
  Calib* at = resolveObjectHandle<Calib>(handle);
  if (!at)
    std::cerr << "Error: \"" << handle << "\" is not the handle of an AT of this process"
              << std::endl;
  return at;
}

}  // namespace

template <class T>
bool ToolInput<T>::resolveHandle(const std::string& handle) {
  handed_ = handedObject<T>(handle);
  return handed_ != nullptr;
}

bool CalibInput::resolve(const std::filesystem::path& argument) {
  if (isObjectHandleText(argument.string())) return resolveHandle(argument.string());
  return owned_.load(argument, Calib::kAllSections, true);
}

bool TracksInput::resolve(const std::filesystem::path& argument) {
  if (isObjectHandleText(argument.string())) return resolveHandle(argument.string());
  return owned_.load(argument);
}

bool ViewsInput::resolve(const std::filesystem::path& argument) {
  if (isObjectHandleText(argument.string())) return resolveHandle(argument.string());
  return owned_.load(argument, 0, "");
}

template <class T>
bool ToolOutput<T>::resolve(const std::filesystem::path& argument) {
  // Both results of an earlier call must go first: a leftover handed_ would make object() return
  // the caller's object for a file argument.
  handed_ = nullptr;
  path_.clear();
  if (!isObjectHandleText(argument.string())) {
    path_ = argument;
    return true;
  }
  handed_ = handedObject<T>(argument.string());
  return handed_ != nullptr;
}

// The member templates are defined in this file, so a kind used elsewhere needs its line here to
// link.
template class ToolInput<Calib>;
template class ToolInput<Tracks>;
template class ToolInput<Views>;
template class ToolOutput<Views>;
template class ToolOutput<Tracks>;
template class ToolOutput<Pairs>;

// The mask affects only files. A failed load leaves `at` non-null, so `loaded` is the member to
// test.
CalibHandle::CalibHandle(const std::filesystem::path& input, uint32_t mask) {
  if (isObjectHandleText(input.string())) {
    at = handedAT(input.string());
    loaded = at != nullptr;
    return;
  }
  at = new Calib;
  owned = true;
  loaded = at->load(input, mask, true);
}

CalibHandle::~CalibHandle() {
  if (owned) delete at;
}

CalibOutput::CalibOutput(Calib& result, const std::filesystem::path& output) {
  if (isObjectHandleText(output.string())) {
    at = handedAT(output.string());
    if (at && at != &result) *at = result;
    return;
  }
  at = new Calib(result);
  owned = true;
  path = output;
}

CalibOutput::~CalibOutput() {
  if (owned) delete at;
}

// The result object is made before the stage runs. With a file output the stage works on a copy,
// and its failure leaves the file unwritten; with a handle output the stage's changes stay in the
// registered AT even when it fails.
int runOnAT(const std::filesystem::path& input, const std::filesystem::path& output,
            std::uint32_t mask, const std::function<int(Calib&)>& stage) {
  plainATReadable = true;
  CalibHandle in(input, mask);
  if (!in.loaded) return 1;
  CalibOutput out(*in.at, output);
  if (!out.at) return 1;
  if (const int code = stage(*out.at)) return code;
  return out.save() ? 0 : 1;
}

bool CalibOutput::save() const {
  if (path.empty()) return true;
  return at && at->save(path, Calib::kAllSections);
}

}  // namespace KVT
