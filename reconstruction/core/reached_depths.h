#pragma once

// The depth ranges that the stages after dense matching give their views.

#include "data/tracks.h"
#include "data/views.h"

namespace lvx::reconstruction {

// How far a view's range reaches beyond the nearest point in it, as the view preparation widens
// the tie points' ranges (KVT::Views::computeDepthRanges's factor).
constexpr double kDepthRangeMargin = 1.1;

// Brings each view's near depth in to the nearest of the points (the dense cloud) that project
// inside its image, divided by kDepthRangeMargin, where that lies nearer: the tie points that
// gave the range seldom reach the ground at a photo's feet, which dense matching follows, and the
// later stages leave out what lies nearer than the near depth. As for the tie points, every point
// in the image counts, not only those the view matched: the view sees the ground its neighbours
// matched there too. A view with no point so near keeps its range.
void reachDenseSurface(KVT::Views& views, const KVT::Tracks& points);

}  // namespace lvx::reconstruction
