#pragma once

// Operations of the worker on view sets and dense points.

#include "core/matrix3.h"
#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"

namespace KVT {

// Keeps the views that belong to at least one pair, in their order; ids of no view are ignored.
void keepViewsOfPairs(Views& views, const Pairs& pairs);

// Pixels per unit of length at the point in the finest view that sees it (inside its window,
// between its depths): max over those views of max(fx, fy) / depth; 0 when none sees it.
double maxPixelsPerLength(const Views& views, const Vec3& point);

// Moves every track towards its 25 nearest positions (itself included): to their centroid, or,
// without useCentroid, onto their least-squares plane when the fit quality is at least 0.5 and
// there are more than 3 of them. Every track reads only the positions before the call, so the
// result does not depend on the order; tracks run in parallel.
void smoothPositions(Tracks& tracks, bool useCentroid);

}  // namespace KVT
