#pragma once

// Where a view sees through the whole scene: the pixels whose line of sight passes no point of
// the cloud at any depth. A track stands for a patch of surface as large as the spacing of the
// points around it, so it covers the pixels that patch projects onto in every view, whether that
// view matched it or not; what no patch covers, the photo saw past everything that was matched.

#include <vector>

#include "data/tracks.h"
#include "data/view.h"

namespace lvx::reconstruction {

struct OpenSights {
  std::vector<KVT::Vec3> directions;  // unit, from the view's centre through the pixel
  float weight = 0;                   // of each of them
};

// The open lines of sight of `view`, with `sizes` the size each track stands for (a length), on
// a grid of cells as large as the median size, in pixels, of the tracks the view sees: one through
// the centre of each cell that no track's footprint meets and that is reached from the image's top
// row through such cells (the photo's open sky), weighing the median weight of those tracks, so
// that the open sky casts as many and as heavy lines as the matched part of the photo. A view that
// sees no track has none, and so has a view with a mask: the pixels its mask leaves out were never
// matched. Only lines that rise (a positive component along `up`) count: a falling line through
// open cells may have met ground that was not matched and gone on beneath the matched ground.
OpenSights openSights(const KVT::View& view, const KVT::Tracks& tracks,
                      const std::vector<double>& sizes, const KVT::Vec3& up);

}  // namespace lvx::reconstruction
