/*
 * Measures how well each photo shows each facet of a mesh. The facets go into one vertex buffer;
 * then, view by view, their indices are rendered into an integer image, and a scan over its pixels
 * gathers counts, sharpness and colour sums per facet, from which sampleFacetsInView makes the
 * samples. Steps that compare views, from the footprint gains to the normalization, need the
 * samples of all views and so run after the loop. The calling thread needs a current GL context.
 */
#include "reconstruction/texture/mesh_visibility.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <set>
#include <stdexcept>

#include "core/framebuffer.h"
#include "core/glsl_program.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/image_morphology.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/texture/color_law_estimation.h"
#include "reconstruction/texture/facet_geometry.h"

namespace KVT {
namespace {

// Each covered pixel gets the number of its triangle within the draw call: the facet index.
const char* const kFacetFragmentShader = R"(#version 450 compatibility
layout(location = 0) out int facet;
void main() { facet = gl_PrimitiveID; }
)";

// Both programs use the same vertex shader source, so that the index pass reaches the depths the
// depth pass stored. The destructor also runs after a failed build, and needs the GL context still
// current.
struct Programs {
  GLSLProgram simple, facet;
  ~Programs() {
    simple.release();
    facet.release();
  }
  bool build() {
    VertexShader depthVertex, indexVertex;
    FragmentShader fragment;
    return depthVertex.compile(kSimpleVertexShader, "simpleVShader") &&
           indexVertex.compile(kSimpleVertexShader, "simpleVShader") &&
           fragment.compile(kFacetFragmentShader, "facetFShader") &&
           simple.combineShaders1(depthVertex, "simpleProgram") &&
           facet.combineShaders2(indexVertex, fragment, "facetProgram");
  }
};

// Pixels near the visibility cloud's points: dilated by the radius, then eroded by 1.5 times it
// so that isolated points vanish and covered areas lose about half a radius of border.
Image<unsigned char> supportMask(const View& view, const std::vector<std::size_t>& list,
                                 const Tracks& points, int radius) {
  const int w = view.imageWidth(), h = view.imageHeight();
  Image<unsigned char> mask(w, h);
  for (std::size_t index : list) {
    double d = 0;
    const auto p = projectPoint(view.camera.projection, points[index].position, &d);
    const double x = std::floor(p[0] + 0.5), y = std::floor(p[1] + 0.5);
    if (x >= 0 && x < w && y >= 0 && y < h && d >= view.nearDepth && d <= view.farDepth)
      mask(static_cast<int>(x), static_cast<int>(y)) = 255;
  }
  dilate(mask, radius);
  // In whole pixels, a radius of 8 grows the mask by 8 and shrinks it by 12, so a dense area ends
  // 4 pixels inside its outermost points. A radius of 1 shrinks by 3 / 2 = 1 and takes nothing
  // off.
  erode(mask, 3 * radius / 2);
  return mask;
}

// (gx + gy)^2 of the second differences of the grey image, smoothed with a Gaussian of sigma 2.
Image<float> sharpnessImage(const Image<unsigned char>& grey) {
  const int w = grey.width(), h = grey.height();
  Image<float> out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // An even ramp gives 0: 10, 20, 30 yields |40 - 40|, while 10, 20, 10 yields |20 - 40| = 20.
      // Where a neighbour is missing at the image's edge, that direction counts as 0.
      const float c = 2.0f * grey(x, y);
      const float gx =
          x > 0 && x < w - 1 ? std::fabs(float(grey(x - 1, y)) + grey(x + 1, y) - c) : 0;
      const float gy =
          y > 0 && y < h - 1 ? std::fabs(float(grey(x, y - 1)) + grey(x, y + 1) - c) : 0;
      out(x, y) = (gx + gy) * (gx + gy);
    }
  out.dericheFilter(2.0f, 0, 0, true);
  out.dericheFilter(2.0f, 0, 1, true);
  return out;
}

// Renders the facet index of every pixel of the view's window, -1 where none shows.
bool renderFacetIndices(GPUView& view, Programs& programs, const GLBuffer& triangles,
                        Image<int>& indices) {
  const int w = view.imageWidth(), h = view.imageHeight();
  if (!view.createMatrixLists(0.9995f)) return false;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glCallList(view.projectionList);
  view.deleteMatrixLists();
  glViewport(0, 0, w, h);

  GLuint buffers[2] = {0, 0};
  glGenRenderbuffers(2, buffers);
  setRenderbufferStorage(buffers[0], w, h, GL_DEPTH_COMPONENT);
  setRenderbufferStorage(buffers[1], w, h, GL_R32I);

  // First pass: depth alone, without a colour attachment. Culling is off so that surfaces seen
  // from behind also enter the depth buffer and hide the facets beyond them.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[0]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  checkFramebufferStatus();
  glDisable(GL_CULL_FACE);
  // Has to precede the clear, since glClear obeys the depth mask and the index pass of the
  // preceding view left it off.
  glDepthMask(GL_TRUE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glClear(GL_DEPTH_BUFFER_BIT);
  programs.simple.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);
  programs.simple.use();
  triangles.draw(GL_TRIANGLES, 0);
  programs.simple.unuse();

  // Only the nearest surface passes the depth test; triangles facing away are culled.
  glEnable(GL_CULL_FACE);
  // Second pass: the stored depths stay untouched, and GL_LEQUAL, set by the caller, accepts a
  // fragment at exactly the stored depth; with GL_LESS no facet would show.
  glDepthMask(GL_FALSE);
  glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[1]);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  checkFramebufferStatus();
  programs.facet.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);
  programs.facet.use();
  // The attachment holds integers, for which glClear has no defined result. The -1 marks a pixel
  // without a facet; 0 would be taken for the first facet.
  const GLint none[4] = {-1, 0, 0, 0};
  glClearBufferiv(GL_COLOR, 0, none);
  triangles.draw(GL_TRIANGLES, 0);

  indices = Image<int>(w, h);
  const bool read = readIntFramebuffer(indices, GL_RED_INTEGER);
  programs.facet.unuse();
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
  glDeleteRenderbuffers(2, buffers);
  return read;
}

}  // namespace

void MeshVisibilityOptions::check() const {
  if (supportRadius < 0) throw std::invalid_argument("the support radius must not be negative");
  if (borderMargin < 0) throw std::invalid_argument("the border margin must not be negative");
}

bool computeMeshVisibility(const Views& views, const std::vector<TileFacet>& facets,
                           const Tracks& points, const MeshVisibilityOptions& options,
                           FacetViewSamples& samples) {
  options.check();
  const int n = static_cast<int>(facets.size());
  samples.samples.assign(facets.size(), {});
  if (views.empty() || facets.empty()) return true;
  std::cout << "Computing mesh visibility... " << std::flush;

  const FacetTriangles triangles = facetTriangles(facets);
  GLBuffer buffer;
  GLuint framebuffer = 0;
  Programs programs;
  // Called on every return once the buffer object exists. It restores the depth and colour masks
  // that renderFacetIndices leaves restricted; the framebuffer is still 0 if filling the vertex
  // buffer failed.
  auto cleanUp = [&] {
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    buffer.release();
    unbindFramebuffer();
    if (framebuffer) deleteFramebuffer(framebuffer);
  };
  if (!fillFacetVertexBuffer(buffer, triangles)) {
    cleanUp();
    return false;
  }
  createFramebuffer(framebuffer);
  bindFramebuffer(framebuffer);
  if (!programs.build()) {
    cleanUp();
    return false;
  }
  glMatrixMode(GL_PROJECTION);
  // With GL's default winding this drops triangles that are counter-clockwise in the window, so
  // the facets to keep must come out clockwise there. Reversing the corner order would make the
  // index pass show the far sides.
  glCullFace(GL_FRONT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_DITHER);

  const bool cloud = !points.empty();
  // Turns the points' lists of view ids into a list of point indices per view. An id that is not
  // among the views has a negative position and is skipped.
  std::vector<std::vector<std::size_t>> pointsOfView(views.size());
  if (cloud)
    for (std::size_t p = 0; p < points.size(); ++p)
      for (int32_t id : points[p].visibility) {
        const int64_t position = views.positionOf(id);
        if (position >= 0) pointsOfView[static_cast<std::size_t>(position)].push_back(p);
      }

  // Allocated once and cleared for every view. Entry f belongs to facets[f], which relies on the
  // buffer holding one triangle per facet in the same order.
  std::vector<int> seen(facets.size()), supported(facets.size());
  std::vector<float> sharpnessSums(facets.size());
  std::vector<std::array<float, 3>> footprintSums(facets.size());
  for (std::size_t v = 0; v < views.size(); ++v) {
    GPUView view(views[v]);
    if (view.imageRectangle.isEmpty()) continue;
    const int w = view.imageWidth(), h = view.imageHeight();
    Image<unsigned char> support;
    if (cloud) support = supportMask(view, pointsOfView[v], points, options.supportRadius);
    Image<int> indices;
    if (!renderFacetIndices(view, programs, buffer, indices)) {
      cleanUp();
      return false;
    }

    std::fill(seen.begin(), seen.end(), 0);
    std::fill(supported.begin(), supported.end(), 0);
    Image<float> sharpness;
    if (!options.ignoreSharpness) {
      std::fill(sharpnessSums.begin(), sharpnessSums.end(), 0.0f);
      if (!loadGreyImage(view)) {
        std::cerr << "Error: cannot read the image of view " << view.id << ": "
                  << imagePath(view).string() << std::endl;
        cleanUp();
        return false;
      }
      sharpness = sharpnessImage(view.greyImage);
      releaseGreyImage(view);
    }

    std::set<int> excluded;
    // The scan reads the mask at window coordinates, so a mask of another size is treated like an
    // unreadable one: releasing it leaves maskImage empty.
    if (!view.maskName.empty() &&
        (!loadMask(view) || view.maskImage.width() != w || view.maskImage.height() != h)) {
      std::cerr << "Warning: the mask of view " << view.id << " cannot be read ("
                << maskPath(view).string() << "); the view is used unmasked" << std::endl;
      releaseMask(view);
    }
    // The quarter-resolution colours serve the colour correction and, always, the footprint
    // colours that tell a view seeing the facet through something the mesh lacks.
    View colourView = view.downsampled(2);
    // A window that is empty after the downsampling is no error: no colours are loaded and the
    // footprints are left out of the sampling.
    if (!colourView.imageRectangle.isEmpty() && !loadColorImage(colourView)) {
      std::cerr << "Error: cannot read the image of view " << view.id << ": "
                << imagePath(colourView).string() << std::endl;
      cleanUp();
      return false;
    }
    const auto& colours = colourView.colorImage;
    const bool footprints = !colours.empty();
    std::fill(footprintSums.begin(), footprintSums.end(), std::array<float, 3>{0, 0, 0});
    // The colour pixel holding a pixel of the view's window, limited to the colour image.
    auto coarse = [](int p, int origin, int coarseOrigin, int size) {
      // Goes through full-image coordinates, as each window has its own origin. With origin 101, p
      // 7 and coarse origin 25, 108 >> 2 = 27 gives column 2.
      return std::clamp(((origin + p) >> 2) - coarseOrigin, 0, size - 1);
    };

    const bool masked = !view.maskImage.empty();
    const int m = options.borderMargin;
    for (int y = m; y < h - m; ++y)
      for (int x = m; x < w - m; ++x) {
        const int k = indices(x, y);
        if (k < 0 || k >= n || excluded.count(k)) continue;
        const auto f = static_cast<std::size_t>(k);
        // Only pixels inside the margin are tested, so a masked pixel in the border strip rules
        // nothing out. The counts zeroed here come from pixels scanned earlier; the excluded set
        // keeps later ones from adding more.
        if (masked && view.maskImage(x, y) == 0) {
          // One masked pixel rules the facet out for this view.
          excluded.insert(k);
          seen[f] = supported[f] = 0;
          footprintSums[f] = {0, 0, 0};
          continue;
        }
        ++seen[f];
        if (!cloud || support(x, y) != 0) {
          ++supported[f];
          if (!options.ignoreSharpness) sharpnessSums[f] += sharpness(x, y);
        }
        if (footprints) {
          const RGB<unsigned char> p = colours(
              coarse(x, view.imageRectangle.xmin, colourView.imageRectangle.xmin, colours.width()),
              coarse(y, view.imageRectangle.ymin, colourView.imageRectangle.ymin,
                     colours.height()));
          auto& sum = footprintSums[f];
          sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
        }
      }

    // Holds pointers to this iteration's locals, so it must not outlive the view. Optional inputs
    // are set only when they were computed.
    ViewSampling in;
    in.focal = std::max(view.camera.fx, view.camera.fy);
    in.centre = view.camera.center;
    in.view = &view;
    in.width = w;
    in.height = h;
    in.facetIndices = &indices;
    in.seenPixels = &seen;
    in.supportedPixels = &supported;
    if (!options.ignoreSharpness) {
      in.sharpnessSums = &sharpnessSums;
      in.sharpness = &sharpness;
    }
    in.excluded = &excluded;
    if (cloud) in.supportMask = &support;
    if (options.colorCorrection) in.colourView = &colourView;
    if (footprints) {
      in.footprintView = &colourView;
      in.footprintSums = &footprintSums;
    }
    in.fixedDirection = options.fixedDirection;
    in.triangles = &triangles;
#pragma omp parallel for schedule(static)
    // The loop is split by facet and is only correct while the call for f writes nothing but facet
    // f's samples.
    for (int f = 0; f < n; ++f) sampleFacetsInView(f, in, view.id, samples);
    releaseMask(view);
  }
  cleanUp();
  // A view that sees a facet through something the mesh lacks (foliage, a passer-by) passes the
  // depth test; only its colour, which the other views contradict, tells it. Its sample goes
  // before the colours are equalized and the weights scaled to the strongest view.
  const std::map<int32_t, ColorLaw> gains = estimateFootprintGains(views, samples);
#pragma omp parallel for schedule(static)
  for (int f = 0; f < n; ++f) dropOccludedSamples(f, gains, samples);
  if (options.colorCorrection)
    estimateColorEqualization(samples, views, options.estimator, options.given);
#pragma omp parallel for schedule(static)
  // Has to come last: dropping a sample afterwards could take away the strongest one and leave the
  // facet with no weight of 1.
  for (int f = 0; f < n; ++f)
    normalizeFacetSamples(f, options.colorCorrection, options.ignoreSharpness, samples);
  std::cout << "OK" << std::endl;
  return true;
}

}  // namespace KVT
