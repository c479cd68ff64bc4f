#pragma once

// The arithmetic of pair matching, for tests.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/image.h"
#include "data/view.h"
#include "reconstruction/dense/depth_shaders.h"
#include "reconstruction/dense/ground_plane.h"

namespace lvx::reconstruction::depth_maps {

// Pixels a tile may have: the smaller of (M - 8 Q / s^2) 3 / (8 b), which keeps 8 bytes per
// depth sample of the larger view (Q pixels, step s) for its two float maps, and 3 M s^2 / (8 b
// s^2 + 3564), which charges the textures of both views (b bytes per pixel with mipmaps) and
// the GPU objects per depth sample. M is the memory in bytes. When the maps alone exceed M the
// first bound does not limit.
uint64_t pixelBudget(uint64_t memoryBytes, uint64_t largestViewPixels, uint64_t step,
                     uint64_t bytesPerPixel);

// Overlap of tiles: the matching window's footprint at the coarsest level, (2 window + 1) <<
// levels, saturated at the largest int32.
int32_t tileOverlap(int32_t window, int32_t levels);

// The depths of the sweep: dmin, then d + stride d f while d <= dmax (at least one). Empty when
// dmin or f is not positive, or when more than kMaxPlanes depths would be needed.
constexpr size_t kMaxPlanes = 1000000;
std::vector<double> sweepDepths(double dmin, double dmax, double factor, int stride);

struct DepthRange {
  double min;
  double max;
};
// The depths in view x of what tile `w` sees between its near and far depths, within x's own
// range; nothing when empty.
std::optional<DepthRange> tilePairDepthRange(const KVT::View& x, const KVT::View& w);

// The corners of the quad where the plane at depth d of view x meets the four frustum rays of
// tile w (through its corner pixels); nothing when a ray does not meet it in front of w.
std::optional<std::array<KVT::Vec3, 4>> sweepQuad(const KVT::View& x, const KVT::View& w,
                                                  double depth);

// N P3 of a view: the left 3x3 block of its projection followed by the map from pixels to
// texture coordinates ((u + 0.5) / width, (v + 0.5) / height).
KVT::Matrix_3 textureProjection3(const KVT::View& view);
// The homography of the default sweep from texture coordinates of x to those of w, and the
// term that depth divides: w's texture point of x's (s, t) at depth d is Ha (s, t, 1) + hb / d.
KVT::Matrix_3 sweepHomography(const KVT::View& x, const KVT::View& w);
KVT::Vec3 sweepOffset(const KVT::View& x, const KVT::View& w);

// The depths of a quad of the default sweep: d (1 + k f), k = 0 .. 15.
constexpr int kDefaultSweepSteps = 16;

// How far the ground nearer than a pair's depth range may lie from the level of lowestGroundPlane,
// as a share of its distance below the camera: ground that is not level, such as a street's slope
// over the few camera heights between the photographer and where the ground's depths were found.
constexpr double kNearGroundSlack = 0.25;

// The quads of the planes parallel to `ground` (view x's lowestGroundPlane) that the sweep draws
// nearer than the pair's depth range: their first depths, as the sweep along the ground counts
// them (the ground's own plane at range.max), and the box of x's pixels each draws over (u0, v0,
// u1, v1) against the whole of view w. Each reaches only the pixels where one of its planes lies
// nearer than range.min, its planes within kNearGroundSlack of the ground's height.
struct GroundQuad {
  double depth;
  std::array<double, 4> box;
};
std::vector<GroundQuad> nearGroundQuads(const KVT::View& x, const KVT::View& w,
                                        const InverseDepthPlane& ground, const DepthRange& range,
                                        double factor);

// Whether the row sweep reads at most half the image samples per depth of the default sweep: it
// reads 2 (2 window + 1) step / rowSpacing per level, the default sweep (2 window + 1)^2 of image2
// and a sixteenth of that of image1. It pays where windows of neighbouring map pixels overlap.
bool rowSweepPays(int step, int window, int levels);

// Copies of the depth map a sweep draws side by side, merged when read back: a software renderer
// shades each copy's tiles on its own threads.
constexpr int kSweepCopies = 4;
// The row sweep's passes are short and each waits for the one before: it draws more copies.
constexpr int kRowSweepCopies = 8;

// Where the row sweep's sums of a view of dw x dh map pixels lie: per level its strips of row sums
// along a copy's columns and of costs along its rows, per group the rows of its row grids and the
// columns of image1's row samples, all reaching past the map's edge as far as the strips do.
struct RowSweepLayout {
  std::vector<RowSumLevels> groups;
  std::vector<size_t> groupOf;              // of each level
  std::vector<RowStrip> strip;              // of each level
  std::vector<int64_t> strips, costStrips;  // of each level, per copy
  std::vector<int64_t> rows, columns;       // of each group
  int64_t mapColumns = 0;                   // of one copy
  int64_t reachRows = 0;                    // map rows the strips of costs reach
  int64_t costRows = 0;                     // the height of the costs
  // Float RGBA texels of one copy (image1's window sums, the row sums, the costs) and of what the
  // copies share (image1's row samples).
  int64_t copyTexels() const;
  int64_t sharedTexels() const;
};
RowSweepLayout rowSweepLayout(int levels, int window, int step, int64_t dw, int64_t dh);

// How many copies of the map the row sweep of views x and w draws at once: as many as fit, up to
// kRowSweepCopies, in a quarter of the memory with its float RGBA textures (for each copy one layer
// per level of image1's window sums and of the levels' costs, and each level's row sums in
// strips; once, each group's row samples of image1); 0, the default sweep, when it does not pay,
// when a side is not a whole number of steps, when a texture would be larger than one may be, or
// when its textures need more than 16 units.
int rowSweepCopies(const KVT::View& x, const KVT::View& w, int step, int window, int levels,
                   int maxTexture, uint64_t memoryBytes);

// Where view w sees the points of view x at depth `depth` / inverse(u, v) (inverse positive over
// the pixels in question: a plane of x's family of level planes): five affine functions of x's
// pixel (u, v), each at least 0 where the point lies in front of w (the first) and within w's
// pixels from (-0.5, -0.5) to (width - 0.5, height - 0.5) (the left, right, top and bottom edges).
// Throws std::invalid_argument for a singular projection of x.
std::array<InverseDepthPlane, 5> seenWithin(const KVT::View& x, const KVT::View& w,
                                            const InverseDepthPlane& inverse, double depth);

// Whether the other view's depth map confirms a point seen at depth d2 from it: |d2 - d'| <= 3
// d2 f, f that view's depth factor.
bool depthConfirmed(double d2, double otherDepth, double otherFactor);
// The same for the map's bilinear sample d' at (x, y), where the depths that sample mixes lie on
// one surface: each within that tolerance of d2, or, on a surface the other view sees at a grazing
// angle, without a step of the map between them (a change over twice the change next to it on
// either side). Mixed across a depth edge, d' lies on neither side's surface and would confirm a
// point between.
bool depthConfirmedAt(const KVT::Image<float>& otherMap, double x, double y, double d2,
                      double otherFactor);

// Whether the view's image has texture at pixel (x, y) itself: the 3 x 3 pixels around it (clamped
// into the image) vary beyond the noise floor. A depth found where they do not came from the rest
// of the matching window: next to a depth edge against a textureless background, such as the sky,
// the foreground's depth spreads over the background. True when the view holds no image.
bool hasTextureAt(const KVT::View& view, int x, int y);

// Samples along a point's ray in the refinement: m = -16 .. 16 steps of accuracy / 8.
constexpr int kRefinementSamples = 33;
struct RefinedSample {
  int sample;  // 0 .. 32, for m = sample - 16
  float cost;
};
// The sample of lowest cost (the first of equal ones); nothing when none is below 1, the value of
// a sample that matched nothing.
std::optional<RefinedSample> lowestSample(const float* costs);

}  // namespace lvx::reconstruction::depth_maps
