#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "at/global/observation.h"

namespace KVT {

// Observations as vertices, numbered in order of creation, joined by a union-find whose roots are
// the smallest vertex of their group: the track builders' grouping of matched keypoints.
class ObservationGroups {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // A new vertex for the observation, in a group of its own.
  std::uint32_t add(const Observation& o) {
    const auto v = static_cast<std::uint32_t>(observations_.size());
    observations_.push_back(o);
    parent_.push_back(v);
    return v;
  }
  void link(std::uint32_t a, std::uint32_t b) {
    a = root(a);
    b = root(b);
    if (a < b) {
      parent_[b] = a;
    } else if (b < a) {
      parent_[a] = b;
    }
  }
  std::size_t vertexCount() const { return observations_.size(); }
  const Observation& observation(std::uint32_t v) const { return observations_[v]; }

  // The connected groups, numbered in the order of their smallest vertex, each in increasing
  // vertex order.
  std::vector<std::vector<std::uint32_t>> groups() {
    std::vector<std::vector<std::uint32_t>> result;
    std::vector<std::uint32_t> groupOfRoot(observations_.size(), kNone);
    for (std::uint32_t v = 0; v < observations_.size(); ++v) {
      const std::uint32_t r = root(v);
      if (groupOfRoot[r] == kNone) {
        groupOfRoot[r] = static_cast<std::uint32_t>(result.size());
        result.emplace_back();
      }
      result[groupOfRoot[r]].push_back(v);
    }
    return result;
  }

 private:
  std::uint32_t root(std::uint32_t v) {
    while (parent_[v] != v) {
      parent_[v] = parent_[parent_[v]];
      v = parent_[v];
    }
    return v;
  }

  std::vector<Observation> observations_;
  std::vector<std::uint32_t> parent_;
};

}  // namespace KVT
