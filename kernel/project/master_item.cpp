#include "kernel/project/master_item.h"

namespace MasterKernel {

MasterItem* MasterItem::findChild(const std::string& name) const {
  const int count = childCount();
  for (int i = 0; i < count; ++i) {
    MasterItem* item = child(i);
    if (item && item->name() == name) return item;
  }
  return nullptr;
}

bool MasterItem::hasSiblingWithSameName() const {
  const MasterItem* owner = parent();
  if (!owner) return false;
  const int count = owner->childCount();
  for (int i = 0; i < count; ++i) {
    const MasterItem* sibling = owner->child(i);
    if (sibling && sibling != this && sibling->name() == name_) return true;
  }
  return false;
}

void MasterItem::setUniqueName(const std::string& name) {
  const MasterItem* owner = parent();
  if (!owner) return;
  // Cleared first so that the lookup cannot find this item itself.
  name_.clear();
  std::string candidate = name;
  for (unsigned long long n = 2; owner->findChild(candidate); ++n)
    candidate = name + " (" + std::to_string(n) + ")";
  name_ = candidate;
}

}  // namespace MasterKernel
