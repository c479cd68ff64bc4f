#include "reconstruction/dense/depth_maps.h"

// The plane fitting diagonalises with Eigen; CGAL's own fallback is deprecated.
#define CGAL_EIGEN3_ENABLED 1
#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/linear_least_squares_fitting_3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/framebuffer.h"
#include "core/glsl_program.h"
#include "core/gpu_context.h"
#include "core/matrix3.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/image_ops.h"
#include "reconstruction/core/tiled_gpu_view.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/dense/depth_maps_internal.h"
#include "reconstruction/dense/depth_shaders.h"
#include "reconstruction/dense/ground_plane.h"

namespace lvx::reconstruction {

using KVT::operator+;
using KVT::operator-;
using KVT::operator*;

namespace depth_maps {

uint64_t pixelBudget(uint64_t memoryBytes, uint64_t largestViewPixels, uint64_t step,
                     uint64_t bytesPerPixel) {
  const uint64_t s2 = step * step;
  const uint64_t maps = 8 * largestViewPixels / s2;
  const uint64_t first = maps > memoryBytes ? std::numeric_limits<uint64_t>::max()
                                            : (memoryBytes - maps) * 3 / (8 * bytesPerPixel);
  const uint64_t second = 3 * memoryBytes * s2 / (8 * bytesPerPixel * s2 + 3564);
  return std::min(first, second);
}

int32_t tileOverlap(int32_t window, int32_t levels) {
  const int64_t o = (2 * int64_t(window) + 1) << std::min(levels, 32);
  return int32_t(std::min<int64_t>(o, std::numeric_limits<int32_t>::max()));
}

std::vector<double> sweepDepths(double dmin, double dmax, double factor, int stride) {
  std::vector<double> depths;
  if (!(dmin > 0) || !(factor > 0) || !std::isfinite(dmax)) return depths;
  // The count is known beforehand: refuse a sweep no GPU could draw rather than loop for ever.
  const double steps = std::log(std::max(dmax / dmin, 1.0)) / std::log1p(stride * factor);
  if (!(steps < double(kMaxPlanes))) return depths;
  double d = dmin;
  do {
    depths.push_back(d);
    d += stride * d * factor;
  } while (d <= dmax);
  return depths;
}

namespace {

double depthIn(const KVT::View& view, const KVT::Vec3& x) {
  return view.camera.projection.applyRow(2, x);
}

std::array<std::array<double, 2>, 4> cornerPixels(const KVT::View& w) {
  const double wb = w.imageWidth(), hb = w.imageHeight();
  return {{{-0.5, -0.5}, {wb - 0.5, -0.5}, {wb - 0.5, hb - 0.5}, {-0.5, hb - 0.5}}};
}

KVT::Matrix_3 pixelsToTexture(const KVT::View& view) {
  const double w = view.imageWidth(), h = view.imageHeight();
  return KVT::Matrix_3::fromRows(1 / w, 0, 0.5 / w, 0, 1 / h, 0.5 / h, 0, 0, 1);
}

}  // namespace

std::optional<DepthRange> tilePairDepthRange(const KVT::View& x, const KVT::View& w) {
  double lo = x.farDepth, hi = x.nearDepth;
  for (const auto& c : cornerPixels(w)) {
    for (double d : {w.nearDepth, w.farDepth}) {
      const double depth = depthIn(x, w.backProject(c[0], c[1], d));
      lo = std::min(lo, depth);
      hi = std::max(hi, depth);
    }
  }
  lo = std::max(lo, x.nearDepth);
  hi = std::min(hi, x.farDepth);
  if (!(lo < hi)) return std::nullopt;
  return DepthRange{lo, hi};
}

std::optional<std::array<KVT::Vec3, 4>> sweepQuad(const KVT::View& x, const KVT::View& w,
                                                  double depth) {
  const KVT::Vec3& c = w.camera.center;
  const KVT::Vec3 axis = x.camera.projection.matrix.row(2);
  const double centreDepth = depthIn(x, c);
  std::array<KVT::Vec3, 4> quad;
  const auto corners = cornerPixels(w);
  for (size_t i = 0; i < 4; ++i) {
    const KVT::Vec3 direction = w.backProject(corners[i][0], corners[i][1], 1.0) - c;
    const double along = axis[0] * direction[0] + axis[1] * direction[1] + axis[2] * direction[2];
    const double t = (depth - centreDepth) / along;
    // Half-lines: a plane behind the tile's camera (or parallel to a ray) has no quad.
    if (!(t > 0) || !std::isfinite(t)) return std::nullopt;
    quad[i] = c + t * direction;
  }
  return quad;
}

KVT::Matrix_3 textureProjection3(const KVT::View& view) {
  return pixelsToTexture(view) * view.camera.projection.matrix;
}

KVT::Matrix_3 sweepHomography(const KVT::View& x, const KVT::View& w) {
  const std::optional<KVT::Matrix_3> inverse = textureProjection3(x).inverse();
  if (!inverse) throw std::invalid_argument("sweepHomography: singular projection");
  return textureProjection3(w) * *inverse;
}

KVT::Vec3 sweepOffset(const KVT::View& x, const KVT::View& w) {
  return pixelsToTexture(w) * w.camera.projection.apply(x.camera.center);
}

bool rowSweepPays(int step, int window, int levels) {
  const double samples = 2 * window + 1;
  double rows = 0;
  for (const RowSumLevels& group : rowSumLevels(levels, window, step))
    rows += 2 * samples * double(group.count) * double(step / group.rowSpacing);
  return 2 * rows <= double(levels) * samples * samples * (1 + 1.0 / kDefaultSweepSteps);
}

RowSweepLayout rowSweepLayout(int levels, int window, int step, int64_t dw, int64_t dh) {
  RowSweepLayout layout;
  layout.groups = rowSumLevels(levels, window, step);
  layout.mapColumns = dw;
  layout.reachRows = dh;
  for (size_t g = 0; g < layout.groups.size(); ++g) {
    const RowSumLevels& group = layout.groups[g];
    int64_t reach = dw;  // map columns the strips of its levels reach
    for (int l = group.first; l < group.first + group.count; ++l) {
      const RowStrip strip = rowStrip(group, l, step);
      layout.groupOf.push_back(g);
      layout.strip.push_back(strip);
      layout.strips.push_back(rowStripCount(strip, dw));
      layout.costStrips.push_back(rowStripCount(strip, dh));
      reach = std::max(reach, layout.strips.back() * kRowStripColumns);
      layout.reachRows = std::max(layout.reachRows, layout.costStrips.back() * kRowStripColumns);
      layout.costRows = std::max(layout.costRows, layout.costStrips.back());
    }
    layout.columns.push_back(rowGridSide(group, reach, step));
  }
  for (const RowSumLevels& group : layout.groups)
    layout.rows.push_back(rowGridSide(group, layout.reachRows, step));
  return layout;
}

int64_t RowSweepLayout::copyTexels() const {
  // Image1's window sums and the costs cover the map's columns, a layer per level.
  int64_t texels = mapColumns * (reachRows + costRows) * int64_t(strip.size());
  for (size_t l = 0; l < strip.size(); ++l)
    texels += strips[l] * rows[groupOf[l]] * kRowStripLayers;
  return texels;
}

int64_t RowSweepLayout::sharedTexels() const {
  int64_t texels = 0;
  for (size_t g = 0; g < groups.size(); ++g) texels += columns[g] * rows[g] * groups[g].count;
  return texels;
}

int rowSweepCopies(const KVT::View& x, const KVT::View& w, int step, int window, int levels,
                   int maxTexture, uint64_t memoryBytes) {
  if (!rowSweepPays(step, window, levels)) return 0;
  int64_t copyBytes = 0, sharedBytes = 0;
  for (const KVT::View* v : {&x, &w}) {
    // The sums lie on the map's pixel grid: the sides must be whole steps.
    if (v->imageWidth() % step != 0 || v->imageHeight() % step != 0) return 0;
    const int64_t dw = v->imageWidth() / step, dh = v->imageHeight() / step;
    const RowSweepLayout layout = rowSweepLayout(levels, window, step, dw, dh);
    // The images, image1's window sums, each group's row samples, each level's row sums and the
    // levels' costs stay within the 16 texture units every GPU has.
    if (4 + layout.groups.size() + size_t(levels) > 16) return 0;
    for (size_t g = 0; g < layout.groups.size(); ++g)
      if (layout.rows[g] > maxTexture || layout.columns[g] > maxTexture) return 0;
    copyBytes = std::max(copyBytes, layout.copyTexels() * 16);
    sharedBytes = std::max(sharedBytes, layout.sharedTexels() * 16);
  }
  const int64_t quarter = int64_t(std::min<uint64_t>(memoryBytes / 4, INT64_MAX));
  if (quarter < sharedBytes) return 0;
  return int(std::min<int64_t>(kRowSweepCopies,
                               (quarter - sharedBytes) / std::max<int64_t>(copyBytes, 1)));
}

std::array<InverseDepthPlane, 5> seenWithin(const KVT::View& x, const KVT::View& w,
                                            const InverseDepthPlane& inverse, double depth) {
  // Scaled by inverse(u, v) > 0, which changes no sign, the point is (inverse c + depth r, inverse)
  // with c x's centre and r x's ray of depth 1 through (u, v): its homogeneous pixel in w is
  // inverse e + depth Pw r, e w's pixel of c, affine in (u, v).
  const std::optional<KVT::Matrix_3> rays = x.camera.projection.matrix.inverse();
  if (!rays) throw std::invalid_argument("seenWithin: singular projection");
  const KVT::Matrix_3 toW = w.camera.projection.matrix * *rays;
  const KVT::Vec3 e = w.camera.projection.apply(x.camera.center);
  std::array<InverseDepthPlane, 3> p;  // row i of w's homogeneous pixel over (u, v, 1)
  for (size_t i = 0; i < 3; ++i)
    p[i] = {e[i] * inverse.a + depth * toW(int(i), 0), e[i] * inverse.b + depth * toW(int(i), 1),
            e[i] * inverse.c + depth * toW(int(i), 2)};
  const auto combined = [&p](size_t i, double scale, double zScale) {
    return InverseDepthPlane{scale * p[i].a + zScale * p[2].a, scale * p[i].b + zScale * p[2].b,
                             scale * p[i].c + zScale * p[2].c};
  };
  const double right = w.imageWidth() - 0.5, bottom = w.imageHeight() - 0.5;
  return {p[2], combined(0, 1, 0.5), combined(0, -1, right), combined(1, 1, 0.5),
          combined(1, -1, bottom)};
}

bool depthConfirmed(double d2, double otherDepth, double otherFactor) {
  return std::abs(d2 - otherDepth) <= 3 * d2 * otherFactor;
}

namespace {

// Whether the map steps between samples (i, j) and (i + di, j + dj), which differ by more than
// the tolerance: the change between them is over twice the change next to them on either side.
// A slope, noisy or not, changes about as much from one sample to the next; a depth edge changes
// at once. Where the map holds no matched sample beyond the two, nothing shows which it is.
bool stepsBetween(const KVT::Image<float>& map, int i, int j, int di, int dj) {
  const int i0 = i - di, j0 = j - dj, i3 = i + 2 * di, j3 = j + 2 * dj;
  if (i0 < 0 || j0 < 0 || i3 >= map.width() || j3 >= map.height()) return true;
  const double a = map(i0, j0), b = map(i, j), c = map(i + di, j + dj), d = map(i3, j3);
  if (!(a > 0 && d > 0)) return true;
  return std::abs(c - b) > 2 * std::max(std::abs(b - a), std::abs(d - c));
}

}  // namespace

bool depthConfirmedAt(const KVT::Image<float>& otherMap, double x, double y, double d2,
                      double otherFactor) {
  double mixed = 0;
  bool each = true, matched = true;
  std::array<int, 2> first{INT_MAX, INT_MAX}, last{-1, -1};
  KVT::forBilinearNeighbours(otherMap.width(), otherMap.height(), x, y,
                             [&](int i, int j, double w) {
                               const double sample = otherMap(i, j);
                               mixed += w * sample;
                               each = each && depthConfirmed(d2, sample, otherFactor);
                               matched = matched && sample > 0;
                               first = {std::min(first[0], i), std::min(first[1], j)};
                               last = {std::max(last[0], i), std::max(last[1], j)};
                             });
  if (!depthConfirmed(d2, mixed, otherFactor)) return false;
  if (each) return true;
  // Two mixed samples that differ by more than the tolerance lie on one surface where the map
  // does not step between them: a surface the other view sees at a grazing angle changes its
  // depth by more than the tolerance from one sample to the next.
  if (!matched) return false;
  const double tolerance = 3 * d2 * otherFactor;
  const auto oneSurface = [&](int i0, int j0, int i1, int j1) {
    return std::abs(otherMap(i0, j0) - otherMap(i1, j1)) <= tolerance ||
           !stepsBetween(otherMap, i0, j0, i1 - i0, j1 - j0);
  };
  for (int j = first[1]; j <= last[1]; ++j)
    if (!oneSurface(first[0], j, last[0], j)) return false;
  for (int i = first[0]; i <= last[0]; ++i)
    if (!oneSurface(i, first[1], i, last[1])) return false;
  return true;
}

bool hasTextureAt(const KVT::View& view, int x, int y) {
  const bool colour = !view.colorImage.empty();
  if (!colour && view.greyImage.empty()) return true;
  const int w = colour ? view.colorImage.width() : view.greyImage.width();
  const int h = colour ? view.colorImage.height() : view.greyImage.height();
  std::array<double, 3> sum{}, squares{};
  int n = 0;
  for (int j = y - 1; j <= y + 1; ++j)
    for (int i = x - 1; i <= x + 1; ++i) {
      const int u = std::clamp(i, 0, w - 1), v = std::clamp(j, 0, h - 1);
      std::array<double, 3> value{};
      if (colour) {
        const auto& p = view.colorImage(u, v);
        value = {p.r / 255.0, p.g / 255.0, p.b / 255.0};
      } else {
        value[0] = view.greyImage(u, v) / 255.0;
      }
      for (std::size_t c = 0; c < 3; ++c) sum[c] += value[c], squares[c] += value[c] * value[c];
      ++n;
    }
  double variance = 0;
  for (std::size_t c = 0; c < 3; ++c) variance += squares[c] - sum[c] * sum[c] / n;
  return variance > kMinWindowVariance * n;
}

std::optional<RefinedSample> lowestSample(const float* costs) {
  std::optional<RefinedSample> best;
  float lowest = 1.0f;
  for (int m = 0; m < kRefinementSamples; ++m) {
    if (costs[m] < lowest) {
      lowest = costs[m];
      best = RefinedSample{m, costs[m]};
    }
  }
  return best;
}

}  // namespace depth_maps

namespace {

using namespace depth_maps;

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Traits = CGAL::Search_traits_3<Kernel>;
// Sliding-midpoint splitting with buckets of 3 is the tree's default.
using Search = CGAL::Orthogonal_k_neighbor_search<Traits>;
constexpr unsigned kNeighbours = 25;
// Samples the refinement program matches per fragment, its GROUP: one RGBA cost texel each, so
// that a point's costs read back as consecutive floats.
constexpr int kRefinementGroup = 4;
constexpr int kRefinementGroups = (kRefinementSamples + kRefinementGroup - 1) / kRefinementGroup;
static_assert(sizeof(KVT::RGBA<float>) == kRefinementGroup * sizeof(float));
// A level's period of depths lies within one quad.
static_assert(kDefaultSweepSteps % levelPeriod(30) == 0);

double depthFactor(const KVT::View& view) { return 4.0 / std::max(view.camera.fx, view.camera.fy); }

// The view moved into the frame whose origin is `origin`: P [I | origin].
KVT::View shifted(const KVT::View& view, const KVT::Vec3& origin) {
  KVT::View moved = view;
  KVT::Affine_3 p = view.camera.projection;
  p.translation = p.translation + p.matrix * origin;
  moved.setProjection(p);
  return moved;
}

std::array<double, 9> elements(const KVT::Matrix_3& m) { return m.elements(); }

// GL objects of one call, released on every way out (a GL error throws).
struct GLObjects {
  GLuint framebuffer = 0;
  KVT::GLSLProgram depthProgram;
  KVT::GLSLProgram refineProgram;
  // The row sweep's, when it reads fewer samples than the default sweep.
  KVT::GLSLProgram windowSumsProgram;
  std::vector<std::unique_ptr<KVT::GLSLProgram>> rowSamplesPrograms;
  std::vector<std::unique_ptr<KVT::GLSLProgram>> rowSumsPrograms;
  std::vector<std::unique_ptr<KVT::GLSLProgram>> levelCostsPrograms;
  KVT::GLSLProgram rowSweepProgram;
  KVT::GLBuffer buffers[3];  // sweep positions, sweep planes, rectangles over the target
  KVT::GPUView full[2];
  KVT::TiledGPUView tiles[2];

  ~GLObjects() {
    glDisable(GL_DEPTH_CLAMP);
    KVT::unbindFramebuffer();
    if (framebuffer != 0) KVT::deleteFramebuffer(framebuffer);
    for (KVT::TiledGPUView& set : tiles)
      if (set.activeTile != -1) set.activate(-1, false);
    for (KVT::GPUView& view : full) view.deleteMatrixLists();
    depthProgram.release();
    refineProgram.release();
    windowSumsProgram.release();
    for (auto& program : rowSamplesPrograms) program->release();
    for (auto& program : rowSumsPrograms) program->release();
    for (auto& program : levelCostsPrograms) program->release();
    rowSweepProgram.release();
    for (KVT::GLBuffer& buffer : buffers)
      if (buffer.name != 0) buffer.release();
  }
};

struct Renderbuffer {
  GLuint name = 0;
  Renderbuffer() { glGenRenderbuffers(1, &name); }
  ~Renderbuffer() { KVT::deleteRenderbuffers(1, &name); }
  Renderbuffer(const Renderbuffer&) = delete;
  Renderbuffer& operator=(const Renderbuffer&) = delete;
};

// Float RGBA texture arrays read texel by texel: the row sweep's window sums and row sums. Their
// storage is shrunk before they are deleted, which a software renderer frees only then.
struct ArrayTextures {
  std::vector<GLuint> names;
  explicit ArrayTextures(size_t count) : names(count, 0) {
    glGenTextures(GLsizei(count), names.data());
  }
  ~ArrayTextures() {
    for (GLuint name : names) {
      glBindTexture(GL_TEXTURE_2D_ARRAY, name);
      glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R8, 1, 1, 1, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glDeleteTextures(GLsizei(names.size()), names.data());
  }
  ArrayTextures(const ArrayTextures&) = delete;
  ArrayTextures& operator=(const ArrayTextures&) = delete;

  void allocate(size_t i, int width, int height, int layers) {
    glBindTexture(GL_TEXTURE_2D_ARRAY, names[i]);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA32F, width, height, layers, 0, GL_RGBA, GL_FLOAT,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    KVT::checkGLError("row sweep textures");
  }
};

// The refinement's inputs, one texel per group of samples: texture coordinates of the point in
// image1 and the offset step between its samples' planes (unit 2), and the normal with the offset
// of the group's first sample (unit 3).
struct SampleTextures {
  GLuint names[2] = {0, 0};
  SampleTextures() { glGenTextures(2, names); }
  ~SampleTextures() {
    glActiveTexture(GL_TEXTURE0);
    KVT::deleteTextures(2, names);
  }
  SampleTextures(const SampleTextures&) = delete;
  SampleTextures& operator=(const SampleTextures&) = delete;

  bool upload(int i, int width, int height, GLenum format, GLint internalFormat,
              const float* data) {
    if (!KVT::allocateFloatTexture(names[i], width, height, format, internalFormat)) return false;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_FLOAT, data);
    glBindTexture(GL_TEXTURE_2D, 0);
    KVT::checkGLError("refinement samples");
    return true;
  }
};

struct ViewportScope {
  ViewportScope(int w, int h) {
    glPushAttrib(GL_VIEWPORT_BIT);
    glViewport(0, 0, w, h);
  }
  ~ViewportScope() { glPopAttrib(); }
};

void loadMatrix(GLenum mode, GLuint list) {
  glActiveTexture(GL_TEXTURE0);
  glMatrixMode(mode);
  glLoadIdentity();
  glCallList(list);
  glMatrixMode(GL_MODELVIEW);
}

// The planes one sweep of a tile pair draws: quads of kDefaultSweepSteps depths (one for version
// 1), as their corners, their planes for version 1 and the depth of their first plane, and how a
// pixel's depth follows from a plane's (see the shaders): the inverse depth over tile a's texture
// coordinates that divides it, and the inverse depths of the pair's range.
struct SweepPlanes {
  std::vector<float> positions, planes;
  std::vector<double> quadDepths;
  // Where each quad can draw, when less than all of it: a box of x's pixels (u0, v0, u1, v1). The
  // row sweep computes its sums only there.
  std::vector<std::array<double, 4>> drawable;
  std::array<float, 3> inversePlane{0, 0, 1};
  std::array<float, 2> inverseRange{0, std::numeric_limits<float>::max()};
};

// Planes facing view x at the sweep's depths, each drawn where tile w sees it.
SweepPlanes frontoParallelPlanes(const KVT::View& x, const KVT::View& w, const DepthRange& range,
                                 double factor, int stride) {
  SweepPlanes s;
  const KVT::Vec3 axis = x.camera.projection.matrix.row(2);
  const double axisOffset = x.camera.projection.translation[2];
  for (double d : sweepDepths(range.min, range.max, factor, stride)) {
    const std::optional<std::array<KVT::Vec3, 4>> quad = sweepQuad(x, w, d);
    if (!quad) continue;
    s.quadDepths.push_back(d);
    for (const KVT::Vec3& corner : *quad) {
      for (double c : corner) s.positions.push_back(float(c));
      // n . x - n . c - d = 0: the plane of depth d.
      for (double c : axis) s.planes.push_back(float(c));
      s.planes.push_back(float(axisOffset - d));
    }
  }
  return s;
}

using Polygon = std::vector<std::array<double, 2>>;

// The part of a convex polygon where f(u, v) >= bound (or <= bound when not `above`), f affine.
Polygon clipped(const Polygon& polygon, const InverseDepthPlane& f, double bound, bool above) {
  const auto inside = [&](const std::array<double, 2>& p) {
    return above ? f.at(p[0], p[1]) >= bound : f.at(p[0], p[1]) <= bound;
  };
  Polygon out;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const std::array<double, 2>& p = polygon[i];
    const std::array<double, 2>& q = polygon[(i + 1) % polygon.size()];
    if (inside(p)) out.push_back(p);
    if (inside(p) != inside(q)) {
      const double fp = f.at(p[0], p[1]), fq = f.at(q[0], q[1]);
      const double t = (bound - fp) / (fq - fp);
      out.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
    }
  }
  return out;
}

// Planes parallel to the ground that view x sees (its inverse depth over x's pixels), over tile
// xa of x, against tile wb of the other view. Ground beyond the pair's far depth is left out: below
// that line every pixel sees each plane of the family, at a depth that its inverse depth there
// divides, so the family covers the pair's range at every pixel with as many planes as the sweep
// facing the camera. A quad covers the box of the pixels where one of its planes lies within the
// range. It draws only where wb also sees one of them: elsewhere no window fits in wb's image, as
// the sweep facing the camera draws each plane only where wb sees it.
// `nearer`: instead, the planes within kNearGroundSlack of the ground's height, each only where it
// lies nearer than the range's near depth, which the tie points seldom let reach the ground at the
// photo's feet. Each pixel then meets only the planes near the ground it sees there, not the whole
// range: the ground is nearer than the range only towards the image's bottom.
SweepPlanes groundPlanes(const KVT::View& x, const KVT::View& xa, const KVT::View& wb,
                         const InverseDepthPlane& ground, const DepthRange& range, double factor,
                         bool nearer) {
  SweepPlanes s;
  // The ground's inverse depth times the far depth: 1 where the ground lies at the far depth. A
  // plane of the family at depth d lies at depth d / m at a pixel where this is m, and
  // d / range.max times as far below x's centre as the ground.
  const InverseDepthPlane m{ground.a * range.max, ground.b * range.max, ground.c * range.max};
  // The pixels' depths the family may take: the range, or nearer than it.
  const double nearest = nearer ? 0 : range.min, farthest = nearer ? range.min : range.max;
  const double lowest = (1 - kNearGroundSlack) * range.max;
  const double ox = xa.imageRectangle.xmin - x.imageRectangle.xmin,
               oy = xa.imageRectangle.ymin - x.imageRectangle.ymin;
  const double tw = xa.imageWidth(), th = xa.imageHeight();
  const Polygon tile = clipped({{ox - 0.5, oy - 0.5},
                                {ox + tw - 0.5, oy - 0.5},
                                {ox + tw - 0.5, oy + th - 0.5},
                                {ox - 0.5, oy + th - 0.5}},
                               m, nearer ? lowest / farthest : 1.0, true);
  if (tile.empty()) return s;
  double low = std::numeric_limits<double>::max(), high = 0;
  for (const auto& p : tile) {
    low = std::min(low, m.at(p[0], p[1]));
    high = std::max(high, m.at(p[0], p[1]));
  }
  struct Box {
    double u0 = std::numeric_limits<double>::max(), v0 = u0, u1 = -u0, v1 = -u0;
    void add(const Polygon& polygon) {
      for (const auto& p : polygon) {
        u0 = std::min(u0, p[0]), v0 = std::min(v0, p[1]);
        u1 = std::max(u1, p[0]), v1 = std::max(v1, p[1]);
      }
    }
    bool empty() const { return !(u0 <= u1); }
  };
  // Where planes from depth d to d / e lie within the pixels' depths.
  const auto within = [&](double d, double e) {
    const Polygon part = clipped(tile, m, d / farthest, true);
    return nearer ? part : clipped(part, m, d / e / nearest, false);
  };
  const double last = 1 + (kDefaultSweepSteps - 1) * factor;
  const std::vector<double> depths =
      nearer ? sweepDepths(lowest, (1 + kNearGroundSlack) * range.max, factor, kDefaultSweepSteps)
             : sweepDepths(range.min * low, range.max * high, factor, kDefaultSweepSteps);
  for (double d : depths) {
    Box band, seen;
    band.add(within(d, 1 / last));
    if (band.empty()) continue;
    for (int k = 0; k < kDefaultSweepSteps; ++k) {
      const double dk = d * (1 + k * factor);
      Polygon part = within(dk, 1);
      for (const InverseDepthPlane& inside : seenWithin(x, wb, m, dk))
        part = clipped(part, inside, 0, true);
      seen.add(part);
    }
    if (seen.empty()) continue;
    s.quadDepths.push_back(d);
    s.drawable.push_back({seen.u0, seen.v0, seen.u1, seen.v1});
    for (const auto& [u, v] :
         {std::pair{band.u0, band.v0}, {band.u1, band.v0}, {band.u1, band.v1}, {band.u0, band.v1}})
      for (double c : x.backProject(u, v, d)) s.positions.push_back(float(c));
  }
  // m over tile xa's texture coordinates (s, t): u = s tw - 0.5 + ox, v = t th - 0.5 + oy.
  s.inversePlane = {float(m.a * tw), float(m.b * th),
                    float(m.c + m.a * (ox - 0.5) + m.b * (oy - 0.5))};
  s.inverseRange = {float(1 / farthest),
                    nearer ? std::numeric_limits<float>::max() : float(1 / nearest)};
  return s;
}

}  // namespace

namespace depth_maps {

std::vector<GroundQuad> nearGroundQuads(const KVT::View& x, const KVT::View& w,
                                        const InverseDepthPlane& ground, const DepthRange& range,
                                        double factor) {
  const SweepPlanes planes = groundPlanes(x, x, w, ground, range, factor, true);
  std::vector<GroundQuad> quads;
  for (size_t q = 0; q < planes.quadDepths.size(); ++q)
    quads.push_back({planes.quadDepths[q], planes.drawable[q]});
  return quads;
}

}  // namespace depth_maps

namespace {

// The ground the second sweep follows: planes parallel to the level ground at the median height
// over the pair's range, and those near the lowest ground nearer than the range.
struct Grounds {
  std::optional<InverseDepthPlane> level, lowest;
  bool any() const { return level || lowest; }
};

struct Pass {
  KVT::Image<float> depth;
  KVT::Image<float> cost;
  // The sweep along the ground's depths and costs, apart from those facing the view until both
  // views are swept, when each view chooses between the two (chooseDepths).
  KVT::Image<float> groundDepth;
  KVT::Image<float> groundCost;
  double factor = 0;
  std::optional<InverseDepthPlane> nearGround;  // the lowest ground that the sweep followed
  std::vector<KVT::Tracks> grid;
};

class PairMatcher {
 public:
  PairMatcher(int32_t step, float threshold, int32_t window, int32_t levels, bool gray,
              bool useAlgo1, const std::optional<KVT::Vec3>& vertical)
      : vertical_(vertical),
        step_(step),
        threshold_(threshold),
        window_(window),
        levels_(levels),
        gray_(gray),
        useAlgo1_(useAlgo1) {}

  bool run(const KVT::View& view1, const KVT::View& view2, int32_t refine, KVT::Tracks& output);

 private:
  bool prepare(const KVT::View& view1, const KVT::View& view2);
  // The planes facing view X (no grounds), or those parallel to the grounds, which keep what they
  // improve.
  bool sweep(int p, const Grounds& grounds);
  bool sweepPlanes(const Grounds& grounds, double factor, int dw, int dh, int regions);
  bool readSweep(KVT::Image<float>& depth, KVT::Image<float>& cost, int regions);
  Grounds groundOf(int p) const;
  bool confirmedBy(const Pass& other, int xi, int y, double d, int dw, int dh) const;
  void chooseDepths();
  bool sweepTilePairByRows(int a, int b, const SweepPlanes& planes, double factor, int dw, int dh,
                           int regions);
  std::vector<KVT::GLSLProgram*> rowPrograms() {
    std::vector<KVT::GLSLProgram*> programs = {&objects_.windowSumsProgram,
                                               &objects_.rowSweepProgram};
    for (auto& program : objects_.rowSamplesPrograms) programs.push_back(program.get());
    for (auto& program : objects_.rowSumsPrograms) programs.push_back(program.get());
    for (auto& program : objects_.levelCostsPrograms) programs.push_back(program.get());
    return programs;
  }
  void extract(int p);
  void estimateNormals();
  bool refinePositions();
  void setTilePair(KVT::GLSLProgram& program, int a, int b, bool withCamera1, bool withCamera2);
  void swapRoles() {
    std::swap(views_[0], views_[1]);
    std::swap(objects_.full[0], objects_.full[1]);
    objects_.tiles[0].swap(objects_.tiles[1]);
  }

  std::optional<KVT::Vec3> vertical_;
  int32_t step_;
  float threshold_;
  int32_t window_;
  int32_t levels_;
  bool gray_;
  bool useAlgo1_;
  std::vector<RowSumLevels> rowLevels_;  // empty: the default sweep
  int rowCopies_ = 0;                    // copies of the map the row sweep may draw at once
  KVT::Vec3 origin_{0, 0, 0};
  KVT::View views_[2];  // X and W of the current pass
  Pass passes_[2];
  GLObjects objects_;
};

bool PairMatcher::prepare(const KVT::View& view1, const KVT::View& view2) {
  for (const KVT::View* v : {&view1, &view2}) {
    // A depth that is not positive would never advance the sweep.
    if (!(v->nearDepth > 0) || !(v->farDepth > v->nearDepth) || !std::isfinite(v->farDepth)) {
      std::cerr << "Error: View " << v->id << " has no valid depth range (near " << v->nearDepth
                << ", far " << v->farDepth << ")" << std::endl;
      return false;
    }
  }
  origin_ = 0.5 * (view1.camera.center + view2.camera.center);
  views_[0] = shifted(view1, origin_);
  views_[1] = shifted(view2, origin_);

  GLint maxTexture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  for (const KVT::View& v : views_) {
    if (v.imageWidth() / step_ > maxTexture || v.imageHeight() / step_ > maxTexture) {
      std::cerr << "Error: Depth map computing exceeds the maximum texture size" << std::endl;
      return false;
    }
  }
  std::cout << "Size: " << views_[0].imageWidth() << " x " << views_[0].imageHeight() << " - "
            << views_[1].imageWidth() << " x " << views_[1].imageHeight() << std::endl;

  KVT::GPUContext& context = KVT::GPUContext::instance();
  std::cout << "GPU: " << context.renderer() << ", OpenGL Version: " << context.version() << " ";
  uint32_t total = 0, available = 0;
  if (context.getMemoryInfo(total, available)) {
    std::cout << "GPU memory: " << available / 1024 << "/" << total / 1024 << " MB" << std::endl;
  } else {
    total = available = 1048576;
    std::cout << "Warning: cannot evaluate GPU memory. Assuming " << 1024 << " MB" << std::endl;
  }
  std::cout << "-> Selected GPU memory limit: " << available / 1024 << " MB" << std::endl;

  // Every view texture holds an alpha channel (GPUView::createTexture).
  const uint64_t bytesPerPixel = gray_ ? 2 : 4;
  const uint64_t largest =
      std::max(uint64_t(views_[0].imageWidth()) * uint64_t(views_[0].imageHeight()),
               uint64_t(views_[1].imageWidth()) * uint64_t(views_[1].imageHeight()));
  const uint64_t budget =
      pixelBudget(uint64_t(available) * 1024, largest, uint64_t(step_), bytesPerPixel);
  const int32_t overlap = tileOverlap(window_, levels_);
  for (int i = 0; i < 2; ++i)
    objects_.tiles[i] = tileViewForGpu(views_[i], maxTexture, overlap, budget, true);
  if (objects_.tiles[0].tiles.empty() || objects_.tiles[1].tiles.empty()) {
    std::cerr << "Error: cannot create tiled views" << std::endl;
    return false;
  }

  std::cout << "Computing depth map... " << std::flush;
  KVT::createFramebuffer(objects_.framebuffer);
  KVT::bindFramebuffer(objects_.framebuffer);
  if (!buildDepthProgram(objects_.depthProgram, levels_, gray_, useAlgo1_) ||
      !buildRefineProgram(objects_.refineProgram, levels_, gray_))
    return false;
  objects_.depthProgram.setUniformInt("matching_size", window_);
  objects_.depthProgram.setUniformf_1("score_threshold", threshold_);
  objects_.refineProgram.setUniformInt("matching_size", window_);
  rowCopies_ = useAlgo1_ ? 0
                         : rowSweepCopies(views_[0], views_[1], step_, window_, levels_, maxTexture,
                                          uint64_t(available) * 1024);
  const bool rows = rowCopies_ > 0;
  if (rows) {
    rowLevels_ = rowSumLevels(levels_, window_, step_);
    if (!buildWindowSumsProgram(objects_.windowSumsProgram, levels_, gray_) ||
        !buildRowSweepProgram(objects_.rowSweepProgram, rowLevels_, levels_, step_, gray_))
      return false;
    for (const RowSumLevels& group : rowLevels_) {
      objects_.rowSamplesPrograms.push_back(std::make_unique<KVT::GLSLProgram>());
      if (!buildRowSamplesProgram(*objects_.rowSamplesPrograms.back(), group, levels_, step_,
                                  gray_))
        return false;
      for (int l = group.first; l < group.first + group.count; ++l) {
        objects_.rowSumsPrograms.push_back(std::make_unique<KVT::GLSLProgram>());
        objects_.levelCostsPrograms.push_back(std::make_unique<KVT::GLSLProgram>());
        if (!buildRowSumsProgram(*objects_.rowSumsPrograms.back(), group, l, levels_, window_,
                                 step_, gray_) ||
            !buildLevelCostsProgram(*objects_.levelCostsPrograms.back(), group, l, levels_, window_,
                                    step_, gray_))
          return false;
      }
    }
    for (KVT::GLSLProgram* program : rowPrograms())
      program->setUniformInt("matching_size", window_);
  }
  for (int i = 0; i < 2; ++i) {
    objects_.full[i] = KVT::GPUView(views_[i]);
    objects_.full[i].createMatrixLists(1.0f);
    if (!views_[i].maskName.empty() && !KVT::loadMask(views_[i])) return false;
  }
  for (KVT::GLBuffer& buffer : objects_.buffers) glGenBuffers(1, &buffer.name);
  return true;
}

// The refinement program has no "camera1": setting it would only print that it is missing.
void PairMatcher::setTilePair(KVT::GLSLProgram& program, int a, int b, bool withCamera1,
                              bool withCamera2) {
  const KVT::GPUView& ta = objects_.tiles[0].tiles[size_t(a)];
  const KVT::GPUView& tb = objects_.tiles[1].tiles[size_t(b)];
  program.setUniformf_2("dpix", 1.0f / float(ta.imageWidth()), 1.0f / float(ta.imageHeight()));
  program.setTexture("image1", ta.texture, 0);
  program.setTexture("image2", tb.texture, 1);
  if (withCamera1) {
    loadMatrix(GL_TEXTURE, ta.textureProjectionList);
    program.setCurrentMatrix("camera1", GL_TEXTURE_MATRIX);
  }
  if (withCamera2) {
    loadMatrix(GL_TEXTURE, tb.textureProjectionList);
    program.setCurrentMatrix("camera2", GL_TEXTURE_MATRIX);
    const std::optional<KVT::Matrix_3> inverse = textureProjection3(ta).inverse();
    program.setMatrix3("camera1inv", elements(inverse.value_or(KVT::Matrix_3())), false);
    const KVT::Vec3& c = ta.camera.center;
    program.setUniformf_4("center1", float(c[0]), float(c[1]), float(c[2]), 1.0f);
  }
  glActiveTexture(GL_TEXTURE0);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
}

bool PairMatcher::sweep(int p, const Grounds& grounds) {
  Pass& pass = passes_[p];
  const KVT::View& x = views_[0];
  const int dw = x.imageWidth() / step_, dh = x.imageHeight() / step_;
  const bool ground = grounds.any();
  if (!ground) {
    pass.factor = depthFactor(x);
    pass.depth = KVT::Image<float>(dw, dh);
    pass.cost = KVT::Image<float>(dw, dh);
  }
  if (dw == 0 || dh == 0) return true;

  // The planes are dealt in depth order into side-by-side copies of the map, merged once read
  // back: a software renderer shades each copy's tiles on its own threads, where one small map
  // leaves most of them idle.
  GLint dims[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSide);
  const int regions = std::clamp(std::min(dims[0], maxSide) / dw, 1,
                                 rowLevels_.empty() ? kSweepCopies : rowCopies_);
  Renderbuffer colour, depth;
  KVT::setRenderbufferStorage(colour.name, regions * dw, dh, GL_R32F);
  KVT::setRenderbufferStorage(depth.name, regions * dw, dh, GL_DEPTH_COMPONENT);
  const ViewportScope viewport(dw, dh);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour.name);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth.name);
  KVT::checkFramebufferStatus();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  // Quads at the near or far depth must not be clipped: the fragment depth is the cost.
  glEnable(GL_DEPTH_CLAMP);
  glClearColor(0, 0, 0, 0);
  glClearDepth(threshold_);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glClearDepth(1);

  KVT::GLSLProgram& program = rowLevels_.empty() ? objects_.depthProgram : objects_.rowSweepProgram;
  loadMatrix(GL_PROJECTION, objects_.full[0].projectionList);
  program.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);

  if (ground) std::cout << "along the ground... " << std::flush;
  if (!sweepPlanes(grounds, pass.factor, dw, dh, regions)) return false;
  KVT::Image<float> depths(dw, dh), costs(dw, dh);
  const bool read = readSweep(depths, costs, regions);
  if (ground) {
    pass.groundDepth = depths;
    pass.groundCost = costs;
  } else {
    pass.depth = depths;
    pass.cost = costs;
  }
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  return read;
}

// One family of planes over every tile pair: those facing view X, or those parallel to the
// grounds.
bool PairMatcher::sweepPlanes(const Grounds& grounds, double factor, int dw, int dh, int regions) {
  const KVT::View& x = views_[0];
  KVT::GLSLProgram& program = rowLevels_.empty() ? objects_.depthProgram : objects_.rowSweepProgram;
  KVT::TiledGPUView& xs = objects_.tiles[0];
  KVT::TiledGPUView& ws = objects_.tiles[1];
  const int stride = useAlgo1_ ? 1 : kDefaultSweepSteps;
  for (int b = 0; b < int(ws.tiles.size()); ++b) {
    for (int a = 0; a < int(xs.tiles.size()); ++a) {
      const KVT::View& tb = ws.tiles[size_t(b)];
      const std::optional<DepthRange> range = tilePairDepthRange(x, tb);
      if (!range) continue;
      std::vector<SweepPlanes> families;
      if (!grounds.any()) families.push_back(frontoParallelPlanes(x, tb, *range, factor, stride));
      if (grounds.level)
        families.push_back(
            groundPlanes(x, xs.tiles[size_t(a)], tb, *grounds.level, *range, factor, false));
      if (grounds.lowest)
        families.push_back(
            groundPlanes(x, xs.tiles[size_t(a)], tb, *grounds.lowest, *range, factor, true));
      for (const SweepPlanes& planes : families) {
        const std::vector<float>& positions = planes.positions;
        if (positions.empty()) continue;
        if (!xs.activate(a, gray_) || !ws.activate(b, gray_)) return false;
        if (!rowLevels_.empty()) {
          if (!sweepTilePairByRows(a, b, planes, factor, dw, dh, regions)) return false;
          continue;
        }
        setTilePair(program, a, b, true, useAlgo1_);
        if (!useAlgo1_) {
          const KVT::View& ta = xs.tiles[size_t(a)];
          program.setMatrix3("Ha", elements(sweepHomography(ta, tb)), false);
          const KVT::Vec3 hb = sweepOffset(ta, tb);
          program.setUniformf_3("hb", float(hb[0]), float(hb[1]), float(hb[2]));
          program.setUniformf_1("depth_factor", float(factor));
          const auto& [ps, pt, pc] = planes.inversePlane;
          program.setUniformf_3("inverse_plane", ps, pt, pc);
          program.setUniformf_2("inverse_range", planes.inverseRange[0], planes.inverseRange[1]);
        }
        const uint32_t vertices = uint32_t(positions.size() / 3);
        KVT::GLBuffer& positionBuffer = objects_.buffers[0];
        KVT::GLBuffer& planeBuffer = objects_.buffers[1];
        if (!positionBuffer.setData(positions.data(), vertices, 3, GL_DYNAMIC_DRAW)) return false;
        if (useAlgo1_ && !planeBuffer.setData(planes.planes.data(), vertices, 4, GL_DYNAMIC_DRAW))
          return false;
        program.use();
        positionBuffer.bindAttribute(0);
        if (useAlgo1_) planeBuffer.bindAttribute(1);
        // Copy r takes the r-th run of consecutive planes; each round draws one plane per copy.
        // No wait between rounds: a software renderer then shades each tile through all its
        // planes on one thread, where a wait per round would leave threads idle until the slowest
        // tile of the round is done.
        const uint32_t quads = vertices / 4;
        const uint32_t run = (quads + uint32_t(regions) - 1) / uint32_t(regions);
        for (uint32_t round = 0; round < run; ++round) {
          for (int r = 0; r < regions; ++r) {
            const uint32_t q = uint32_t(r) * run + round;
            if (q >= quads) continue;
            glViewport(r * dw, 0, dw, dh);
            glDrawArrays(GL_QUADS, GLint(4 * q), 4);
          }
        }
        glDisableVertexAttribArray(0);
        if (useAlgo1_) glDisableVertexAttribArray(1);
        program.unuse();
        glFinish();
        KVT::checkGLError("depth sweep");
      }
    }
  }
  return true;
}

// The map's copies read back, merged: the first copy with the strictly lowest cost wins, as the
// depth test over one map keeps the first plane of the lowest cost.
bool PairMatcher::readSweep(KVT::Image<float>& depth, KVT::Image<float>& cost, int regions) {
  glDisable(GL_DEPTH_CLAMP);
  const int dw = depth.width(), dh = depth.height();
  KVT::Image<float> depths(regions * dw, dh), costs(regions * dw, dh);
  const bool read = KVT::readFloatFramebuffer(depths, GL_RED) &&
                    KVT::readFloatFramebuffer(costs, GL_DEPTH_COMPONENT);
  for (int y = 0; y < dh && read; ++y)
    for (int xi = 0; xi < dw; ++xi) {
      int best = 0;
      for (int r = 1; r < regions; ++r)
        if (costs(r * dw + xi, y) < costs(best * dw + xi, y)) best = r;
      depth(xi, y) = depths(best * dw + xi, y);
      cost(xi, y) = costs(best * dw + xi, y);
    }
  return read;
}

// The row sweep of one tile pair: image1's window sums and row samples once, then for each depth
// of the default sweep's quads each level's row sums and costs, and the quad's costs from them. The
// map's framebuffer, depth test and program state are the sweep's; the sums are drawn into a
// framebuffer of their own.
bool PairMatcher::sweepTilePairByRows(int a, int b, const SweepPlanes& planes, double factor,
                                      int dw, int dh, int regions) {
  const std::vector<float>& positions = planes.positions;
  const std::vector<double>& quadDepths = planes.quadDepths;
  const KVT::View& x = views_[0];
  const KVT::View& ta = objects_.tiles[0].tiles[size_t(a)];
  const KVT::View& tb = objects_.tiles[1].tiles[size_t(b)];
  // The sizes fit a texture and GPU memory: rowSweepCopies checked them with the same layout.
  const RowSweepLayout layout = rowSweepLayout(levels_, window_, step_, dw, dh);
  const size_t groups = layout.groups.size(), levels = size_t(levels_);
  auto rowsOf = [&](size_t l) { return int(layout.rows[layout.groupOf[l]]); };
  // Image1's window sums, each group's row samples of image1, each level's row sums, then the
  // levels' costs.
  ArrayTextures textures(2 + groups + levels);
  const size_t costs = 1 + groups + levels;
  // Every copy of the map has its own columns of sums and costs.
  textures.allocate(0, regions * dw, int(layout.reachRows), levels_);
  textures.allocate(costs, regions * dw, int(layout.costRows), levels_);
  for (size_t g = 0; g < groups; ++g)
    textures.allocate(1 + g, int(layout.columns[g]), int(layout.rows[g]), layout.groups[g].count);
  for (size_t l = 0; l < levels; ++l)
    textures.allocate(1 + groups + l, regions * int(layout.strips[l]), rowsOf(l), kRowStripLayers);
  const std::optional<KVT::Matrix_3> fromFull = textureProjection3(x).inverse();
  const std::optional<KVT::Matrix_3> fromTile = textureProjection3(ta).inverse();
  if (!fromFull || !fromTile) {
    std::cerr << "Error: View " << x.id << " has a singular projection" << std::endl;
    return false;
  }
  const std::array<double, 9> toTile = elements(textureProjection3(ta) * *fromFull);
  const std::array<double, 9> homography = elements(sweepHomography(ta, tb));
  const KVT::Vec3 hb = sweepOffset(ta, tb);
  KVT::GLSLProgram& sweep = objects_.rowSweepProgram;
  for (KVT::GLSLProgram* program : rowPrograms())
    setTilePair(*program, a, b, program == &sweep, false);
  // The passes over image1's and image2's samples map their grids into the tile; those over
  // image2 and the quads' pass take the depth's homography.
  std::vector<KVT::GLSLProgram*> onGrids = {&objects_.windowSumsProgram}, atDepths = {&sweep};
  for (auto& program : objects_.rowSamplesPrograms) onGrids.push_back(program.get());
  for (auto& program : objects_.rowSumsPrograms) {
    onGrids.push_back(program.get());
    atDepths.push_back(program.get());
  }
  for (KVT::GLSLProgram* program : onGrids) program->setMatrix3("to_tile", toTile, false);
  for (KVT::GLSLProgram* program : atDepths) {
    program->setMatrix3("Ha", homography, false);
    program->setUniformf_3("hb", float(hb[0]), float(hb[1]), float(hb[2]));
    const auto& [ps, pt, pc] = planes.inversePlane;
    program->setUniformf_3("inverse_plane", ps, pt, pc);
  }
  sweep.setUniformf_2("inverse_range", planes.inverseRange[0], planes.inverseRange[1]);
  // Units 2 and up hold the arrays, in their order.
  for (size_t i = 0; i < textures.names.size(); ++i) {
    glActiveTexture(GL_TEXTURE2 + GLenum(i));
    glBindTexture(GL_TEXTURE_2D_ARRAY, textures.names[i]);
  }
  glActiveTexture(GL_TEXTURE0);
  sweep.setUniformInt("level_costs", GLint(2 + costs));
  for (size_t l = 0; l < levels; ++l) {
    objects_.rowSumsPrograms[l]->setUniformInt("row_samples", GLint(3 + layout.groupOf[l]));
    KVT::GLSLProgram& levelCosts = *objects_.levelCostsPrograms[l];
    levelCosts.setUniformInt("window_sums", 2);
    levelCosts.setUniformInt("rows", GLint(3 + groups + l));
    levelCosts.setUniformInt("map_columns", dw);
    levelCosts.setUniformInt("row_strips", GLint(layout.strips[l]));
  }

  // One framebuffer for image1's sums and samples, and per level one whose targets are its row
  // sums' layers and one for its costs, attached once.
  std::vector<GLuint> framebuffers(1 + 2 * levels, 0);
  for (GLuint& framebuffer : framebuffers) KVT::createFramebuffer(framebuffer);
  struct Restore {
    const std::vector<GLuint>& framebuffers;
    GLuint map;
    ~Restore() {
      KVT::bindFramebuffer(map);
      for (GLuint framebuffer : framebuffers) KVT::deleteFramebuffer(framebuffer);
    }
  } restore{framebuffers, objects_.framebuffer};
  const GLuint sumsFramebuffer = framebuffers[0];
  KVT::GLBuffer& rectangle = objects_.buffers[2];
  const float corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  if (!rectangle.setData(corners, 4, 2, GL_DYNAMIC_DRAW)) return false;
  auto drawRectangle = [&](KVT::GLSLProgram& program) {
    program.use();
    rectangle.bindAttribute(0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    program.unuse();
  };
  constexpr int kTargets = kRowStripLayers;
  static_assert(kTargets <= 8, "GL 3.3 promises 8 draw buffers");
  GLenum targets[kTargets];
  for (int i = 0; i < kTargets; ++i) targets[i] = GL_COLOR_ATTACHMENT0 + GLenum(i);
  // The `layers` layers from `first` of `texture` as the targets of `framebuffer`, which has no
  // depth.
  auto attach = [&](GLuint framebuffer, GLuint texture, int first, int layers) {
    KVT::bindFramebuffer(framebuffer);
    for (int i = 0; i < kTargets; ++i)
      glFramebufferTextureLayer(GL_FRAMEBUFFER, targets[i], i < layers ? texture : 0, 0,
                                i < layers ? first + i : 0);
    glDrawBuffers(layers, targets);
    KVT::checkFramebufferStatus();
  };
  auto drawInto = [&](GLuint texture, int first, int layers) {
    attach(sumsFramebuffer, texture, first, layers);
    glDisable(GL_DEPTH_TEST);
  };
  for (size_t l = 0; l < levels; ++l) {
    attach(framebuffers[1 + l], textures.names[1 + groups + l], 0, kTargets);
    attach(framebuffers[1 + levels + l], textures.names[costs], int(l), 1);
  }
  // Copy r of a grid `width` x `height`: its columns, and its own columns in the position maps.
  auto inCopy = [&](KVT::GLSLProgram& program, int r, int width, int height) {
    glViewport(r * width, 0, width, height);
    program.setUniformf_1("copy_offset", float(r * width));
  };

  KVT::GLSLProgram& sums = objects_.windowSumsProgram;
  sums.setUniformf_4("grid_map", 1.0f / float(dw), 0.0f, 1.0f / float(dh), 0.0f);
  glDisable(GL_SCISSOR_TEST);
  for (int l = 0; l < levels_; ++l) {
    drawInto(textures.names[0], l, 1);
    sums.setUniformInt("level", l);
    for (int r = 0; r < regions; ++r) {
      inCopy(sums, r, dw, int(layout.reachRows));
      drawRectangle(sums);
    }
  }
  for (size_t g = 0; g < groups; ++g) {
    const RowSumLevels& group = layout.groups[g];
    // Row r of the sums lies at image row 0.5 step + (r - margin) spacing, and so does column j
    // of the samples; the sums' columns are the map's.
    const double first = 0.5 * step_ - (0.5 + group.margin) * group.rowSpacing;
    const float rowScale = float(group.rowSpacing / double(x.imageHeight()));
    const float rowStart = float(first / x.imageHeight());
    for (int l = group.first; l < group.first + group.count; ++l)
      objects_.rowSumsPrograms[size_t(l)]->setUniformf_4("grid_map", 1.0f / float(dw), 0.0f,
                                                         rowScale, rowStart);
    KVT::GLSLProgram& samples = *objects_.rowSamplesPrograms[g];
    samples.setUniformf_4("grid_map", float(group.rowSpacing / double(x.imageWidth())),
                          float(first / x.imageWidth()), rowScale, rowStart);
    samples.setUniformf_1("copy_offset", 0.0f);
    drawInto(textures.names[1 + g], 0, group.count);
    glViewport(0, 0, int(layout.columns[g]), int(layout.rows[g]));
    drawRectangle(samples);
  }

  // Each depth is computed only where its quad and image1's tile meet: the map pixels of tile a,
  // and of the quad's corners, with a pixel to spare.
  const KVT::Matrix_3 tileToFull = textureProjection3(x) * *fromTile;
  struct Box {
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    void add(double u, double v) {
      x0 = std::min(x0, u), y0 = std::min(y0, v), x1 = std::max(x1, u), y1 = std::max(y1, v);
    }
  };
  Box tile;
  for (double u : {0.0, 1.0})
    for (double v : {0.0, 1.0}) {
      const KVT::Vec3 t = tileToFull * KVT::Vec3{u, v, 1.0};
      tile.add(t[0] / t[2] * dw, t[1] / t[2] * dh);
    }
  glEnable(GL_SCISSOR_TEST);
  struct ScissorOff {
    ~ScissorOff() { glDisable(GL_SCISSOR_TEST); }
  } scissorOff;

  KVT::GLBuffer& positionBuffer = objects_.buffers[0];
  const uint32_t vertices = uint32_t(positions.size() / 3);
  if (!positionBuffer.setData(positions.data(), vertices, 3, GL_DYNAMIC_DRAW)) return false;
  struct Scissor {
    int x0, y0, x1, y1;
  };
  std::vector<Scissor> scissors;
  for (uint32_t q = 0; q < vertices / 4; ++q) {
    Box quad;
    for (int c = 0; c < 4; ++c) {
      const float* p = positions.data() + 3 * (4 * q + c);
      const std::array<double, 2> uv =
          KVT::projectPoint(x.camera.projection, KVT::Vec3{p[0], p[1], p[2]});
      quad.add((uv[0] + 0.5) * dw / x.imageWidth(), (uv[1] + 0.5) * dh / x.imageHeight());
    }
    if (!planes.drawable.empty()) {
      // The pixels (u, v) of x whose map pixels hold the pixel centres where the quad can draw.
      const std::array<double, 4>& b = planes.drawable[q];
      quad.x0 = std::max(quad.x0, (b[0] + 0.5) * dw / x.imageWidth());
      quad.y0 = std::max(quad.y0, (b[1] + 0.5) * dh / x.imageHeight());
      quad.x1 = std::min(quad.x1, (b[2] + 0.5) * dw / x.imageWidth());
      quad.y1 = std::min(quad.y1, (b[3] + 0.5) * dh / x.imageHeight());
    }
    scissors.push_back({std::max(0, int(std::floor(std::max(quad.x0, tile.x0))) - 1),
                        std::max(0, int(std::floor(std::max(quad.y0, tile.y0))) - 1),
                        std::min(dw, int(std::ceil(std::min(quad.x1, tile.x1))) + 1),
                        std::min(dh, int(std::ceil(std::min(quad.y1, tile.y1))) + 1)});
  }
  // Depth i is step i % 16 of quad i / 16. Copy r takes the r-th run of consecutive depths, and
  // each round draws one depth per copy, as the default sweep deals its quads.
  const uint32_t depths = uint32_t(quadDepths.size()) * kDefaultSweepSteps;
  const uint32_t run = (depths + uint32_t(regions) - 1) / uint32_t(regions);
  auto depthOf = [&](uint32_t i) {
    return quadDepths[i / kDefaultSweepSteps] * (1.0 + (i % kDefaultSweepSteps) * factor);
  };
  auto drawn = [&](uint32_t i) {
    if (i >= depths) return false;
    const Scissor& c = scissors[i / kDefaultSweepSteps];
    return c.x0 < c.x1 && c.y0 < c.y1;
  };
  // The strips of level l that hold the map columns (or rows) from `first` to before `end`: the
  // first of them and the one after the last.
  auto stripsHolding = [&](size_t l, int first, int end) {
    const int gap = layout.strip[l].gap, span = kRowStripColumns * gap;
    return std::pair{first / span * gap, ((end - 1) / span + 1) * gap};
  };
  // Level l's sums and costs at depth i are those of the first of its period (levelPeriod), in
  // i's quad: drawn when a copy starts or reaches it, kept in the copy's columns until the next.
  auto costedAt = [&](size_t l, uint32_t round, int r) -> std::optional<uint32_t> {
    const uint32_t i = uint32_t(r) * run + round, period = uint32_t(levelPeriod(int(l)));
    if (!drawn(i) || (round > 0 && i % period != 0)) return std::nullopt;
    return i - i % period;
  };
  for (uint32_t round = 0; round < run; ++round) {
    for (size_t l = 0; l < levels; ++l) {
      const RowSumLevels& group = layout.groups[layout.groupOf[l]];
      const int perRow = step_ / group.rowSpacing;
      const int width = int(layout.strips[l]), height = rowsOf(l);
      KVT::GLSLProgram& program = *objects_.rowSumsPrograms[l];
      KVT::bindFramebuffer(framebuffers[1 + l]);
      glDisable(GL_DEPTH_TEST);
      for (int r = 0; r < regions; ++r) {
        const std::optional<uint32_t> i = costedAt(l, round, r);
        if (!i) continue;
        const Scissor& c = scissors[*i / kDefaultSweepSteps];
        inCopy(program, r, width, height);
        const auto [first, last] = stripsHolding(l, c.x0, c.x1);
        // The map rows of the strips of costs that hold the box's rows.
        const auto [top, bottom] = stripsHolding(l, c.y0, c.y1);
        const int y0 = top * kRowStripColumns, y1 = bottom * kRowStripColumns;
        glScissor(r * width + first, y0 * perRow, last - first,
                  int(rowGridSide(group, y1 - y0, step_)));
        program.setUniformf_1("depth", float(depthOf(*i)));
        drawRectangle(program);
      }
    }
    // The costs after all the row sums: a software renderer waits for what a pass reads to be
    // drawn, once here rather than once per level.
    for (size_t l = 0; l < levels; ++l) {
      KVT::GLSLProgram& levelCosts = *objects_.levelCostsPrograms[l];
      KVT::bindFramebuffer(framebuffers[1 + levels + l]);
      glViewport(0, 0, regions * dw, int(layout.costStrips[l]));
      for (int r = 0; r < regions; ++r) {
        const std::optional<uint32_t> i = costedAt(l, round, r);
        if (!i) continue;
        const Scissor& c = scissors[*i / kDefaultSweepSteps];
        const auto [top, bottom] = stripsHolding(l, c.y0, c.y1);
        glScissor(r * dw + c.x0, top, c.x1 - c.x0, bottom - top);
        drawRectangle(levelCosts);
      }
    }
    KVT::bindFramebuffer(objects_.framebuffer);
    glDrawBuffers(1, targets);
    glEnable(GL_DEPTH_TEST);
    positionBuffer.bindAttribute(0);
    for (int r = 0; r < regions; ++r) {
      const uint32_t i = uint32_t(r) * run + round;
      if (!drawn(i)) continue;
      const Scissor& c = scissors[i / kDefaultSweepSteps];
      glViewport(r * dw, 0, dw, dh);
      glScissor(r * dw + c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
      sweep.setUniformf_1("depth", float(depthOf(i)));
      sweep.use();
      glDrawArrays(GL_QUADS, GLint(4 * (i / kDefaultSweepSteps)), 4);
    }
    glDisableVertexAttribArray(0);
    sweep.unuse();
  }
  glFinish();
  KVT::checkGLError("row sweep");
  return true;
}

// Whether view W's map of `other` (its planes facing W, or along the ground) confirms depth d of
// view X's map pixel (xi, y), of a map of dw x dh pixels.
bool PairMatcher::confirmedBy(const Pass& other, int xi, int y, double d, int dw, int dh) const {
  const KVT::View& x = views_[0];
  const KVT::View& w = views_[1];
  if (!(d > 0) || !std::isfinite(d)) return false;
  const double u = (xi + 0.5) * x.imageWidth() / dw - 0.5;
  const double v = (y + 0.5) * x.imageHeight() / dh - 0.5;
  double d2 = 0;
  const std::array<double, 2> uv2 =
      KVT::projectPoint(w.camera.projection, x.backProject(u, v, d), &d2);
  if (!(d2 > 0) || uv2[0] < -0.5 || uv2[1] < -0.5 || uv2[0] > w.imageWidth() - 0.5 ||
      uv2[1] > w.imageHeight() - 0.5)
    return false;
  const auto confirms = [&](const KVT::Image<float>& map) {
    const int ow = map.width(), oh = map.height();
    return ow > 0 && oh > 0 &&
           depthConfirmedAt(map, (uv2[0] + 0.5) * ow / w.imageWidth() - 0.5,
                            (uv2[1] + 0.5) * oh / w.imageHeight() - 0.5, d2, other.factor);
  };
  return confirms(other.depth) || confirms(other.groundDepth);
}

// The ground of pass p's view X when the world's vertical is known: level ground at the height the
// depths of its map that W's map confirms show, where such ground slants away from X.
// Its lowest ground too, which the pair's range may not reach at the photo's feet.
Grounds PairMatcher::groundOf(int p) const {
  const Pass& pass = passes_[p];
  const Pass& other = passes_[1 - p];
  const KVT::View& x = views_[0];
  const int dw = pass.depth.width(), dh = pass.depth.height();
  if (!vertical_ || other.depth.width() == 0 || other.depth.height() == 0) return {};
  KVT::Image<float> confirmed(dw, dh);
  for (int y = 0; y < dh; ++y)
    for (int xi = 0; xi < dw; ++xi) {
      const double d = pass.depth(xi, y);
      confirmed(xi, y) = confirmedBy(other, xi, y, d, dw, dh) ? float(d) : 0.0f;
    }
  return {levelGroundPlane(confirmed, x, *vertical_, pass.factor, window_),
          lowestGroundPlane(confirmed, x, *vertical_, pass.factor, window_)};
}

// Each view's depth, from its sweep facing it or the one along the ground: the one the other
// view's maps confirm, or the cheaper when both or neither are. Where ground slants away from
// both views at a grazing angle, its texture is squeezed along the epipolar lines, and the planes
// facing the view find a depth of a cost as low at the wrong depth, which the other view denies;
// the ground's plane there is the match that both views agree on.
void PairMatcher::chooseDepths() {
  KVT::Image<char> ground[2];
  for (int p = 0; p < 2; ++p) {
    const Pass& pass = passes_[p];
    const Pass& other = passes_[1 - p];
    const int dw = pass.depth.width(), dh = pass.depth.height();
    if (pass.groundDepth.width() == dw && pass.groundDepth.height() == dh && dw > 0 && dh > 0) {
      ground[p] = KVT::Image<char>(dw, dh);
      for (int y = 0; y < dh; ++y)
        for (int xi = 0; xi < dw; ++xi) {
          const double facing = pass.depth(xi, y), along = pass.groundDepth(xi, y);
          const bool cheaper = pass.groundCost(xi, y) < pass.cost(xi, y);
          bool choose = cheaper;
          if (along > 0 && !(facing > 0 && std::abs(facing - along) <= 3 * along * pass.factor)) {
            const bool facingConfirmed = confirmedBy(other, xi, y, facing, dw, dh);
            const bool alongConfirmed = confirmedBy(other, xi, y, along, dw, dh);
            if (facingConfirmed != alongConfirmed) choose = alongConfirmed;
          }
          ground[p](xi, y) = choose;
        }
    }
    swapRoles();
  }
  // Both views chose from the maps as swept; the choices replace them only now.
  for (Pass& pass : passes_) {
    const size_t p = size_t(&pass - passes_);
    if (ground[p].width() > 0)
      for (int y = 0; y < pass.depth.height(); ++y)
        for (int xi = 0; xi < pass.depth.width(); ++xi)
          if (ground[p](xi, y)) {
            pass.depth(xi, y) = pass.groundDepth(xi, y);
            pass.cost(xi, y) = pass.groundCost(xi, y);
          }
    pass.groundDepth = KVT::Image<float>();
    pass.groundCost = KVT::Image<float>();
  }
}

void PairMatcher::extract(int p) {
  Pass& pass = passes_[p];
  const Pass& other = passes_[1 - p];
  const KVT::View& x = views_[0];
  const KVT::View& w = views_[1];
  const KVT::TiledGPUView& xs = objects_.tiles[0];
  const KVT::TiledGPUView& ws = objects_.tiles[1];
  pass.grid.assign(xs.tiles.size() * ws.tiles.size(), KVT::Tracks());
  const double f = pass.factor;
  const double fmax = std::max(x.camera.fx, x.camera.fy);
  const int dw = pass.depth.width(), dh = pass.depth.height();
  const int ow = other.depth.width(), oh = other.depth.height();
  const bool masked = !x.maskName.empty() && !x.maskImage.empty();
  // Whether the view has texture at its pixel nearest (u, v), read from the tile that holds it.
  const auto texturedAt = [](const KVT::TiledGPUView& tiles, const KVT::View& view, double u,
                             double v) {
    const KVT::GPUView& tile = tiles.tiles[size_t(tiles.tileIndexAt(u, v))];
    return hasTextureAt(tile, int(u + 0.5) - (tile.imageRectangle.xmin - view.imageRectangle.xmin),
                        int(v + 0.5) - (tile.imageRectangle.ymin - view.imageRectangle.ymin));
  };
  for (int y = 0; y < dh; ++y) {
    for (int xi = 0; xi < dw; ++xi) {
      const double d = pass.depth(xi, y);
      // Pixels never drawn keep 0 and fall below the first bound.
      if (!std::isfinite(d) || !(d > 0) || d > x.farDepth / (1 + f)) continue;
      const double u = (xi + 0.5) * x.imageWidth() / dw - 0.5;
      const double v = (y + 0.5) * x.imageHeight() / dh - 0.5;
      // A depth on the first or last plane of a sweep may lie beyond it: nearer than the range,
      // only the planes near the lowest ground were swept.
      if (d < (1 + f) * x.nearDepth) {
        if (!pass.nearGround) continue;
        const double height = d * pass.nearGround->at(u, v);
        if (!(height > (1 - kNearGroundSlack) * (1 + f)) ||
            !(height < (1 + kNearGroundSlack) / (1 + f)))
          continue;
      }
      const KVT::Vec3 point = x.backProject(u, v, d);
      if (masked && KVT::clampedPixel(x.maskImage, int(u + 0.5), int(v + 0.5)) == 0) continue;
      if (!texturedAt(xs, x, u, v)) continue;
      double d2 = 0;
      const std::array<double, 2> uv2 = KVT::projectPoint(w.camera.projection, point, &d2);
      // The other map's border samples would confirm points that the other view does not see.
      if (ow == 0 || oh == 0 || !(d2 > 0) || uv2[0] < -0.5 || uv2[1] < -0.5 ||
          uv2[0] > w.imageWidth() - 0.5 || uv2[1] > w.imageHeight() - 0.5)
        continue;
      // Where the other photo shows no texture either, it sees past the surface: the point stands
      // in front of a textureless background such as the sky.
      if (!texturedAt(ws, w, uv2[0], uv2[1])) continue;
      if (!depthConfirmedAt(other.depth, (uv2[0] + 0.5) * ow / w.imageWidth() - 0.5,
                            (uv2[1] + 0.5) * oh / w.imageHeight() - 0.5, d2, other.factor))
        continue;
      KVT::Track track;
      track.position = point;
      track.weight = 1 - pass.cost(xi, y);
      track.accuracy = float(d * f);
      track.sampling = float(step_ * d / fmax);
      const size_t cell =
          size_t(xs.tileIndexAt(u, v)) + size_t(ws.tileIndexAt(uv2[0], uv2[1])) * xs.tiles.size();
      pass.grid[cell].push_back(std::move(track));
    }
  }
}

void PairMatcher::estimateNormals() {
  std::cout << "Estimating normals... " << std::flush;
  std::vector<Point> points;
  for (const Pass& pass : passes_)
    for (const KVT::Tracks& list : pass.grid)
      for (const KVT::Track& t : list)
        points.emplace_back(t.position[0], t.position[1], t.position[2]);
  Search::Tree tree(points.begin(), points.end());
  tree.build();  // before the threads share it
  for (int p = 0; p < 2; ++p) {
    const KVT::View& x = views_[0];
    const KVT::Vec3 axis = x.camera.projection.matrix.row(2);
    const Point centre(x.camera.center[0], x.camera.center[1], x.camera.center[2]);
    for (KVT::Tracks& list : passes_[p].grid) {
      std::vector<char> keep(list.size(), 0);
      const int64_t n = int64_t(list.size());
#pragma omp parallel for schedule(dynamic, 256)
      for (int64_t i = 0; i < n; ++i) {
        KVT::Track& track = list[size_t(i)];
        const Point q(track.position[0], track.position[1], track.position[2]);
        Search search(tree, q, kNeighbours);
        std::vector<Point> neighbours;
        double farthest = 0;
        for (const auto& found : search) {
          neighbours.push_back(found.first);
          farthest = found.second;
        }
        // A cloud of fewer points has no 25th neighbour: the point is dropped.
        const double radius = 16.0 * track.sampling;
        if (neighbours.size() < kNeighbours || farthest > radius * radius) continue;
        Kernel::Plane_3 plane;
        Point centroid;
        const double quality = CGAL::linear_least_squares_fitting_3(
            neighbours.begin(), neighbours.end(), plane, centroid, CGAL::Dimension_tag<0>());
        if (plane.oriented_side(centre) == CGAL::ON_NEGATIVE_SIDE) plane = plane.opposite();
        KVT::Vec3 normal{-axis[0], -axis[1], -axis[2]};
        if (quality > 0.5) {
          const Kernel::Vector_3 v = plane.orthogonal_vector();
          const double length = std::sqrt(v.squared_length());
          normal = {v.x() / length, v.y() / length, v.z() / length};
        }
        if (!(CGAL::squared_distance(q, plane) < 4.0 * double(track.accuracy) * track.accuracy))
          continue;
        track.normal = {float(normal[0]), float(normal[1]), float(normal[2])};
        keep[size_t(i)] = 1;
      }
      size_t kept = 0;
      for (size_t i = 0; i < list.size(); ++i)
        if (keep[i]) list[kept++] = std::move(list[i]);
      list.resize(kept);
    }
    swapRoles();
  }
  std::cout << "OK" << std::endl;
}

bool PairMatcher::refinePositions() {
  std::cout << "Refining point positions... " << std::flush;
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSide);
  const uint64_t batchLimit =
      std::max<uint64_t>(1, uint64_t(maxSide) * uint64_t(maxSide) / kRefinementSamples);
  KVT::GLSLProgram& program = objects_.refineProgram;
  KVT::GLBuffer& targets = objects_.buffers[2];
  for (int p = 0; p < 2; ++p) {
    KVT::TiledGPUView& xs = objects_.tiles[0];
    KVT::TiledGPUView& ws = objects_.tiles[1];
    std::vector<KVT::Tracks>& grid = passes_[p].grid;
    for (size_t b = 0; b < ws.tiles.size(); ++b) {
      for (size_t a = 0; a < xs.tiles.size(); ++a) {
        KVT::Tracks& list = grid[a + b * xs.tiles.size()];
        if (list.empty()) continue;
        const KVT::View& ta = xs.tiles[a];
        const std::optional<KVT::Matrix_3> rays = ta.camera.projection.matrix.inverse();
        if (!rays) continue;
        if (!xs.activate(int(a), gray_) || !ws.activate(int(b), gray_)) return false;
        for (size_t first = 0; first < list.size(); first += batchLimit) {
          const size_t n = std::min<size_t>(batchLimit, list.size() - first);
          const int k = int(std::ceil(std::sqrt(double(kRefinementGroups) * double(n))));
          // Group i is pixel (i mod k, i / k); the rows past the last group read points outside
          // image1 and cost nothing to skip.
          const size_t rows = (n * kRefinementGroups + size_t(k) - 1) / size_t(k);
          std::vector<float> point(rows * size_t(k) * 4, -1.0f), plane(rows * size_t(k) * 4, 0.0f);
          size_t group = 0;
          for (size_t i = first; i < first + n; ++i) {
            const KVT::Track& t = list[i];
            const std::array<double, 2> uv = KVT::projectPoint(ta.camera.projection, t.position);
            const KVT::Vec3 ray = *rays * KVT::Vec3{uv[0], uv[1], 1.0};
            const KVT::Vec3 delta = (2.0 * t.accuracy / 16.0) * ray;
            const KVT::Vec3 normal{t.normal[0], t.normal[1], t.normal[2]};
            // Sample m's plane through position + m delta has the offset -n.position - m n.delta.
            const float step = float(-KVT::dot(normal, delta));
            for (int g = 0; g < kRefinementGroups; ++g, ++group) {
              const int m = g * kRefinementGroup - 16;
              float* p = point.data() + 4 * group;
              p[0] = float((uv[0] + 0.5) / ta.imageWidth());
              p[1] = float((uv[1] + 0.5) / ta.imageHeight());
              p[2] = step;
              p[3] = 0;
              float* at = plane.data() + 4 * group;
              at[0] = t.normal[0];
              at[1] = t.normal[1];
              at[2] = t.normal[2];
              at[3] = float(-KVT::dot(normal, t.position + double(m) * delta));
            }
          }
          SampleTextures samples;
          if (!samples.upload(0, k, int(rows), GL_RGBA, GL_RGBA32F, point.data()) ||
              !samples.upload(1, k, int(rows), GL_RGBA, GL_RGBA32F, plane.data()))
            return false;
          // The draw and the read-back need only the textures' copies.
          std::vector<float>().swap(point);
          std::vector<float>().swap(plane);
          Renderbuffer colour;
          KVT::setRenderbufferStorage(colour.name, k, k, GL_RGBA32F);
          const ViewportScope viewport(k, k);
          glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                    colour.name);
          glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
          KVT::checkFramebufferStatus();
          setTilePair(program, int(a), int(b), false, true);
          program.setTexture("sample_points", samples.names[0], 2);
          program.setTexture("sample_planes", samples.names[1], 3);
          glDisable(GL_DEPTH_TEST);
          glClearColor(1, 1, 1, 1);
          glClear(GL_COLOR_BUFFER_BIT);
          glClearColor(0, 0, 0, 0);
          const float top = float(-1.0 + 2.0 * double(rows) / k);
          const float rectangle[8] = {-1, -1, 1, -1, -1, top, 1, top};
          if (!targets.setData(rectangle, 4, 2, GL_DYNAMIC_DRAW)) return false;
          program.use();
          targets.bindAttribute(0);
          glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
          glDisableVertexAttribArray(0);
          glFinish();
          KVT::Image<KVT::RGBA<float>> costs(k, k);
          const bool read = KVT::readRGBAFloatFramebuffer(costs);
          glEnable(GL_DEPTH_TEST);
          program.unuse();
          glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
          KVT::checkGLError("position refinement");
          if (!read) return false;
          for (size_t i = 0; i < n; ++i) {
            KVT::Track& t = list[first + i];
            std::array<float, kRefinementGroups * kRefinementGroup> values;
            std::memcpy(values.data(), costs.data() + i * kRefinementGroups, sizeof values);
            const std::optional<RefinedSample> best = lowestSample(values.data());
            // No sample matched: the point stays where the sweep put it.
            if (!best) {
              t.weight = 0;
              continue;
            }
            const std::array<double, 2> uv = KVT::projectPoint(ta.camera.projection, t.position);
            const KVT::Vec3 ray = *rays * KVT::Vec3{uv[0], uv[1], 1.0};
            t.position = t.position + (2.0 * t.accuracy / 16.0 * (best->sample - 16)) * ray;
            t.weight = 1 - best->cost;
          }
        }
      }
    }
    swapRoles();
  }
  std::cout << "OK" << std::endl;
  return true;
}

bool PairMatcher::run(const KVT::View& view1, const KVT::View& view2, int32_t refine,
                      KVT::Tracks& output) {
  if (!prepare(view1, view2)) return false;
  for (int p = 0; p < 2; ++p) {
    if (!sweep(p, Grounds{})) return false;
    swapRoles();
  }
  // Where level ground slants away from a view, its windows facing the camera cannot follow it:
  // that view's planes parallel to it follow, and reach the ground nearer than the range.
  Grounds grounds[2];
  for (int p = 0; p < 2; ++p) {
    if (!useAlgo1_) grounds[p] = groundOf(p);
    swapRoles();
  }
  for (int p = 0; p < 2; ++p) {
    if (grounds[p].any() && !sweep(p, grounds[p])) return false;
    passes_[p].nearGround = grounds[p].lowest;
    swapRoles();
  }
  chooseDepths();
  size_t count = 0;
  for (int p = 0; p < 2; ++p) {
    extract(p);
    for (const KVT::Tracks& list : passes_[p].grid) count += list.size();
    swapRoles();
  }
  std::cout << count << " points" << std::endl;
  for (int r = 0; r < refine && count > 0; ++r) {
    estimateNormals();
    if (!refinePositions()) return false;
  }
  for (const Pass& pass : passes_)
    for (const KVT::Tracks& list : pass.grid)
      for (KVT::Track t : list) {
        t.position = t.position + origin_;
        output.push_back(std::move(t));
      }
  return true;
}

}  // namespace

bool computeDepthMaps(const KVT::View& view1, const KVT::View& view2, int32_t step, float threshold,
                      int32_t window, int32_t levels, int32_t refine, KVT::Tracks& output,
                      bool gray, bool useAlgo1, const std::optional<KVT::Vec3>& vertical) {
  PairMatcher matcher(std::max(step, 1), threshold, window, levels, gray, useAlgo1, vertical);
  return matcher.run(view1, view2, refine, output);
}

}  // namespace lvx::reconstruction
