#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <ostream>
#include <vector>

#include "data/views.h"

namespace MasterKernel {

// The views of one tile: positions in view records that all the tiles of a layout share, so
// that a layout of many small tiles holds each record once. Read-only; the records are never
// changed through a tile.
class TileViews {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = KVT::View;
    using difference_type = std::ptrdiff_t;
    using pointer = const KVT::View*;
    using reference = const KVT::View&;

    const_iterator() = default;
    const_iterator(const KVT::Views* records, std::vector<std::uint32_t>::const_iterator at)
        : records_(records), at_(at) {}
    reference operator*() const { return (*records_)[*at_]; }
    pointer operator->() const { return &(*records_)[*at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++at_;
      return old;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }
    bool operator!=(const const_iterator& o) const { return at_ != o.at_; }

   private:
    const KVT::Views* records_ = nullptr;
    std::vector<std::uint32_t>::const_iterator at_;
  };

  TileViews() = default;
  // The records at `positions`, which must be ascending and name records of `records`.
  TileViews(std::shared_ptr<const KVT::Views> records, std::vector<std::uint32_t> positions);

  bool empty() const { return positions_.empty(); }
  std::size_t size() const { return positions_.size(); }
  const_iterator begin() const { return {records_.get(), positions_.begin()}; }
  const_iterator end() const { return {records_.get(), positions_.end()}; }
  void clear();

  // The ids in record order.
  std::vector<std::int32_t> ids() const;

  // The shared records.
  const std::shared_ptr<const KVT::Views>& records() const { return records_; }
  // The same positions in other records (a copy of these, e.g. with other paths).
  void rebind(std::shared_ptr<const KVT::Views> records);

  // The tile's views file, written like a views collection holding only these views.
  bool save(const std::filesystem::path& path, std::ostream& progress) const;

 private:
  std::shared_ptr<const KVT::Views> records_;
  std::vector<std::uint32_t> positions_;
};

}  // namespace MasterKernel
