#pragma once

#include <vector>

#include "data/tracks.h"
#include "geodesy/box_types.h"

namespace KVT {

// A reference to a track with the values that grouping reads, kept beside it so that sorting the
// references out never chases pointers or copies tracks.
struct TrackRef {
  explicit TrackRef(const Track& t) : position(t.position), sampling(t.sampling), track(&t) {}

  Vec3 position;
  float sampling;
  const Track* track;
};
using TrackRefs = std::vector<TrackRef>;
using TrackRefIterator = TrackRefs::const_iterator;

// Per axis the smallest and the largest coordinate of the tracks' positions.
Box3 trackBounds(TrackRefIterator first, TrackRefIterator last);

// One track standing for a group: the sorted union of the visibility lists, the sum of the
// weights, the given sampling, and the position, normal, type and accuracy of the most accurate
// member (smallest accuracy value; the first one on ties, and the first member when no accuracy
// is a usable number).
Track mergeTracks(TrackRefIterator first, TrackRefIterator last, float sampling);

}  // namespace KVT
