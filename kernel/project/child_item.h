#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "kernel/project/master_item.h"

namespace MasterKernel {

// An item owned by an item of a lower layer that does not know its type: the reconstructions of
// a block, the productions of a reconstruction. The owner keeps, copies, writes and removes them
// through this base; the layer that defines the type registers how to make and read one
// (registerChildKind), which the owner asks for when it reads its entry.
class ChildItem : public MasterItem {
 public:
  virtual const std::string& id() const = 0;
  // A copy of the item and of what it owns, for another parent of the same kind.
  virtual std::unique_ptr<ChildItem> copyFor(MasterItem& parent) const = 0;
  // The item now belongs to `parent` (an owner read into a fresh object, then swapped in).
  virtual void setParentItem(MasterItem& parent) = 0;
  // The removal steps before the owner destroys the item (flags as the owner's delete); 0 when
  // they all succeeded.
  virtual int discard(int flags) = 0;
  // After discard: whether the owner may give the item's number back to the next child, when
  // the item was the last one numbered.
  virtual bool givesNumberBack(int flags) const = 0;
  virtual void write(KVT::ptree& node, KVT::WritingContext& context) const = 0;
  // The item's own files, written when its owner's are.
  virtual void saveFiles() {}

 protected:
  ChildItem() = default;
};

// How the layer that defines a kind of child makes one for its parent and reads its entry.
struct ChildKind {
  std::unique_ptr<ChildItem> (*make)(MasterItem& parent) = nullptr;
  // The entry into an item just made by `make` and taken by its parent; false when a value does
  // not convert (the context tells which).
  bool (*read)(ChildItem& item, const KVT::ptree& node, KVT::ReadingContext& context) = nullptr;
  // A version-1.0 folder of that id into an item just made and taken; null where the kind has no
  // such folders.
  void (*readVersion1)(ChildItem& item, const std::string& id) = nullptr;
};

// Called once per kind by the layer that defines it, before any entry is read.
void registerChildKind(ItemKind kind, const ChildKind& how);
// Null when the layer that defines the kind is not part of the program.
const ChildKind* childKind(ItemKind kind);

// The children of one kind, seen as their own type T, which only the layers above know: the
// members that cast are templates, made where T is complete. Iterating gives T*.
template <class T>
class ChildList {
 public:
  using Items = std::vector<std::unique_ptr<ChildItem>>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using pointer = T* const*;
    using reference = T*;

    explicit const_iterator(typename Items::const_iterator at) : at_(at) {}
    T* operator*() const { return static_cast<T*>(at_->get()); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

   private:
    typename Items::const_iterator at_;
  };

  explicit ChildList(const Items& items) : items_(&items) {}

  const_iterator begin() const { return const_iterator(items_->begin()); }
  const_iterator end() const { return const_iterator(items_->end()); }
  std::size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }
  T* operator[](std::size_t index) const { return static_cast<T*>((*items_)[index].get()); }
  T* front() const { return static_cast<T*>(items_->front().get()); }
  T* back() const { return static_cast<T*>(items_->back().get()); }

 private:
  const Items* items_;
};

}  // namespace MasterKernel
