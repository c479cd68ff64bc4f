#include "kernel/project/child_item.h"

#include <map>

namespace MasterKernel {

namespace {

// Filled while the program's static objects are made, read only afterwards.
std::map<ItemKind, ChildKind>& kinds() {
  static std::map<ItemKind, ChildKind> registered;
  return registered;
}

}  // namespace

void registerChildKind(ItemKind kind, const ChildKind& how) { kinds()[kind] = how; }

const ChildKind* childKind(ItemKind kind) {
  const auto found = kinds().find(kind);
  return found == kinds().end() ? nullptr : &found->second;
}

}  // namespace MasterKernel
