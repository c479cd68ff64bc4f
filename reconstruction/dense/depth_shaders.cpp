#include "reconstruction/dense/depth_shaders.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>

#include "core/number_text.h"

namespace lvx::reconstruction {
namespace {

constexpr const char* kVersion = "#version 330 core\n";

// Pixel values of a variant: colour matches the three channels together, grey the red channel.
// Both use alpha as "inside the image and not masked out" (the border is transparent black).
// TO3 and FROM3 store a pixel sum in the first three channels of a texel and read it back.
constexpr const char* kColour = R"(
#define PIX vec3
#define PIXEL(c) ((c).rgb)
#define ONE vec3(1.0)
#define TO3(p) (p)
#define FROM3(v) (v)
)";
constexpr const char* kGray = R"(
#define PIX float
#define PIXEL(c) ((c).r)
#define ONE 1.0
#define TO3(p) vec3((p), 0.0, 0.0)
#define FROM3(v) ((v).x)
)";

// What every fragment shader shares: the images, the window and the cost of a level from the
// sums of its window.
constexpr const char* kMatching = R"(
uniform sampler2D image1;
uniform sampler2D image2;
uniform int matching_size;
uniform vec2 dpix;

// A sample lies inside the image where its alpha is whole: half a pixel past the border a
// bilinear sample still has alpha 0.5 and is half the black border.
const float kInside = 0.999;

// Whether image1's window, of variance var1, is a brightness ramp: with the plane of brightness
// that best fits the window taken out, what is left lies below the noise floor. A zero-mean
// correlation matches a ramp, such as a clear sky or a smooth shading, at every depth alike.
// sx and sy sum the samples times their column and row offsets in the window.
bool isRamp(float var1, PIX sx, PIX sy, float n) {
  float m = float(matching_size);
  // The sum of the squared column offsets over the window, the same for the rows.
  float moment = n * m * (m + 1.0) / 3.0;
  return moment > 0.0 && var1 - (dot(sx, sx) + dot(sy, sy)) / moment <= kMinVariance * n;
}

// Image1's sums of a ramp made those of a flat window, which a level's cost takes as no texture.
void flattenRamp(PIX s1, inout PIX s11, PIX sx, PIX sy, float n) {
  if (isRamp(dot(s11 - s1 * s1 / n, ONE), sx, sy, n)) s11 = s1 * s1 / n;
}

// Level l weighs 4^-l, the inverse of its window's area in the image: a coarse window that
// straddles a depth edge, or sees past a surface's end, must not outvote the finer ones.
float levelWeight(int l) { return exp2(-2.0 * float(l)); }

float levelCost(PIX s1, PIX s11, PIX s2, PIX s22, PIX s12, float n) {
  float var1 = dot(s11 - s1 * s1 / n, ONE);
  float var2 = dot(s22 - s2 * s2 / n, ONE);
  float cov = dot(s12 - s1 * s2 / n, ONE);
  if (var1 <= kMinVariance * n || var2 <= kMinVariance * n) return 1.0;
  return clamp(0.5 * (1.0 - cov * inversesqrt(var1 * var2)), 0.0, 1.0);
}

// The same cost from the channel totals of the squares and products.
float levelCostOfTotals(PIX s1, float s11, PIX s2, float s22, float s12, float n) {
  float var1 = s11 - dot(s1, s1) / n;
  float var2 = s22 - dot(s2, s2) / n;
  float cov = s12 - dot(s1, s2) / n;
  if (var1 <= kMinVariance * n || var2 <= kMinVariance * n) return 1.0;
  return clamp(0.5 * (1.0 - cov * inversesqrt(var1 * var2)), 0.0, 1.0);
}

// The fragments that match several candidates at once (depths, plane offsets) keep, for each
// candidate k of a level, the sums s2[k], s22[k], s12[k] of its image2 samples against the image1
// sums s1, s11 and whether its window fits (inside[k], inside1), and over the levels its weighted
// total, the total weight of the levels that fit (weights[k]) and whether it still counts
// (valid[k]). ADD_SAMPLE adds image2's texel b against image1's sample x to candidate k;
// FOLD_LEVEL(COUNT, PERIOD) adds level l's cost to each of the COUNT candidates, the cost of the
// first of its PERIOD (the candidate itself for 1), dropping those whose level 0 does not fit;
// coarser levels only count where they fit.
#define ADD_SAMPLE(k, b) \
  { \
    PIX y = PIXEL(b); \
    s2[k] += y; \
    s22[k] += y * y; \
    s12[k] += x * y; \
  }
#define FOLD_LEVEL(COUNT, PERIOD) \
  { \
    bool fits = false; \
    float cost = 0.0; \
    for (int k = 0; k < COUNT; ++k) { \
      if (k % (PERIOD) == 0) { \
        fits = inside1 && inside[k]; \
        if (fits) cost = levelCost(s1, s11, s2[k], s22[k], s12[k], n); \
      } \
      if (!valid[k]) continue; \
      if (!fits) { \
        if (l == 0) valid[k] = false; \
        continue; \
      } \
      total[k] += levelWeight(l) * cost; \
      weights[k] += levelWeight(l); \
    } \
  }
)";

// The window of image1 around `st` against image2 through the plane: each window sample's ray
// meets the plane, and the point is projected into image2. Valid only where level 0 lies inside
// both images; coarser levels count only where they do too.
constexpr const char* kPlaneMatching = R"(
uniform mat4 camera2;
uniform mat3 camera1inv;
uniform vec4 center1;

// The texture position in image2 of the plane point seen through `st` of image1; w <= 0 marks
// a point behind either camera.
vec3 throughPlane(vec2 st, vec4 plane) {
  vec3 ray = camera1inv * vec3(st, 1.0);
  float along = dot(plane.xyz, ray);
  if (abs(along) < 1.0e-12) return vec3(0.0, 0.0, -1.0);
  float depth = -(dot(plane.xyz, center1.xyz) + plane.w) / along;
  vec4 t = camera2 * vec4(center1.xyz + depth * ray, 1.0);
  if (depth <= 0.0 || t.w <= 0.0) return vec3(0.0, 0.0, -1.0);
  return vec3(t.xy / t.w, 1.0);
}

// The cost of the window at `st` on the plane; 1 when level 0 does not fit in both images.
float planeCost(vec2 st, vec4 plane) {
  float total = 0.0;
  float weights = 0.0;
  float n = float((2 * matching_size + 1) * (2 * matching_size + 1));
  for (int l = 0; l < NLEVELS; ++l) {
    float lod = float(l);
    vec2 delta = dpix * exp2(lod);
    PIX s1 = PIX(0.0), s11 = PIX(0.0), sx = PIX(0.0), sy = PIX(0.0);
    PIX s2 = PIX(0.0), s22 = PIX(0.0), s12 = PIX(0.0);
    bool inside = true;
    for (int j = -matching_size; j <= matching_size && inside; ++j) {
      for (int i = -matching_size; i <= matching_size; ++i) {
        vec2 p1 = st + vec2(float(i), float(j)) * delta;
        vec3 p2 = throughPlane(p1, plane);
        vec4 a = textureLod(image1, p1, lod);
        vec4 b = textureLod(image2, p2.xy, lod);
        if (p2.z < 0.0 || a.a < kInside || b.a < kInside) {
          inside = false;
          break;
        }
        PIX x = PIXEL(a);
        PIX y = PIXEL(b);
        s1 += x;
        s11 += x * x;
        sx += float(i) * x;
        sy += float(j) * x;
        s2 += y;
        s22 += y * y;
        s12 += x * y;
      }
    }
    if (!inside) {
      if (l == 0) return 1.0;
      continue;
    }
    flattenRamp(s1, s11, sx, sy, n);
    total += levelWeight(l) * levelCost(s1, s11, s2, s22, s12, n);
    weights += levelWeight(l);
  }
  return total / weights;
}
)";

constexpr const char* kDepthVertex = R"(
layout(location = 0) in vec3 position;
uniform mat4 modelViewProj;
uniform mat4 camera1;
// Texture position in image1 times the depth, and the depth (w of the texture projection).
out vec4 texture1;
void main() {
  vec4 p = vec4(position, 1.0);
  gl_Position = modelViewProj * p;
  texture1 = camera1 * p;
}
)";

// The default sweep: a quad at depth d stands for the 16 planes of depth d (1 + k f), k = 0 .. 15,
// at image1's texture position (s, t) divided by the dot product of inverse_plane with (s, t, 1):
// (0, 0, 1) for planes facing the camera, or planes parallel to the ground, whose inverse depth
// is affine in (s, t) as well. A window offset maps into image2 by the same homography for every
// depth but for the term the plane's slope adds, so each image1 sample is fetched once for all 16.
// Planes of a depth outside the pair's range (inverse_range, of the inverse depths) are not tried.
// Level l is costed at every LEVEL_PERIODS[l]-th depth, whose cost the depths after it share.
constexpr const char* kDepthFragment = R"(
uniform mat3 Ha;
uniform vec3 hb;
uniform float depth_factor;
uniform vec3 inverse_plane;
uniform vec2 inverse_range;
in vec4 texture1;
layout(location = 0) out vec4 result;
#define STEPS 16
void main() {
  vec2 st = texture1.xy / texture1.w;
  float d0 = texture1.w;
  if (textureLod(image1, st, 0.0).a < kInside) discard;
  vec3 centre = Ha * vec3(st, 1.0);
  float along = dot(inverse_plane, vec3(st, 1.0));
  // Divided as below, planes facing the camera (along 1) give the quotients they always gave.
  vec3 offset = hb * along;
  vec3 h[STEPS];
  float scale[STEPS];  // of the plane's slope: 1 / (d0 (1 + k f))
  float total[STEPS];
  float weights[STEPS];
  bool valid[STEPS];
  for (int k = 0; k < STEPS; ++k) {
    scale[k] = 1.0 / (d0 * (1.0 + float(k) * depth_factor));
    float inverse = along * scale[k];
    h[k] = centre + offset / (d0 * (1.0 + float(k) * depth_factor));
    total[k] = 0.0;
    weights[k] = 0.0;
    valid[k] = h[k].z > 0.0 && inverse >= inverse_range.x && inverse <= inverse_range.y;
  }
  float n = float((2 * matching_size + 1) * (2 * matching_size + 1));
  const int periods[NLEVELS] = int[NLEVELS](LEVEL_PERIODS);
  for (int l = 0; l < NLEVELS; ++l) {
    float lod = float(l);
    vec2 delta = dpix * exp2(lod);
    int period = periods[l];
    PIX s1 = PIX(0.0), s11 = PIX(0.0), sx = PIX(0.0), sy = PIX(0.0);
    PIX s2[STEPS], s22[STEPS], s12[STEPS];
    bool inside[STEPS];
    bool inside1 = true;
    // A depth costed for the ones after it counts even where its own level 0 left image2.
    for (int k = 0; k < STEPS; ++k) {
      s2[k] = PIX(0.0);
      s22[k] = PIX(0.0);
      s12[k] = PIX(0.0);
      inside[k] = period == 1 ? valid[k] : k % period == 0 && h[k].z > 0.0;
    }
    for (int j = -matching_size; j <= matching_size; ++j) {
      for (int i = -matching_size; i <= matching_size; ++i) {
        vec2 offset = vec2(float(i), float(j)) * delta;
        vec4 a = textureLod(image1, st + offset, lod);
        if (a.a < kInside) inside1 = false;
        PIX x = PIXEL(a);
        s1 += x;
        s11 += x * x;
        sx += float(i) * x;
        sy += float(j) * x;
        vec3 shift = Ha * vec3(offset, 0.0);
        vec3 across = hb * dot(inverse_plane.xy, offset);
        // Written out for each depth: constant indices keep the arrays in registers, where a
        // loop over them costs a software renderer a tenth of the sweep.
#define STEP(k) \
  if (inside[k]) { \
    vec3 p = h[k] + shift + across * scale[k]; \
    vec4 b = textureLod(image2, p.xy / p.z, lod); \
    if (b.a < kInside) \
      inside[k] = false; \
    else \
      ADD_SAMPLE(k, b) \
  }
        STEP(0) STEP(1) STEP(2) STEP(3) STEP(4) STEP(5) STEP(6) STEP(7)
        STEP(8) STEP(9) STEP(10) STEP(11) STEP(12) STEP(13) STEP(14) STEP(15)
      }
    }
    flattenRamp(s1, s11, sx, sy, n);
    FOLD_LEVEL(STEPS, period)
  }
  int best = -1;
  float bestCost = 2.0;
  for (int k = 0; k < STEPS; ++k) {
    if (!valid[k]) continue;
    float cost = total[k] / weights[k];
    if (cost < bestCost) {
      bestCost = cost;
      best = k;
    }
  }
  if (best < 0) discard;
  gl_FragDepth = bestCost;
  result = vec4(d0 * (1.0 + float(best) * depth_factor) / along, 0.0, 0.0, 1.0);
}
)";

// The row sweep splits each depth's windows into their rows. A full-screen pass sums, for each
// depth-map column and each image row a window can reach, the 2 matching_size + 1 samples of the
// window's row; the depth's pass then adds 2 matching_size + 1 of those row sums for each pixel.
// The sums are those of the window, each sample is read from image2 once per depth instead of once
// per window that holds it. Row sums of a level lie every ROW_SPACING image rows, from MARGIN rows
// before the first map row's centre; a sum marks a row that leaves image2 with -1 in alpha.
constexpr const char* kGridPosition = R"(
uniform vec4 grid_map;      // a copy's gl_FragCoord to the full view's texture position
uniform float copy_offset;  // the first column of the copy
uniform mat3 to_tile;       // the full view's texture position to the tile's
// The tile's texture position of the fragment's row at `column` of its copy (a pixel centre).
vec2 tilePositionAt(float column) {
  vec3 full = vec3(column * grid_map.x + grid_map.y, gl_FragCoord.y * grid_map.z + grid_map.w, 1.0);
  vec3 t = to_tile * full;
  return t.xy / t.z;
}
vec2 tilePosition() { return tilePositionAt(gl_FragCoord.x - copy_offset); }
)";

// Image1's sums of the whole window at `level` for each map pixel, the same for every depth: the
// pixel sum and the total of the squares, or -1 in alpha when the window leaves image1.
constexpr const char* kWindowSumsFragment = R"(
uniform int level;
layout(location = 0) out vec4 result;
void main() {
  vec2 st = tilePosition();
  float lod = float(level);
  vec2 delta = dpix * exp2(lod);
  PIX s1 = PIX(0.0), sx = PIX(0.0), sy = PIX(0.0);
  float s11 = 0.0;
  bool inside = true;
  for (int j = -matching_size; j <= matching_size; ++j) {
    for (int i = -matching_size; i <= matching_size; ++i) {
      vec4 a = textureLod(image1, st + vec2(float(i), float(j)) * delta, lod);
      if (a.a < kInside) inside = false;
      PIX x = PIXEL(a);
      s1 += x;
      s11 += dot(x, x);
      sx += float(i) * x;
      sy += float(j) * x;
    }
  }
  float n = float((2 * matching_size + 1) * (2 * matching_size + 1));
  if (isRamp(s11 - dot(s1, s1) / n, sx, sy, n)) s11 = dot(s1, s1) / n;
  result = inside ? vec4(TO3(s1), s11) : vec4(0.0, 0.0, 0.0, -1.0);
}
)";

// Image1's samples of the COUNT levels from FIRST at every sample position of their rows, one
// layer each: the same for every depth. Column j lies at image column 0.5 step + (j - MARGIN)
// ROW_SPACING, row r as the row sums' row r.
constexpr const char* kRowSamplesFragment = R"(
layout(location = 0) out vec4 samples[COUNT];
void main() {
  vec2 st = tilePosition();
  for (int c = 0; c < COUNT; ++c) samples[c] = textureLod(image1, st, float(FIRST + c));
}
)";

// Row sums at one depth of level LEVEL, in strips: a fragment sums the rows of COLUMNS map
// columns GAP columns apart, which share most of their samples, so that each of the strip's
// samples is read once. For each column image2's pixel sum and total of squares (-1 in
// alpha when a sample leaves image2) in target k, and the totals of the products with image1's
// row samples in the last targets, four columns per target. The SAMPLES lines, made for the
// layout, read the samples in order and add each to the columns whose window holds it, as a
// window's own loop would.
constexpr const char* kRowSumsFragment = R"(
uniform sampler2DArray row_samples;
uniform mat3 Ha;
uniform vec3 hb;
uniform float depth;
uniform vec3 inverse_plane;  // as the default sweep's
layout(location = 0) out vec4 sums[COLUMNS];
layout(location = COLUMNS) out vec4 products[(COLUMNS + 3) / 4];
void main() {
  int strip = int(gl_FragCoord.x - copy_offset);
  int first = (strip / GAP) * (COLUMNS * GAP) + strip % GAP;
  vec3 st = vec3(tilePositionAt(float(first) + 0.5), 1.0);
  vec3 h = Ha * st + hb * dot(inverse_plane, st) / depth;
  // The plane's inverse depth is affine along the row too.
  float across = dpix.x * exp2(float(LEVEL));
  vec3 shift = Ha * vec3(across, 0.0, 0.0) + hb * (inverse_plane.x * across / depth);
  ivec3 at = ivec3(first * (STEP / ROW_SPACING) + MARGIN, int(gl_FragCoord.y), LAYER);
  vec4 s[COLUMNS];
  float s12[COLUMNS];
  bool inside[COLUMNS];
  for (int k = 0; k < COLUMNS; ++k) {
    s[k] = vec4(0.0);
    s12[k] = 0.0;
    inside[k] = true;
  }
#define READ(i) \
  vec3 p = h + float(i) * shift; \
  vec4 b = textureLod(image2, p.xy / p.z, float(LEVEL)); \
  PIX x = PIXEL(texelFetch(row_samples, ivec3(at.x + (i) * SPACING, at.y, at.z), 0)); \
  PIX y = PIXEL(b); \
  bool fits = b.a >= kInside; \
  vec4 v = vec4(TO3(y), dot(y, y)); \
  float xy = dot(x, y);
#define ADD(k) \
  inside[k] = inside[k] && fits; \
  s[k] += v; \
  s12[k] += xy;
  SAMPLES
  for (int k = 0; k < COLUMNS; ++k) sums[k] = inside[k] ? s[k] : vec4(0.0, 0.0, 0.0, -1.0);
  for (int k = 0; k < (COLUMNS + 3) / 4; ++k) products[k] = vec4(0.0);
  for (int k = 0; k < COLUMNS; ++k) products[k / 4][k % 4] = s12[k];
}
)";

// Level LEVEL's cost at one depth from its row sums, in strips as the row sums are but along the
// map's columns: a fragment adds the row sums of COLUMNS map pixels GAP rows apart, whose windows
// share most of their rows, and costs them against image1's window sums; -1 where a window does
// not fit in both images. The SAMPLES lines read the rows in order and add each to the pixels
// whose window holds it. Row sums of map column m lie in strip (m / (COLUMNS GAP)) GAP + m % GAP
// of its copy, layer m / GAP % COLUMNS, their products in the layers after.
constexpr const char* kLevelCostsFragment = R"(
uniform sampler2DArray window_sums;
uniform sampler2DArray rows;
uniform int map_columns;  // of one copy
uniform int row_strips;   // of one copy's row sums
layout(location = 0) out vec4 costs;
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  int first = (at.y / GAP) * (COLUMNS * GAP) + at.y % GAP;
  int copy = at.x / map_columns, column = at.x % map_columns;
  int x = copy * row_strips + column / (COLUMNS * GAP) * GAP + column % GAP;
  int layer = column / GAP % COLUMNS;
  int row = first * (STEP / ROW_SPACING) + MARGIN;
  PIX s2[COLUMNS];
  float s22[COLUMNS], s12[COLUMNS];
  bool inside[COLUMNS];
  for (int k = 0; k < COLUMNS; ++k) {
    s2[k] = PIX(0.0);
    s22[k] = 0.0;
    s12[k] = 0.0;
    inside[k] = true;
  }
#define READ(j) \
  ivec3 r = ivec3(x, row + (j) * SPACING, layer); \
  vec4 s = texelFetch(rows, r, 0); \
  r.z = COLUMNS + layer / 4; \
  float p = texelFetch(rows, r, 0)[layer % 4]; \
  bool fits = s.a >= 0.0;
#define ADD(k) \
  inside[k] = inside[k] && fits; \
  s2[k] += FROM3(s.rgb); \
  s22[k] += s.a; \
  s12[k] += p;
  SAMPLES
  float n = float((2 * matching_size + 1) * (2 * matching_size + 1));
  for (int k = 0; k < COLUMNS; ++k) {
    vec4 one = texelFetch(window_sums, ivec3(at.x, first + k * GAP, LEVEL), 0);
    costs[k] = one.a < 0.0 || !inside[k]
                   ? -1.0
                   : levelCostOfTotals(FROM3(one.rgb), one.a, s2[k], s22[k], s12[k], n);
  }
}
)";

// One depth of the row sweep over the quads of the default sweep: the pixel's cost from its
// levels' costs (the LEVELS lines, made for the levels' strips).
constexpr const char* kRowSweepFragment = R"(
uniform sampler2DArray level_costs;
uniform mat3 Ha;
uniform vec3 hb;
uniform float depth;
uniform vec3 inverse_plane;  // and the range, as the default sweep's
uniform vec2 inverse_range;
in vec4 texture1;
layout(location = 0) out vec4 result;

// Level l's cost, from the strip of map rows GAP apart that holds the pixel; -1 where its window
// does not fit in both images, which at level 0 drops the depth.
#define ADD_LEVEL(l, GAP) \
  { \
    float c = texelFetch(level_costs, ivec3(at.x, at.y / (COLUMNS * GAP) * GAP + at.y % GAP, l), \
                         0)[at.y / GAP % COLUMNS]; \
    if (c >= 0.0) { \
      total += levelWeight(l) * c; \
      weights += levelWeight(l); \
    } else if (l == 0) { \
      discard; \
    } \
  }

void main() {
  vec2 st = texture1.xy / texture1.w;
  float along = dot(inverse_plane, vec3(st, 1.0));
  float inverse = along / depth;
  if (inverse < inverse_range.x || inverse > inverse_range.y) discard;
  if ((Ha * vec3(st, 1.0) + hb * along / depth).z <= 0.0) discard;
  ivec2 at = ivec2(gl_FragCoord.xy);
  float total = 0.0;
  float weights = 0.0;
  LEVELS
  gl_FragDepth = total / weights;
  result = vec4(depth / along, 0.0, 0.0, 1.0);
}
)";

constexpr const char* kDepthV1Vertex = R"(
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 plane;
uniform mat4 modelViewProj;
uniform mat4 camera1;
out vec4 texture1;
flat out vec4 quadPlane;
void main() {
  vec4 p = vec4(position, 1.0);
  gl_Position = modelViewProj * p;
  texture1 = camera1 * p;
  quadPlane = plane;
}
)";

// Version 1: one quad per depth; the window is warped through the quad's plane.
constexpr const char* kDepthV1Fragment = R"(
in vec4 texture1;
flat in vec4 quadPlane;
layout(location = 0) out vec4 result;
void main() {
  vec2 st = texture1.xy / texture1.w;
  if (textureLod(image1, st, 0.0).a < kInside) discard;
  float cost = planeCost(st, quadPlane);
  if (cost >= 1.0) discard;
  gl_FragDepth = cost;
  result = vec4(texture1.w, 0.0, 0.0, 1.0);
}
)";

// The refinement draws one rectangle over its target; each pixel is a group of four consecutive
// samples of one point, whose point, normal, first offset and offset step it reads from two float
// textures. One point primitive per sample would leave most of a software rasteriser's lanes idle.
constexpr const char* kRefineVertex = R"(#version 330 core
layout(location = 0) in vec2 target;
void main() {
  gl_Position = vec4(target, 0.0, 1.0);
}
)";

// The samples of a group share the point's ray and normal and differ only in the plane's offset:
// each image1 sample of the window is fetched once for the four, and the plane point along a
// window ray is camera2 (c + e r) = camera2 (c, 1) + e camera2 (r, 0) for each sample's depth e.
constexpr const char* kRefineFragment = R"(
uniform sampler2D sample_points;
uniform sampler2D sample_planes;
layout(location = 0) out vec4 result;
#define GROUP 4
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  vec4 point = texelFetch(sample_points, at, 0);
  vec4 plane = texelFetch(sample_planes, at, 0);
  vec2 st = point.xy;
  result = vec4(1.0);
  if (textureLod(image1, st, 0.0).a < kInside) return;
  vec4 fromCentre = camera2 * vec4(center1.xyz, 1.0);
  float centre = dot(plane.xyz, center1.xyz);
  // -(n . c + offset): the depth of sample k along a ray r is heights[k] / (n . r).
  float heights[GROUP];
  float total[GROUP];
  float weights[GROUP];
  bool valid[GROUP];
  for (int k = 0; k < GROUP; ++k) {
    heights[k] = -(centre + (plane.w + float(k) * point.z));
    total[k] = 0.0;
    weights[k] = 0.0;
    valid[k] = true;
  }
  float n = float((2 * matching_size + 1) * (2 * matching_size + 1));
  for (int l = 0; l < NLEVELS; ++l) {
    float lod = float(l);
    vec2 delta = dpix * exp2(lod);
    PIX s1 = PIX(0.0), s11 = PIX(0.0), sx = PIX(0.0), sy = PIX(0.0);
    PIX s2[GROUP], s22[GROUP], s12[GROUP];
    bool inside[GROUP];
    bool inside1 = true;
    for (int k = 0; k < GROUP; ++k) {
      s2[k] = PIX(0.0);
      s22[k] = PIX(0.0);
      s12[k] = PIX(0.0);
      inside[k] = valid[k];
    }
    for (int j = -matching_size; j <= matching_size && inside1; ++j) {
      for (int i = -matching_size; i <= matching_size; ++i) {
        vec2 p1 = st + vec2(float(i), float(j)) * delta;
        vec4 a = textureLod(image1, p1, lod);
        if (a.a < kInside) {
          inside1 = false;
          break;
        }
        PIX x = PIXEL(a);
        s1 += x;
        s11 += x * x;
        sx += float(i) * x;
        sy += float(j) * x;
        vec3 ray = camera1inv * vec3(p1, 1.0);
        float along = dot(plane.xyz, ray);
        vec4 towards = camera2 * vec4(ray, 0.0);
        bool crosses = abs(along) >= 1.0e-12;
        // Written out, as the sweep's depths are: written as a loop, the group was no faster than
        // one sample per pixel.
#define SAMPLE(k) \
  if (inside[k]) { \
    float depth = heights[k] / along; \
    vec4 t = fromCentre + depth * towards; \
    vec4 b = textureLod(image2, t.xy / t.w, lod); \
    if (!crosses || depth <= 0.0 || t.w <= 0.0 || b.a < kInside) \
      inside[k] = false; \
    else \
      ADD_SAMPLE(k, b) \
  }
        SAMPLE(0) SAMPLE(1) SAMPLE(2) SAMPLE(3)
      }
    }
    flattenRamp(s1, s11, sx, sy, n);
    FOLD_LEVEL(GROUP, 1)
  }
  for (int k = 0; k < GROUP; ++k)
    if (valid[k]) result[k] = total[k] / weights[k];
}
)";

std::string fragment(int levels, bool gray, const std::string& body, bool plane) {
  std::string s = kVersion;
  s += "#define NLEVELS " + std::to_string(levels) + "\n";
  s += gray ? kGray : kColour;
  // Below this variance per sample a window holds no texture to correlate.
  s += "const float kMinVariance = " + KVT::numberText(kMinWindowVariance) + ";\n";
  s += kMatching;
  if (plane) s += kPlaneMatching;
  return s + body;
}

}  // namespace

std::string matchingShaderSource(const std::string& name, int levels) {
  if (name == "depth_vertex") return std::string(kVersion) + kDepthVertex;
  if (name == "depth_v1_vertex") return std::string(kVersion) + kDepthV1Vertex;
  if (name == "refine_vertex") return kRefineVertex;
  const bool gray = name.find("_gray_") != std::string::npos;
  if (name == "depth_fragment" || name == "depth_gray_fragment") {
    std::string periods;
    for (int l = 0; l < levels; ++l) periods += (l ? ", " : "") + std::to_string(levelPeriod(l));
    return fragment(levels, gray, "#define LEVEL_PERIODS " + periods + "\n" + kDepthFragment,
                    false);
  }
  if (name == "depth_v1_fragment" || name == "depth_v1_gray_fragment")
    return fragment(levels, gray, kDepthV1Fragment, true);
  if (name == "refine_fragment" || name == "refine_gray_fragment")
    return fragment(levels, gray, kRefineFragment, true);
  if (name == "window_sums_fragment" || name == "window_sums_gray_fragment")
    return fragment(levels, gray, std::string(kGridPosition) + kWindowSumsFragment, false);
  throw std::invalid_argument("no matching shader named " + name);
}

std::vector<RowSumLevels> rowSumLevels(int levels, int window, int step) {
  std::vector<RowSumLevels> groups;
  for (int l = 0; l < levels; ++l) {
    const int spacing = std::gcd(1 << std::min(l, 30), std::max(step, 1));
    if (groups.empty() || groups.back().rowSpacing != spacing || groups.back().count == 4)
      groups.push_back({l, 0, spacing, 0});
    RowSumLevels& g = groups.back();
    ++g.count;
    g.margin = int(std::min<int64_t>(int64_t(window) * (int64_t(1) << std::min(l, 30)) / spacing,
                                     std::numeric_limits<int>::max()));
  }
  return groups;
}

int64_t rowGridSide(const RowSumLevels& group, int64_t mapSide, int step) {
  return (mapSide - 1) * (step / group.rowSpacing) + 1 + 2 * int64_t(group.margin);
}

RowStrip rowStrip(const RowSumLevels& group, int level, int step) {
  const int spacing = (1 << std::min(level, 30)) / group.rowSpacing;
  const int columnStep = std::max(step, 1) / group.rowSpacing;
  const int common = std::gcd(spacing, columnStep);
  return {spacing / common, columnStep / common};
}

int64_t rowStripCount(const RowStrip& strip, int64_t mapSide) {
  const int64_t span = int64_t(kRowStripColumns) * strip.gap;
  return (mapSide + span - 1) / span * strip.gap;
}

namespace {

std::string groupDefines(const RowSumLevels& group, int step) {
  return "#define FIRST " + std::to_string(group.first) + "\n#define COUNT " +
         std::to_string(group.count) + "\n#define STEP " + std::to_string(step) +
         "\n#define ROW_SPACING " + std::to_string(group.rowSpacing) + "\n#define MARGIN " +
         std::to_string(group.margin) + "\n";
}

// The reads of a strip's samples in order, each followed by its additions to the strip's pixels
// whose window holds it.
std::string stripSamples(const RowStrip& strip, int window) {
  std::string samples;
  for (int i = -window; i <= window + (kRowStripColumns - 1) * strip.shift; ++i) {
    samples += "  {\n    READ(" + std::to_string(i) + ")\n";
    for (int k = 0; k < kRowStripColumns; ++k)
      if (std::abs(i - k * strip.shift) <= window)
        samples += "    ADD(" + std::to_string(k) + ")\n";
    samples += "  }\n";
  }
  return samples;
}

std::string stripDefines(const RowSumLevels& group, int level, int step) {
  return groupDefines(group, step) + "#define LEVEL " + std::to_string(level) + "\n#define LAYER " +
         std::to_string(level - group.first) + "\n#define SPACING " +
         std::to_string((1 << level) / group.rowSpacing) + "\n#define COLUMNS " +
         std::to_string(kRowStripColumns) + "\n#define GAP " +
         std::to_string(rowStrip(group, level, step).gap) + "\n";
}

}  // namespace

std::string rowSamplesShaderSource(const RowSumLevels& group, int levels, int step, bool gray) {
  return fragment(levels, gray, groupDefines(group, step) + kGridPosition + kRowSamplesFragment,
                  false);
}

std::string rowSumsShaderSource(const RowSumLevels& group, int level, int levels, int window,
                                int step, bool gray) {
  std::string body = kRowSumsFragment;
  body.replace(body.find("SAMPLES"), 7, stripSamples(rowStrip(group, level, step), window));
  return fragment(levels, gray, stripDefines(group, level, step) + kGridPosition + body, false);
}

std::string levelCostsShaderSource(const RowSumLevels& group, int level, int levels, int window,
                                   int step, bool gray) {
  std::string body = kLevelCostsFragment;
  body.replace(body.find("SAMPLES"), 7, stripSamples(rowStrip(group, level, step), window));
  return fragment(levels, gray, stripDefines(group, level, step) + body, false);
}

std::string rowSweepShaderSource(const std::vector<RowSumLevels>& groups, int levels, int step,
                                 bool gray) {
  std::string lines;
  for (const RowSumLevels& group : groups)
    for (int l = group.first; l < group.first + group.count; ++l)
      lines += "ADD_LEVEL(" + std::to_string(l) + ", " +
               std::to_string(rowStrip(group, l, step).gap) + ")\n";
  std::string body = kRowSweepFragment;
  body.replace(body.find("LEVELS"), 6, lines);
  return fragment(levels, gray, "#define COLUMNS " + std::to_string(kRowStripColumns) + "\n" + body,
                  false);
}

namespace {

bool link(KVT::GLSLProgram& program, const std::string& programName, const std::string& vertexName,
          const std::string& fragmentName, const std::string& fragmentSource, int levels) {
  return program.addShader(matchingShaderSource(vertexName, levels), GL_VERTEX_SHADER, vertexName,
                           programName) &&
         program.addShader(fragmentSource, GL_FRAGMENT_SHADER, fragmentName, programName) &&
         program.linkViaBinary();
}

bool build(KVT::GLSLProgram& program, const std::string& programName, const std::string& vertexName,
           const std::string& fragmentName, int levels) {
  return link(program, programName, vertexName, fragmentName,
              matchingShaderSource(fragmentName, levels), levels);
}

}  // namespace

bool buildDepthProgram(KVT::GLSLProgram& program, int levels, bool gray, bool useAlgo1) {
  const std::string vertex = useAlgo1 ? "depth_v1_vertex" : "depth_vertex";
  const std::string fragment =
      std::string(useAlgo1 ? "depth_v1_" : "depth_") + (gray ? "gray_fragment" : "fragment");
  return build(program, "depthProgram", vertex, fragment, levels);
}

bool buildRefineProgram(KVT::GLSLProgram& program, int levels, bool gray) {
  return build(program, "refineProgram", "refine_vertex",
               gray ? "refine_gray_fragment" : "refine_fragment", levels);
}

bool buildWindowSumsProgram(KVT::GLSLProgram& program, int levels, bool gray) {
  return build(program, "windowSumsProgram", "refine_vertex",
               gray ? "window_sums_gray_fragment" : "window_sums_fragment", levels);
}

bool buildRowSumsProgram(KVT::GLSLProgram& program, const RowSumLevels& group, int level,
                         int levels, int window, int step, bool gray) {
  return link(program, "rowSumsProgram", "refine_vertex", "row_sums_fragment",
              rowSumsShaderSource(group, level, levels, window, step, gray), levels);
}

bool buildRowSamplesProgram(KVT::GLSLProgram& program, const RowSumLevels& group, int levels,
                            int step, bool gray) {
  return link(program, "rowSamplesProgram", "refine_vertex", "row_samples_fragment",
              rowSamplesShaderSource(group, levels, step, gray), levels);
}

bool buildLevelCostsProgram(KVT::GLSLProgram& program, const RowSumLevels& group, int level,
                            int levels, int window, int step, bool gray) {
  return link(program, "levelCostsProgram", "refine_vertex", "level_costs_fragment",
              levelCostsShaderSource(group, level, levels, window, step, gray), levels);
}

bool buildRowSweepProgram(KVT::GLSLProgram& program, const std::vector<RowSumLevels>& groups,
                          int levels, int step, bool gray) {
  return link(program, "rowSweepProgram", "depth_vertex", "row_sweep_fragment",
              rowSweepShaderSource(groups, levels, step, gray), levels);
}

}  // namespace lvx::reconstruction
