#pragma once

// Shrinking the crop windows of views to what the texturing and refinement steps use.

#include <vector>

#include "data/box2i.h"
#include "data/tracks.h"
#include "data/views.h"

namespace KVT {

// Crops view i to boxes[i] (window pixel coordinates) widened by `margin` and clipped to its
// window; views whose box is empty, or misses the window, are dropped. The kept views keep their
// order. Throws std::invalid_argument unless there is one box per view.
void cropToBoxes(Views& views, const std::vector<Box2i>& boxes, int margin);

// cropToBoxes with, per view, the box of the pixels (rounded) where the points that list it
// project inside its window between its near and far depths (both included).
void cropToVisiblePoints(Views& views, const Tracks& points, int margin);

}  // namespace KVT

namespace lvx::reconstruction {

// Centres the window of every view wider or higher than maxSize on maxSize pixels along that
// side, after "Warning: view <id> is cropped to respect maximum size of <maxSize> pixels" on the
// standard output. No view is removed.
void cropOversizedViews(KVT::Views& views, int maxSize);

}  // namespace lvx::reconstruction
