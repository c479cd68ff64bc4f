#pragma once

#include <cstdint>
#include <iostream>
#include <set>
#include <vector>

namespace KVT {

// Records of type T (each with an int32 member `id`) stored contiguously in insertion order, with
// a table from id to index (-1 for absent). Ids are expected to be small non-negative numbers:
// the table has one entry per possible id up to the largest one.
template <class T>
class IndexedVector {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  // Ids above this are refused like negative ones, so that one bad id cannot make the table
  // claim gigabytes.
  static constexpr int32_t kMaxId = (1 << 24) - 1;

  iterator begin() { return elements_.begin(); }
  iterator end() { return elements_.end(); }
  const_iterator begin() const { return elements_.begin(); }
  const_iterator end() const { return elements_.end(); }
  size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }
  T& operator[](size_t index) { return elements_[index]; }
  const T& operator[](size_t index) const { return elements_[index]; }

  // The element with this id, or end(). A table entry that does not name an element (a table
  // read from a damaged file) also gives end().
  iterator find(int32_t id) { return begin() + static_cast<std::ptrdiff_t>(indexOf(id)); }
  const_iterator find(int32_t id) const {
    return begin() + static_cast<std::ptrdiff_t>(indexOf(id));
  }
  bool contains(int32_t id) const { return indexOf(id) != elements_.size(); }

  // Appends the element unless its id is invalid or already present (warning on the error
  // stream). Returns whether it was inserted.
  bool insert(const T& element) {
    const int32_t id = element.id;
    if (id < 0 || id > kMaxId) {
      std::cerr << "Warning: An element was not inserted due to an invalid ID" << std::endl;
      return false;
    }
    if (contains(id)) {
      std::cerr << "Warning: An element was not inserted due to a duplicate ID" << std::endl;
      return false;
    }
    if (ids_.size() <= static_cast<size_t>(id)) ids_.resize(static_cast<size_t>(id) + 1, -1);
    ids_[static_cast<size_t>(id)] = static_cast<int32_t>(elements_.size());
    elements_.push_back(element);
    return true;
  }

  void clear() {
    elements_.clear();
    ids_.clear();
  }

  // Grows or shrinks the elements; new ones take their defaults. The id table is not touched.
  void resize(size_t n) { elements_.resize(n); }

  // Keeps only the elements whose id is in `keep`, in their order, with a rebuilt table. Returns
  // whether the number of elements changed.
  bool keepIds(const std::set<int32_t>& keep) {
    std::vector<T> old;
    old.swap(elements_);
    ids_.clear();
    for (const T& e : old) {
      if (keep.count(e.id)) insert(e);
    }
    return elements_.size() != old.size();
  }

  // The id table as stored: entry k is the index of the element whose id is k, or -1. The binary
  // AT reader fills it directly.
  const std::vector<int32_t>& idTable() const { return ids_; }
  std::vector<int32_t>& idTable() { return ids_; }

  bool operator==(const IndexedVector& o) const {
    return elements_ == o.elements_ && ids_ == o.ids_;
  }
  bool operator!=(const IndexedVector& o) const { return !(*this == o); }

 private:
  // Index of the element with this id, or size() when there is none.
  size_t indexOf(int32_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= ids_.size()) return elements_.size();
    const int32_t index = ids_[static_cast<size_t>(id)];
    if (index < 0 || static_cast<size_t>(index) >= elements_.size()) return elements_.size();
    return static_cast<size_t>(index);
  }

  std::vector<T> elements_;
  std::vector<int32_t> ids_;
};

}  // namespace KVT
