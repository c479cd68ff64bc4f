/*
 * Draws textured meshes off-screen as a view sees them and returns the picture with an alpha
 * channel. Both public functions hand renderPicture a callable; it prepares the program,
 * framebuffer and matrix, lets the callable draw through drawTile, then reads the pixels back. The
 * tiles of one picture share a depth buffer, so the nearer surface shows whichever tile is drawn
 * first. The calls need a current GL context.
 */
#include "reconstruction/texture/model_rendering.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <iostream>

#include "core/framebuffer.h"
#include "core/glsl_program.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/texture/textured_polyhedron_file.h"

namespace KVT {

namespace {

// Locations 0 and 1 match the bindAttribute calls in drawTile. The flip turns a v counted from the
// bottom of a map into one counted from its first uploaded row: 0.9 becomes 0.1.
const char* const kVertex = R"(#version 450 compatibility
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
uniform mat4 modelViewProj;
out vec2 lookup;
void main() { gl_Position = modelViewProj * vec4(position, 1.0); lookup = vec2(uv.x, 1.0 - uv.y); }
)";
// Textured pixels are opaque. A plain colour of all zeros still writes depth, so it leaves a
// transparent pixel that hides what lies behind it.
const char* const kFragment = R"(#version 450 compatibility
uniform sampler2D map;
uniform int textured;
uniform vec4 plain;
in vec2 lookup;
layout(location = 0) out vec4 colour;
void main() { colour = textured != 0 ? vec4(texture(map, lookup).rgb, 1.0) : plain; }
)";

// The GL objects of the picture, released on every way out.
struct Resources {
  GLSLProgram program;
  GLuint framebuffer = 0;
  GLuint renderbuffers[2] = {0, 0};
  ~Resources() {
    // renderPicture can return before these exist, hence the tests for 0. Both renderbuffers are
    // made in one call, so the first speaks for the pair.
    if (renderbuffers[0] != 0) glDeleteRenderbuffers(2, renderbuffers);
    if (framebuffer != 0) {
      unbindFramebuffer();
      deleteFramebuffer(framebuffer);
    }
    program.release();
  }
};

// Draws one tile: the textured facets of each map, then the others.
bool drawTile(GLSLProgram& program, const std::vector<TileFacet>& facets,
              const TexturedPolyhedron& table, const std::vector<Image<RGB<unsigned char>>>& images,
              UntexturedFacets untextured) {
  // Group 0 takes the facets without a texture and group i + 1 those of map i. Corners are not
  // shared, as one vertex may have different texture coordinates in each facet: a facet adds 9
  // position and 6 texture floats.
  std::vector<std::vector<float>> positions(images.size() + 1), uvs(images.size() + 1);
  std::vector<const void*> textured;
  const auto add = [&](std::size_t group, TileFacet facet,
                       const std::array<std::uint32_t, 3>* corners) {
    const auto vertices = facetCorners(facet);
    for (std::size_t c = 0; c < 3; ++c) {
      const auto& p = vertices[c]->point();
      positions[group].insert(positions[group].end(), {float(p.x()), float(p.y()), float(p.z())});
      const std::array<float, 2> uv =
          corners ? table.uvs[(*corners)[c]] : std::array<float, 2>{0, 0};
      uvs[group].insert(uvs[group].end(), {uv[0], uv[1]});
    }
  };
  for (const FacetTexture& record : table.facetTextures) {
    // A record with an unknown map or a texture coordinate index out of range is passed over; its
    // facet is missing from the textured list and so is drawn plain below.
    if (record.texture < 0 || std::size_t(record.texture) >= images.size()) continue;
    bool valid = true;
    for (std::uint32_t uv : record.uvs) valid = valid && uv < table.uvs.size();
    if (!valid) continue;
    add(std::size_t(record.texture) + 1, record.facet, &record.uvs);
    textured.push_back(&*record.facet);
  }
  // Sorted for the binary search. Facets are matched by address, so the records must refer to the
  // same mesh objects as the facets, not to a copy.
  std::sort(textured.begin(), textured.end());
  for (const TileFacet& f : facets)
    if (!std::binary_search(textured.begin(), textured.end(), &*f)) add(0, f, nullptr);
  for (std::size_t group = 0; group < positions.size(); ++group) {
    if (positions[group].empty()) continue;
    GLuint texture = 0;
    if (group > 0) {
      glGenTextures(1, &texture);
      // Rows are packed without padding: a map 5 pixels wide has rows of 15 bytes, where the
      // default alignment of 4 would expect 16.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      if (!createImageTexture(texture, images[group - 1], GL_RGB, GL_RGB8)) {
        glDeleteTextures(1, &texture);
        return false;
      }
      // No mipmaps are made here, and the default minifying filter would need them for the texture
      // to be complete.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    GLBuffer p, t;
    glGenBuffers(1, &p.name);
    glGenBuffers(1, &t.name);
    const bool set =
        p.setData(positions[group].data(), uint32_t(positions[group].size() / 3), 3,
                  GL_STATIC_DRAW) &&
        t.setData(uvs[group].data(), uint32_t(uvs[group].size() / 2), 2, GL_STATIC_DRAW);
    // When a buffer cannot be filled, only the drawing is skipped; the releases below still run
    // before the function returns false.
    if (set) {
      p.bindAttribute(0);
      t.bindAttribute(1);
      // Setting a uniform leaves the program unbound.
      program.setUniformInt("textured", group > 0 ? 1 : 0);
      if (untextured == UntexturedFacets::kGrey)
        program.setUniformf_4("plain", 0.5f, 0.5f, 0.5f, 1.0f);
      else
        program.setUniformf_4("plain", 0.0f, 0.0f, 0.0f, 0.0f);
      if (group > 0) program.setTexture("map", texture, 0);
      program.use();
      glDrawArrays(GL_TRIANGLES, 0, GLsizei(positions[group].size() / 3));
      program.unuse();
      glDisableVertexAttribArray(0);
      glDisableVertexAttribArray(1);
    }
    p.release();
    t.release();
    glDeleteBuffers(1, &p.name);
    glDeleteBuffers(1, &t.name);
    if (texture != 0) glDeleteTextures(1, &texture);
    if (!set) return false;
  }
  return true;
}

// Renders through the view what `draw` draws with the program; nothing when it fails.
template <class Draw>
std::optional<Image<RGBA<unsigned char>>> renderPicture(const View& source, const Draw& draw) {
  Resources gl;
  VertexShader vertex;
  FragmentShader fragment;
  if (!vertex.compile(kVertex, "modelVShader") || !fragment.compile(kFragment, "modelFShader") ||
      !gl.program.combineShaders2(vertex, fragment, "modelProgram"))
    return std::nullopt;
  GPUView view(source);
  const int w = view.imageWidth(), h = view.imageHeight();
  createFramebuffer(gl.framebuffer);
  bindFramebuffer(gl.framebuffer);
  glGenRenderbuffers(2, gl.renderbuffers);
  if (!setRenderbufferStorage(gl.renderbuffers[0], w, h, GL_RGBA8) ||
      !setRenderbufferStorage(gl.renderbuffers[1], w, h, GL_DEPTH_COMPONENT32F))
    return std::nullopt;
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                            gl.renderbuffers[0]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                            gl.renderbuffers[1]);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  if (!checkFramebufferStatus()) return std::nullopt;
  glViewport(0, 0, w, h);
  glDisable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  view.createMatrixLists(0.9995f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glCallList(view.projectionList);
  view.deleteMatrixLists();
  gl.program.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);

  if (!draw(gl.program)) return std::nullopt;
  glFinish();
  // Alpha comes from a second read of the same attachment: 0 where nothing was drawn or the plain
  // colour was transparent, 255 elsewhere.
  Image<RGB<unsigned char>> colour(w, h);
  Image<unsigned char> alpha(w, h);
  if (!readRGBFramebuffer(colour, GL_RGB) || !readByteFramebuffer(alpha, GL_ALPHA))
    return std::nullopt;
  checkGLError("model rendering");
  Image<RGBA<unsigned char>> picture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const RGB<unsigned char>& c = colour(x, y);
      picture(x, y) = {c.r, c.g, c.b, alpha(x, y)};
    }
  return picture;
}

}  // namespace

std::optional<Image<RGBA<unsigned char>>> renderTexturedMeshes(
    const View& view, const std::vector<std::filesystem::path>& meshes) {
  return renderPicture(view, [&](GLSLProgram& program) {
    for (const std::filesystem::path& file : meshes) {
      // These live for one pass of the loop, so a single mesh at a time is held in memory. The
      // first file that fails gives up the whole picture; an empty list yields a fully transparent
      // one.
      ExportMeshPolyhedron mesh;
      TextureTable table;
      std::vector<TextureImage> images;
      if (!loadExportMesh(file, false, mesh, table, images)) return false;
      std::vector<TileFacet> facets;
      for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) facets.push_back(f);
      if (!drawTile(program, facets, table, images, UntexturedFacets::kGrey)) return false;
    }
    return true;
  });
}

// A record's texture number is its index into the maps, so their order must be that of the table.
std::optional<Image<RGBA<unsigned char>>> renderTexturedMesh(
    const View& view, const std::vector<TileFacet>& facets, const TexturedPolyhedron& table,
    const std::vector<Image<RGB<unsigned char>>>& maps, UntexturedFacets untextured) {
  return renderPicture(view, [&](GLSLProgram& program) {
    return drawTile(program, facets, table, maps, untextured);
  });
}

}  // namespace KVT
