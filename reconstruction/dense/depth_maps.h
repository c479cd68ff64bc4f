#pragma once

// Depth maps of a calibrated pair by plane sweeping on the GPU, turned into oriented points.

#include <cstdint>
#include <optional>

#include "data/tracks.h"
#include "data/view.h"

namespace lvx::reconstruction {

// The version of the matching below. It changes with every change that moves the points a pair
// gives for the same views and options, so that points cached by an earlier build are matched
// again instead of being reused.
constexpr int32_t kDepthMapsVersion = 4;

// Matches the pair both ways on the current GPU context: one depth sample per step x step
// pixels, a matching cost below `threshold` (window half-size `window`, `levels` mipmap levels),
// depths the other view confirms, on planes facing each view and, but for version 1, where level
// ground slants away from a view (`vertical`, the world's vertical, given: levelGroundPlane), on
// planes parallel to it, which reach the lowest such ground nearer than the views' depth range
// where it lies so near; then `refine` rounds of normal estimation and refinement along the
// viewing rays. Appends the points (position, weight 1 - cost, accuracy, sampling, normal; no
// visibility) to `output`. Progress on the standard output; false after a line on the error stream
// when the pair cannot be matched (views without a positive depth range, sizes beyond the GPU's
// limits, images that do not load, programs that do not build). A GL error throws KVT::GLError
// after its message; the GL objects of the call are released either way.
bool computeDepthMaps(const KVT::View& view1, const KVT::View& view2, int32_t step, float threshold,
                      int32_t window, int32_t levels, int32_t refine, KVT::Tracks& output,
                      bool gray, bool useAlgo1,
                      const std::optional<KVT::Vec3>& vertical = std::nullopt);

}  // namespace lvx::reconstruction
