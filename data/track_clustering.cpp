#include "data/track_clustering.h"

#include <deque>
#include <limits>
#include <set>
#include <utility>

#include "geodesy/box_utils.h"

namespace KVT {
namespace {

constexpr float kLargestFloat = std::numeric_limits<float>::max();

// Reorders refs[begin, end) so that the tracks whose coordinate along `axis` is greater than m
// come first; returns where the others start. Scans from both ends and swaps misplaced pairs.
size_t partitionAbove(TrackRefs& refs, size_t begin, size_t end, int axis, double m) {
  size_t i = begin;
  size_t j = end;  // one past the back scan's position
  while (true) {
    while (i < j && refs[i].position[axis] > m) ++i;
    while (i < j && !(refs[j - 1].position[axis] > m)) --j;
    if (i >= j) return i;
    std::swap(refs[i], refs[j - 1]);
    ++i;
    --j;
  }
}

}  // namespace

Box3 trackBounds(TrackRefIterator first, TrackRefIterator last) {
  const double inf = std::numeric_limits<double>::infinity();
  Vec3 lo{inf, inf, inf};
  Vec3 hi{-inf, -inf, -inf};
  for (auto it = first; it != last; ++it) {
    const Vec3& p = it->position;
    for (int a = 0; a < 3; ++a) {
      if (p[a] < lo[a]) lo[a] = p[a];
      if (p[a] > hi[a]) hi[a] = p[a];
    }
  }
  return makeBox3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

Track mergeTracks(TrackRefIterator first, TrackRefIterator last, float sampling) {
  Track merged;
  merged.weight = 0;
  merged.accuracy = kLargestFloat;
  merged.sampling = sampling;
  merged.normal = {0, 0, 0};
  merged.type = 0;
  std::set<int32_t> ids;
  const Track* best = nullptr;
  for (auto it = first; it != last; ++it) {
    const Track& t = *it->track;
    ids.insert(t.visibility.begin(), t.visibility.end());
    merged.weight += t.weight;
    if (t.accuracy < merged.accuracy) {
      merged.accuracy = t.accuracy;
      best = &t;
    }
  }
  // Without a usable accuracy the group would otherwise end up at the origin.
  if (!best && first != last) {
    best = first->track;
    merged.accuracy = best->accuracy;
  }
  if (best) {
    merged.position = best->position;
    merged.normal = best->normal;
    merged.type = best->type;
  }
  merged.visibility.assign(ids.begin(), ids.end());
  return merged;
}

void Tracks::cluster(const Tracks& in, Tracks& out) {
  TrackRefs refs;
  refs.reserve(in.size());
  for (const Track& t : in) refs.emplace_back(t);
  out.reserve(out.size() + in.size());

  // Breadth first over ranges of the reference list.
  std::deque<std::pair<size_t, size_t>> queue{{0, refs.size()}};
  while (!queue.empty()) {
    const auto [begin, end] = queue.front();
    queue.pop_front();
    if (begin == end) continue;
    if (end - begin == 1) {
      out.push_back(*refs[begin].track);
      continue;
    }
    const auto first = refs.cbegin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = refs.cbegin() + static_cast<std::ptrdiff_t>(end);
    float sampling = kLargestFloat;
    for (auto it = first; it != last; ++it)
      if (it->sampling < sampling) sampling = it->sampling;
    const Box3 box = trackBounds(first, last);
    const int axis = longestAxis(box);
    const double lo = box.min_coord(axis);
    const double hi = box.max_coord(axis);
    if (hi - lo > sampling) {
      const size_t split = partitionAbove(refs, begin, end, axis, (lo + hi) / 2);
      // A split that leaves one side empty would repeat forever: merge instead.
      if (split != begin && split != end) {
        queue.emplace_back(begin, split);
        queue.emplace_back(split, end);
        continue;
      }
    }
    out.push_back(mergeTracks(first, last, sampling));
  }
}

}  // namespace KVT
