#pragma once

// Renders a textured tile through a view on the current GPU context, as a viewer would show it:
// every facet occludes, textured facets show their map (v = 1 is the map's top row); pixels
// without a textured facet stay transparent.

#include <string>
#include <vector>

#include "core/glsl_program.h"
#include "core/image.h"
#include "reconstruction/dense/gl_resources.h"
#include "reconstruction/dense/gpu_view.h"
#include "reconstruction/texture/facet_geometry.h"

namespace lvx::testing {

inline KVT::Image<KVT::RGBA<unsigned char>> renderTexturedTile(
    const KVT::View& source, const std::vector<KVT::TileFacet>& facets,
    const KVT::TexturedPolyhedron& textured,
    const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& maps) {
  static const char* const kVertex = R"(#version 450 compatibility
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
uniform mat4 modelViewProj;
out vec2 lookup;
void main() { gl_Position = modelViewProj * vec4(position, 1.0); lookup = vec2(uv.x, 1.0 - uv.y); }
)";
  static const char* const kFragment = R"(#version 450 compatibility
uniform sampler2D map;
uniform int textured;
in vec2 lookup;
layout(location = 0) out vec4 colour;
void main() { colour = textured != 0 ? vec4(texture(map, lookup).rgb, 1.0) : vec4(0.0); }
)";
  KVT::GPUView view(source);
  const int w = view.imageWidth(), h = view.imageHeight();
  KVT::Image<KVT::RGBA<unsigned char>> out(w, h);
  KVT::GLSLProgram program;
  KVT::VertexShader vs;
  KVT::FragmentShader fs;
  if (!vs.compile(kVertex, "renderVShader") || !fs.compile(kFragment, "renderFShader") ||
      !program.combineShaders2(vs, fs, "renderProgram"))
    return out;
  GLuint framebuffer = 0, buffers[2] = {0, 0};
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glGenRenderbuffers(2, buffers);
  KVT::setRenderbufferStorage(buffers[0], w, h, GL_DEPTH_COMPONENT24);
  KVT::setRenderbufferStorage(buffers[1], w, h, GL_RGBA8);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[0]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[1]);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glViewport(0, 0, w, h);
  glDisable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  view.createMatrixLists(0.9995f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glCallList(view.projectionList);
  view.deleteMatrixLists();
  program.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);
  program.use();

  std::vector<GLuint> textures(maps.size(), 0);
  if (!maps.empty()) glGenTextures(static_cast<GLsizei>(maps.size()), textures.data());
  for (std::size_t k = 0; k < maps.size(); ++k) {
    KVT::createImageTexture(textures[k], maps[k], GL_RGB, GL_RGB8);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // Group -1: the untextured facets, drawn for their depth only.
  for (int group = -1; group < static_cast<int>(maps.size()); ++group) {
    std::vector<float> positions, uvs;
    auto add = [&](KVT::TileFacet f, const std::array<std::uint32_t, 3>* corners) {
      const auto vertices = KVT::facetCorners(f);
      for (int c = 0; c < 3; ++c) {
        const auto& p = vertices[std::size_t(c)]->point();
        positions.insert(positions.end(), {float(p.x()), float(p.y()), float(p.z())});
        const auto uv =
            corners ? textured.uvs[(*corners)[std::size_t(c)]] : std::array<float, 2>{0, 0};
        uvs.insert(uvs.end(), {uv[0], uv[1]});
      }
    };
    if (group < 0) {
      std::vector<const void*> texturedFacets;
      for (const auto& r : textured.facetTextures)
        if (r.texture >= 0) texturedFacets.push_back(&*r.facet);
      std::sort(texturedFacets.begin(), texturedFacets.end());
      for (const auto& f : facets)
        if (!std::binary_search(texturedFacets.begin(), texturedFacets.end(), &*f)) add(f, nullptr);
    } else {
      for (const auto& r : textured.facetTextures)
        if (r.texture == group) add(r.facet, &r.uvs);
    }
    if (positions.empty()) continue;
    KVT::GLBuffer p, t;
    glGenBuffers(1, &p.name);
    glGenBuffers(1, &t.name);
    p.setData(positions.data(), uint32_t(positions.size() / 3), 3, GL_STATIC_DRAW);
    t.setData(uvs.data(), uint32_t(uvs.size() / 2), 2, GL_STATIC_DRAW);
    p.bindAttribute(0);
    t.bindAttribute(1);
    // Setting a uniform leaves the program unbound.
    program.setUniformInt("textured", group >= 0 ? 1 : 0);
    if (group >= 0) program.setTexture("map", textures[std::size_t(group)], 0);
    program.use();
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(positions.size() / 3));
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    p.release();
    t.release();
  }
  program.unuse();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  if (!maps.empty()) glDeleteTextures(static_cast<GLsizei>(maps.size()), textures.data());
  glDeleteRenderbuffers(2, buffers);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  program.release();
  return out;
}

// The PSNR of the rendering against the photo over the covered pixels that lie at least `margin`
// pixels from any uncovered one; the number of those pixels in `count`.
inline double coveredPsnr(const KVT::Image<KVT::RGBA<unsigned char>>& rendered,
                          const KVT::Image<KVT::RGB<unsigned char>>& photo, int margin,
                          long long* count = nullptr) {
  const int w = rendered.width(), h = rendered.height();
  double sum = 0;
  long long n = 0;
  for (int y = margin; y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x) {
      bool inside = true;
      for (int j = -margin; j <= margin && inside; ++j)
        for (int i = -margin; i <= margin && inside; ++i) inside = rendered(x + i, y + j).a != 0;
      if (!inside) continue;
      const auto r = rendered(x, y);
      const auto p = photo(x, y);
      const double d[3] = {double(r.r) - p.r, double(r.g) - p.g, double(r.b) - p.b};
      sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      n += 3;
    }
  if (count) *count = n / 3;
  if (n == 0) return 0;
  const double mse = sum / double(n);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace lvx::testing
