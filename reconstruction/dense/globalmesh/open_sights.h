#pragma once

// Where a view sees through the whole scene: the pixels whose line of sight passes no point of
// the cloud at any depth. A track stands for the surface within its sampling distance around it,
// so it covers the pixels its footprint projects onto in every view, whether that view matched it
// or not; what no footprint covers, the photo saw past everything that was matched (open sky, an
// opening with nothing matched behind it).

#include <vector>

#include "data/tracks.h"
#include "data/view.h"

namespace lvx::reconstruction {

struct OpenSights {
  std::vector<KVT::Vec3> directions;  // unit, from the view's centre through the pixel
  float weight = 0;                   // of each of them
};

// The open lines of sight of `view` on a grid of cells as wide as the median footprint, in
// pixels, of the tracks the view sees: one through the centre of each cell that no track's
// footprint meets, weighing the median weight of those tracks, so that the open part of the photo
// casts as many and as heavy lines as its matched part. A view that sees no track has none, and
// so has a view with a mask: the pixels its mask leaves out were never matched.
OpenSights openSights(const KVT::View& view, const KVT::Tracks& tracks);

}  // namespace lvx::reconstruction
