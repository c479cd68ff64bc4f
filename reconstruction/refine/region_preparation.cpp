/*
 * Selects the facets and vertices of one mesh region, crops the views to it and decides whether
 * the region fits the memory budget and the GL size limits. prepareRegion drives the steps in a
 * fixed order: facets, views and points, a first estimate, alpha channels, pixel factors,
 * subdivision, vertex indices, final estimate. Alpha channels are made on the CPU in parallel,
 * while pixel factors need a current GL context, since facets are drawn as ids and read back. A
 * position in `facets` is the id drawn, so the list may change only after the factors are stored.
 */
#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <set>

#include "core/framebuffer.h"
#include "reconstruction/core/view_cropping.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/core/view_set.h"
#include "reconstruction/refine/gpu_refiner.h"
#include "reconstruction/refine/long_edge_subdivision.h"
#include "reconstruction/refine/region_preparation_internal.h"

namespace lvx::reconstruction {
namespace {

using Kernel = KVT::PolyhedronKernel;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<RefinePolyhedron>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

// Orders handles by the facet's address, so a facet found near several points enters the set once.
// The order can differ between runs, which does not change the alpha channel because fillTriangle
// only ever writes 255.
struct FacetOrder {
  bool operator()(const RefineFacet& a, const RefineFacet& b) const { return &*a < &*b; }
};
using FacetSet = std::set<RefineFacet, FacetOrder>;

// Takes the first three vertices around the facet, so the mesh must consist of triangles.
Kernel::Triangle_3 triangleOf(RefineFacet f) {
  auto h = f->halfedge();
  return {h->vertex()->point(), h->next()->vertex()->point(), h->next()->next()->vertex()->point()};
}

// The region's triangles for segment and box queries, built before any parallel loop. A tree of
// one primitive is not searched: that triangle is tested directly.
class RegionTriangles {
 public:
  // Keeps a reference to the list, so `facets` must outlive this object and stay unchanged. CGAL
  // would otherwise build the tree at the first query, which the parallel callers of `within`
  // would trigger at once; building it here leaves them only reads.
  RegionTriangles(const std::vector<RefineFacet>& facets, RefinePolyhedron& mesh)
      : facets_(facets) {
    if (facets.size() > 1) {
      tree_.insert(facets.begin(), facets.end(), mesh);
      tree_.build();
      tree_.accelerate_distance_queries();
    }
  }
  // An empty list meets nothing.
  bool meets(const Kernel::Segment_3& s) const {
    if (facets_.size() == 1) return CGAL::do_intersect(triangleOf(facets_[0]), s);
    return facets_.size() > 1 && tree_.do_intersect(s);
  }
  // Adds to `out` without clearing it, so one set can gather the facets near many points.
  void within(const Kernel::Iso_cuboid_3& box, FacetSet& out) const {
    if (facets_.size() == 1) {
      if (CGAL::do_intersect(triangleOf(facets_[0]), box)) out.insert(facets_[0]);
    } else if (facets_.size() > 1) {
      std::vector<RefineFacet> found;
      tree_.all_intersected_primitives(box, std::back_inserter(found));
      out.insert(found.begin(), found.end());
    }
  }

 private:
  const std::vector<RefineFacet>& facets_;
  Tree tree_;
};

// The view's alpha channel: 255 where it sees, from the front, the region facets near the points
// it observed.
void computeAlphaChannel(KVT::GPUView& view, const std::vector<size_t>& points,
                         const KVT::Tracks& kept, const RegionTriangles& triangles, int level,
                         int radius) {
  const int w = view.imageWidth(), h = view.imageHeight();
  KVT::Image<unsigned char> alpha(w, h);
  KVT::Image<unsigned char> mask;
  // The mask is loaded into a copy, because the view's own maskImage receives the alpha channel at
  // the end. A mask whose size differs from the view's is dropped, and then no pixel is excluded.
  if (!view.maskName.empty()) {
    KVT::View masked = view;
    KVT::loadMask(masked);
    mask = masked.maskImage;
    if (mask.width() != w || mask.height() != h) mask = KVT::Image<unsigned char>();
  }
  const KVT::Affine_3& p = view.camera.projection;
  const double S = std::max(view.camera.fx, view.camera.fy);
  // Converts the radius, given in level 0 pixels, to a length in space at a point's depth. With S
  // = 400, level 1 and radius 8, U is 2 * 400 / 8 = 100, so a point at depth 3 gets a box reaching
  // 0.03 to either side. Radius 0 shrinks the box to the point itself.
  const double U = double(int64_t{1} << level) * S / radius;
  FacetSet near;
  for (size_t k : points) {
    const KVT::Vec3& x = kept[k].position;
    const double g = radius > 0 ? p.applyRow(2, x) / U : 0.0;
    triangles.within({x[0] - g, x[1] - g, x[2] - g, x[0] + g, x[1] + g, x[2] + g}, near);
  }
  for (const RefineFacet& f : near) {
    std::array<std::array<double, 2>, 3> corners;
    bool valid = true;
    auto e = f->halfedge();
    for (int c = 0; c < 3 && valid; ++c, e = e->next()) {
      const auto& q = e->vertex()->point();
      const KVT::Vec3 point{q.x(), q.y(), q.z()};
      const double d = p.applyRow(2, point);
      // One corner outside the depth range rejects the whole facet. The loop then stops, leaving
      // later corners unset, so `corners` may be read only when `valid` holds.
      valid = d >= view.nearDepth && d <= view.farDepth;
      corners[size_t(c)] = {p.applyRow(0, point) / d, p.applyRow(1, point) / d};
    }
    if (valid) fillTriangle(alpha, corners, mask);
  }
  view.maskImage = alpha;
}

}  // namespace

std::uint64_t estimateViewBytes(const KVT::IndexedVector<KVT::GPUView>& views, bool gray,
                                int& workWidth, int& workHeight) {
  // Bytes per pixel: b for the image texture, c for the work area.
  const std::uint64_t b = gray ? 2 : 4;
  const std::uint64_t c = gray ? 15 : 20;
  std::uint64_t bytes = 0;
  workWidth = workHeight = 0;
  for (const KVT::GPUView& view : views) {
    const std::uint64_t w = std::uint64_t(view.imageWidth());
    const std::uint64_t h = std::uint64_t(view.imageHeight());
    // The factor 4/3 adds the mipmap levels. A gray view of 1000 x 1000 counts 2,666,666 +
    // 4,000,000 bytes. The sizes are widened to 64 bits first so that the products do not overflow
    // an int.
    bytes += w * h * b * 4 / 3 + w * h * 4;
    // The two maxima are taken separately and may come from different views: 1000 x 1000 and 300 x
    // 2000 give a work area of 1000 x 2000.
    workWidth = std::max(workWidth, view.imageWidth());
    workHeight = std::max(workHeight, view.imageHeight());
  }
  return bytes + std::uint64_t(workWidth) * std::uint64_t(workHeight) * c;
}

void fillTriangle(KVT::Image<unsigned char>& alpha, const std::array<std::array<double, 2>, 3>& c,
                  const KVT::Image<unsigned char>& mask) {
  auto edge = [](const std::array<double, 2>& a, const std::array<double, 2>& b, double u,
                 double v) { return (b[1] - a[1]) * (u - a[0]) - (v - a[1]) * (b[0] - a[0]); };
  // Twice the signed area. Writing the test as !(B > 0) rejects triangles seen from behind, flat
  // ones and those with NaN coordinates.
  const double B = edge(c[0], c[1], c[2][0], c[2][1]);
  if (!(B > 0)) return;
  const double umin = std::min({c[0][0], c[1][0], c[2][0]});
  const double umax = std::max({c[0][0], c[1][0], c[2][0]});
  const double vmin = std::min({c[0][1], c[1][1], c[2][1]});
  const double vmax = std::max({c[0][1], c[1][1], c[2][1]});
  // The box is clamped to the image while still in double, so corners far outside cannot overflow
  // the conversion to int. A triangle wholly off the image leaves an empty range.
  const int y0 = int(std::max(0.0, std::floor(vmin)));
  const int y1 = int(std::min(double(alpha.height() - 1), std::ceil(vmax)));
  const int x0 = int(std::max(0.0, std::floor(umin)));
  const int x1 = int(std::min(double(alpha.width() - 1), std::ceil(umax)));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      if (edge(c[1], c[2], x, y) < 0 || edge(c[2], c[0], x, y) < 0 || edge(c[0], c[1], x, y) < 0)
        continue;
      if (!mask.empty() && mask(x, y) == 0) continue;
      alpha(x, y) = 255;
    }
}

// Mesh points are shifted by `offset` against the region's coordinates, so it is subtracted before
// the test.
bool GPURefiner::isInRegion(RefinePolyhedron::Vertex_const_handle vertex) const {
  const RefineMeshAPI::Point p = vertex->point() - offset;
  return region.contains(KVT::Point3(p.x(), p.y(), p.z()));
}

// Takes a facet as soon as one vertex is inside, so facets on the border bring in vertices outside
// the region. It appends, hence `facets` must be empty before the call.
void GPURefiner::collectRegionFacets(RefinePolyhedron& mesh) {
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    auto h = f->halfedge();
    if (isInRegion(h->vertex()) || isInRegion(h->next()->vertex()) ||
        isInRegion(h->next()->next()->vertex()))
      facets.push_back(f);
  }
}

// Writes the index of every mesh vertex: its position in `vertices` when inside, -1 otherwise.
// Facets on the border can therefore have corners with index -1.
void GPURefiner::indexRegionVertices(RefinePolyhedron& mesh) {
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    if (!isInRegion(v)) {
      v->index = -1;
      continue;
    }
    v->index = int(vertices.size());
    EvolutionVertex e;
    e.vertex = v;
    e.step = 0;
    vertices.push_back(e);
  }
}

// Returns false when the region is too large for the budget or the GL limits. True also covers a
// region without facets, where views and vertices are not touched. The last test comes after
// subdivision, so false from there can leave a mesh whose edges are already split.
bool GPURefiner::prepareRegion(RefinePolyhedron& mesh, double subdivide, const KVT::Views& input,
                               const KVT::Pairs& inputPairs, const KVT::Tracks& cloud,
                               const KVT::Region& area, const RefineMeshAPI::Vector& shift,
                               int level, int radius) {
  region = area;
  offset = shift;
  collectRegionFacets(mesh);
  if (facets.empty()) return true;

  KVT::Views levelViews;
  for (const KVT::View& view : input) levelViews.insert(view.downsampled(level));
  // The radius counts level 0 pixels: 8 becomes a margin of 4 at level 1.
  const int margin = radius >> level;
  KVT::Tracks kept;
  if (cloud.empty()) {
    KVT::cropViewsToMesh(levelViews, facets.begin(), facets.end(), margin);
  } else {
    const RegionTriangles triangles(facets, mesh);
    KVT::Tracks completed(cloud.begin(), cloud.end());
    completed.estimateMissingNormals(input, float(radius));
    for (const KVT::Track& track : completed) {
      const double a = track.accuracy;
      const KVT::Vec3& x = track.position;
      const KVT::Vec3 n{track.normal[0], track.normal[1], track.normal[2]};
      // A point belongs to the region when the surface passes within its accuracy, measured along
      // the normal to both sides.
      const Kernel::Segment_3 segment({x[0] - a * n[0], x[1] - a * n[1], x[2] - a * n[2]},
                                      {x[0] + a * n[0], x[1] + a * n[1], x[2] + a * n[2]});
      if (triangles.meets(segment)) kept.push_back(track);
    }
    KVT::cropToVisiblePoints(levelViews, kept, margin);
  }

  pairs = inputPairs;
  // Pairs are first cut to the remaining views, then views without a pair go, and only then is the
  // points' visibility matched to the final set of views.
  pairs.keepPairsOfViews(levelViews);
  KVT::keepViewsOfPairs(levelViews, pairs);
  kept.restrictToViews(levelViews);
  views.clear();
  for (const KVT::View& view : levelViews) views.insert(KVT::GPUView(view));
  levelViews.clear();

  estimate = estimateViewBytes(views, gray, workWidth, workHeight) +
             std::uint64_t(facetImageOrder(views, pairs).images) * std::uint64_t(workWidth) *
                 std::uint64_t(workHeight) * 16;
  const int largest = std::min(maxRenderbufferSize, maxTextureSize);
  // This test runs before any GL work, so an oversized region is refused before pixel factors are
  // written or edges split.
  if (estimate > limit || workWidth > largest || workHeight > largest) return false;

  if (!kept.empty()) {
    // For each view, the positions in `kept` of the points it observed.
    std::vector<std::vector<size_t>> lists(views.size());
    for (size_t k = 0; k < kept.size(); ++k)
      for (int32_t id : kept[k].visibility) {
        const auto view = views.find(id);
        if (view != views.end()) lists[size_t(view - views.begin())].push_back(k);
      }
    std::cout << "Computing alpha channels... " << std::flush;
    // Lives only in this block: the tree refers to `facets` and to the mesh, and subdivision below
    // changes both.
    const RegionTriangles triangles(facets, mesh);
    // Each iteration writes to its own view and only reads the shared points and triangles.
    const long count = long(views.size());
#pragma omp parallel for schedule(dynamic)
    for (long i = 0; i < count; ++i)
      computeAlphaChannel(views[size_t(i)], lists[size_t(i)], kept, triangles, level, radius);
    std::cout << "OK" << std::endl;
  }

  std::cout << "Estimating accuracy and pixel factor... " << std::flush;
  // Must precede subdivision, whose length limit is in pixels and so depends on these factors.
  estimatePixelFactors();
  std::cout << "OK" << std::endl;

  if (subdivide > 0) {
    std::cout << "Subdividing long mesh edges... " << std::flush;
    // The limit is passed squared: 6 pixels become 36.
    subdivideLongEdges(mesh, {subdivide * subdivide, true});
    // Splitting edges creates new facets, so the list is collected afresh, and vertices are
    // indexed only afterwards to include the new ones.
    facets.clear();
    collectRegionFacets(mesh);
    std::cout << "OK" << std::endl;
  }
  indexRegionVertices(mesh);

  // Side of the smallest square with a cell per facet: 512 facets give 23, since 22 * 22 = 484 is
  // too few.
  integralSize = int(std::ceil(std::sqrt(double(facets.size()))));
  const std::uint64_t n = std::uint64_t(integralSize);
  estimate += n * n * 16 + std::uint64_t(facets.size()) * 36;
  return integralSize <= maxRenderbufferSize && estimate <= limit &&
         3 * std::uint64_t(facets.size()) <= std::uint64_t(maxTextureBufferSize);
}

// Finds the facets visible in each view by drawing their ids, then gives their corners the largest
// number of pixels per unit length over the views.
void GPURefiner::estimatePixelFactors() {
  glGenBuffers(1, &facetBuffer.name);
  fillFacetVertexBuffer(facets, facetBuffer, GL_DYNAMIC_DRAW);
  KVT::bindFramebuffer(framebuffer);
  GLuint renderbuffers[2] = {0, 0};
  glGenRenderbuffers(2, renderbuffers);
  // Within this loop `region` is a view and hides the member of that name, which isInRegion still
  // uses.
  for (KVT::GPUView& region : views) {
    const int w = region.imageWidth(), h = region.imageHeight();
    if (w == 0 || h == 0) continue;
    KVT::GPUView view = region;
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    view.createMatrixLists(0.9995f);
    glLoadIdentity();
    glCallList(view.projectionList);
    // The matrix loaded by the list stays current, so the list can go before the program reads the
    // matrix below.
    view.deleteMatrixLists();
    glEnable(GL_DEPTH_TEST);
    // Facets seen from behind are drawn too and hide what lies beyond them.
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, w, h);
    KVT::setRenderbufferStorage(renderbuffers[0], w, h, GL_R32I);
    KVT::setRenderbufferStorage(renderbuffers[1], w, h, GL_DEPTH_COMPONENT);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              renderbuffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              renderbuffers[1]);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    KVT::checkFramebufferStatus();
    glDepthFunc(GL_LESS);
    // glClear and glClearBufferiv obey the write masks, so both masks must be set before clearing.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
    glClear(GL_DEPTH_BUFFER_BIT);
    // Id 0 is a real facet, so -1 marks the background. An integer target needs glClearBufferiv
    // rather than glClearColor.
    const GLint none[4] = {-1, 0, 0, 0};
    glClearBufferiv(GL_COLOR, 0, none);
    facetSimpleProgram.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);
    facetSimpleProgram.use();
    facetBuffer.draw(GL_TRIANGLES, 0);
    facetSimpleProgram.unuse();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    KVT::Image<int> index(w, h);
    if (!KVT::readIntFramebuffer(index, GL_RED_INTEGER)) continue;

    const KVT::Affine_3& p = region.camera.projection;
    const double S = std::max(region.camera.fx, region.camera.fy);
    const KVT::Image<unsigned char>& alpha = region.maskImage;
    const bool masked = !alpha.empty() && alpha.width() == w && alpha.height() == h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = index(x, y);
        if (i < 0 || size_t(i) >= facets.size() || (masked && alpha(x, y) == 0)) continue;
        auto e = facets[size_t(i)]->halfedge();
        for (int c = 0; c < 3; ++c, e = e->next()) {
          const RefineVertex v = e->vertex();
          if (v->type != 0 || !isInRegion(v)) continue;
          const double d = p.applyRow(2, {v->point().x(), v->point().y(), v->point().z()});
          // At S = 300 and depth 3 this is 100 pixels per unit, which caps the accuracy at 0.01.
          // The depth is that of the corner, not of the pixel, and is raised to nearDepth for
          // corners of partly visible facets that lie closer or behind.
          const float pf = float(S / std::max(d, region.nearDepth));
          // The factor is updated first because the accuracy derives from it. Maximum and minimum
          // make repeated visits from many pixels harmless.
          v->pixelFactor = std::max(pf, v->pixelFactor);
          v->accuracy = std::min(v->accuracy, 1.0f / v->pixelFactor);
        }
      }
  }
  KVT::unbindFramebuffer();
  glDeleteRenderbuffers(2, renderbuffers);
  facetBuffer.release();
  facetBuffer.name = 0;
}

}  // namespace lvx::reconstruction
