#pragma once

#include <vector>

#include "data/tracks.h"
#include "geodesy/box_types.h"

namespace KVT {

// Tracks are grouped by reference so that clustering never copies them while it sorts them out.
using TrackRefs = std::vector<const Track*>;
using TrackRefIterator = TrackRefs::const_iterator;

// Per axis the smallest and the largest coordinate of the tracks' positions.
Box3 trackBounds(TrackRefIterator first, TrackRefIterator last);

// One track standing for a group: the sorted union of the visibility lists, the sum of the
// weights, the given sampling, and the position, normal, type and accuracy of the most accurate
// member (smallest accuracy value; the first one on ties, and the first member when no accuracy
// is a usable number).
Track mergeTracks(TrackRefIterator first, TrackRefIterator last, float sampling);

}  // namespace KVT
