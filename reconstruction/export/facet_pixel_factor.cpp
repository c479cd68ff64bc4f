/*
 * Rasterises a flat list of triangle corners once per usable view and turns the pixels read back
 * into one float per facet. uploadFacetTriangles fills the vertex buffer that both passes draw,
 * and estimateFacetPixelFactor attaches two renderbuffers, resized for each view, to a single
 * framebuffer. The depth pass has to run first, because the facet pass tests against its depths
 * with depth writes off. Facet i is the i-th group of nine floats, and that number carries through
 * gl_PrimitiveID to the index in the result.
 */
#include "reconstruction/export/facet_pixel_factor.h"

#include <algorithm>

#include "core/framebuffer.h"
#include "core/glsl_program.h"
#include "reconstruction/core/gpu_view.h"

namespace lvx::reconstruction {

namespace {

// One vertex shader for the depth and facet passes: invariant, so both write the same depths.
const char* const kSimpleVertex = R"(#version 450 compatibility
layout(location = 0) in vec3 position;
uniform mat4 modelViewProj;
invariant gl_Position;
void main() { gl_Position = modelViewProj * vec4(position, 1.0); }
)";

// gl_PrimitiveID counts from 0 within a draw call. The whole buffer goes out in one call, so the
// number written is the facet's index in the corner list.
const char* const kFacetFragment = R"(#version 450 compatibility
layout(location = 0) out int facet;
void main() { facet = gl_PrimitiveID; }
)";

// Deletes what a pass created, on every path, and restores the state it changed.
struct PassResources {
  KVT::GLBuffer buffer;
  GLuint framebuffer = 0;
  GLuint renderbuffers[2] = {0, 0};
  KVT::GLSLProgram simple, facet;

  ~PassResources() {
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    if (buffer.name != 0) {
      buffer.release();
      glDeleteBuffers(1, &buffer.name);
    }
    // Names still 0 are ignored by GL, so an early return before the renderbuffers were generated
    // needs no check here.
    glDeleteRenderbuffers(2, renderbuffers);
    simple.release();
    facet.release();
    if (framebuffer != 0) {
      KVT::unbindFramebuffer();
      KVT::deleteFramebuffer(framebuffer);
    }
  }
};

bool fail(const char* what) {
  std::cerr << "Error: " << what << " of the facet pixel factor failed" << std::endl;
  return false;
}

}  // namespace

bool uploadFacetTriangles(const std::vector<float>& corners, KVT::GLBuffer& buffer, GLenum usage) {
  // An empty list leaves the buffer's storage alone; a count of 0 is all that changes.
  if (corners.empty()) {
    buffer.count = 0;
    return true;
  }
  return buffer.setData(corners.data(), std::uint32_t(corners.size() / 3), 3, usage);
}

// Draws the facets of every view twice, for depth and then for the number of the nearest facet
// per pixel (back faces culled), and keeps per facet the largest F / depth read from the depth
// buffer: with a = F / near and b = -(far - near) a / far, a + d b is F over the depth of window
// depth d.
std::optional<std::vector<float>> estimateFacetPixelFactor(const KVT::Views& views,
                                                           const std::vector<float>& corners) {
  std::cout << "Estimating facet pixel factor... " << std::flush;
  const std::size_t facets = corners.size() / 9;
  std::vector<float> factors(facets, 0.0f);
  // Leaves before any GL object exists, with a zero per facet and without the closing OK.
  if (views.empty() || facets == 0) return factors;

  PassResources gl;
  glGenBuffers(1, &gl.buffer.name);
  if (!uploadFacetTriangles(corners, gl.buffer, GL_STATIC_DRAW)) return std::nullopt;
  KVT::createFramebuffer(gl.framebuffer);
  KVT::bindFramebuffer(gl.framebuffer);
  {
    KVT::VertexShader vertex, vertexAgain;
    KVT::FragmentShader fragment;
    if (!vertex.compile(kSimpleVertex, "simpleVShader") ||
        !vertexAgain.compile(kSimpleVertex, "simpleVShader") ||
        !fragment.compile(kFacetFragment, "facetFShader") ||
        !gl.simple.combineShaders1(vertex, "simpleProgram") ||
        !gl.facet.combineShaders2(vertexAgain, fragment, "facetProgram"))
      return std::nullopt;
  }
  glMatrixMode(GL_PROJECTION);
  // With y down the image, a facet facing the view arrives clockwise in the window, which GL by
  // default calls a back face. Culling GL_FRONT therefore removes the facets turned away.
  glCullFace(GL_FRONT);
  glEnable(GL_DEPTH_TEST);
  // The second pass produces depths equal to the stored ones, so a strict GL_LESS would reject
  // every facet.
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_DITHER);
  glGenRenderbuffers(2, gl.renderbuffers);
  const GLuint depthBuffer = gl.renderbuffers[0], facetBuffer = gl.renderbuffers[1];

  for (const KVT::View& original : views) {
    // No pixel, or no depth range to draw in.
    if (original.imageRectangle.isEmpty() || !(original.nearDepth > 0) ||
        !(original.farDepth > original.nearDepth))
      continue;
    KVT::GPUView view(original);
    const int w = view.imageWidth(), h = view.imageHeight();
    view.createMatrixLists(1.0f);
    glLoadIdentity();
    glCallList(view.projectionList);
    view.deleteMatrixLists();
    glViewport(0, 0, w, h);
    if (!KVT::setRenderbufferStorage(depthBuffer, w, h, GL_DEPTH_COMPONENT32F) ||
        !KVT::setRenderbufferStorage(facetBuffer, w, h, GL_R32I))
      return std::nullopt;

    // From the second view on, the facet buffer is still attached from the view before; the depth
    // pass runs without a colour attachment.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    if (!KVT::checkFramebufferStatus()) {
      fail("the depth framebuffer");
      return std::nullopt;
    }
    // Facets turned away are drawn here too, so they hide what lies behind them although they get
    // no factor themselves.
    glDisable(GL_CULL_FACE);
    // The facet pass of the previous view left depth writes off, and glClear obeys the mask:
    // without this line the old depths would stay.
    glDepthMask(GL_TRUE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glClear(GL_DEPTH_BUFFER_BIT);
    gl.simple.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);
    gl.simple.use();
    gl.buffer.draw(GL_TRIANGLES, 0);
    gl.simple.unuse();

    glEnable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, facetBuffer);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    if (!KVT::checkFramebufferStatus()) {
      fail("the facet framebuffer");
      return std::nullopt;
    }
    gl.facet.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);
    gl.facet.use();
    // Facet 0 is a valid number, so background pixels need -1. An integer buffer is cleared with
    // glClearBufferiv, not with the float clear colour.
    const GLint none[4] = {-1, -1, -1, -1};
    glClearBufferiv(GL_COLOR, 0, none);
    gl.buffer.draw(GL_TRIANGLES, 0);
    gl.facet.unuse();

    KVT::Image<int> ids(w, h);
    KVT::Image<float> depths(w, h);
    if (!KVT::readIntFramebuffer(ids, GL_RED_INTEGER) ||
        !KVT::readFloatFramebuffer(depths, GL_DEPTH_COMPONENT))
      return std::nullopt;

    const double focal = std::max(view.camera.fx, view.camera.fy);
    const double a = focal / view.nearDepth;
    // For F = 64, near 2 and far 8, a is 32 and b is -24. A point at depth 4 has window depth 2/3,
    // which gives 32 - 16 = 16 = 64 / 4.
    const double b = -(view.farDepth - view.nearDepth) * a / view.farDepth;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = ids(x, y);
        // Skips the background and keeps the index inside factors.
        if (i < 0 || std::size_t(i) >= facets) continue;
        const float factor = float(a + double(depths(x, y)) * b);
        factors[i] = std::max(factors[i], factor);
      }
  }
  std::cout << "OK" << std::endl;
  return factors;
}

}  // namespace lvx::reconstruction
