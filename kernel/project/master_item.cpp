/*
 * Searches and names items by way of the tree: an item asks its parent for the children, and the
 * parent answers through its virtual child list. Unique naming builds on the search by name,
 * trying numbered candidates until no child has the name. The downcasts give an item as its own
 * kind or null, and accept null.
 */
#include "kernel/project/master_item.h"

#include "kernel/project/block.h"
#include "kernel/project/project.h"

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
    // Compared by address, since the item itself is among the parent's children and has the same
    // name.
    if (sibling && sibling != this && sibling->name() == name_) return true;
  }
  return false;
}

// With siblings "N" and "N (3)", asking for "N" gives "N (2)", the first gap. The argument must
// not refer to this item's own name, which is cleared before the argument is read.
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

Project* MasterItem::asProject(MasterItem* item) { return dynamic_cast<Project*>(item); }
Block* MasterItem::asBlock(MasterItem* item) { return dynamic_cast<Block*>(item); }
// The layers above define these two: an item of the kind is the one its accessor gives.
Reconstruction* MasterItem::asReconstruction(MasterItem* item) {
  // The kind is tested first because the accessor also answers for items below: a production gives
  // the reconstruction it belongs to.
  return item && item->kind() == ItemKind::Reconstruction ? item->reconstruction() : nullptr;
}
Production* MasterItem::asProduction(MasterItem* item) {
  return item && item->kind() == ItemKind::Production ? item->production() : nullptr;
}
const Project* MasterItem::asProject(const MasterItem* item) {
  return dynamic_cast<const Project*>(item);
}
const Block* MasterItem::asBlock(const MasterItem* item) {
  return dynamic_cast<const Block*>(item);
}
const Reconstruction* MasterItem::asReconstruction(const MasterItem* item) {
  // The accessors are not const, hence the cast; the result is const again.
  return asReconstruction(const_cast<MasterItem*>(item));
}
const Production* MasterItem::asProduction(const MasterItem* item) {
  return asProduction(const_cast<MasterItem*>(item));
}

}  // namespace MasterKernel
