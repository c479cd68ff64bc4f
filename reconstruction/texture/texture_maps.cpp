/*
 * Renders the texture maps of a textured mesh on the GPU. Each map is a framebuffer attachment;
 * view by view, the facets assigned to that view are drawn at their map positions with colours
 * taken from its photo and scaled by per-corner gains. Alpha records which texels were drawn. The
 * maps are then read back, and the empty texels are filled on the CPU by dilation and by block
 * means. An OpenGL context must be current throughout.
 */
#include "reconstruction/texture/texture_maps.h"

#include <iostream>

#include "core/framebuffer.h"
#include "core/glsl_program.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/texture/texture_map_images.h"

namespace KVT {
namespace {

// Corners placed by their texture coordinates; the photo looked up through the view's texture
// projection, divided per fragment so that the mapping stays projective across the triangle.
const char* const kDrawAtlasVertexShader = R"(#version 450 compatibility
layout(location = 0) in vec2 mapPosition;
layout(location = 1) in vec3 worldPosition;
layout(location = 2) in vec3 gains;
uniform mat4 texMatrix;
out vec4 lookup;
out vec3 colourGains;
void main() {
  gl_Position = vec4(mapPosition, 0.0, 1.0);
  lookup = texMatrix * vec4(worldPosition, 1.0);
  colourGains = gains;
}
)";

// Alpha 1 marks the texel as drawn. The maps are cleared to alpha 0, so the alpha channel read
// back later serves as the coverage mask.
const char* const kDrawAtlasFragmentShader = R"(#version 450 compatibility
uniform sampler2D image;
in vec4 lookup;
in vec3 colourGains;
layout(location = 0) out vec4 colour;
void main() {
  vec3 c = texture(image, lookup.st / lookup.q).rgb;
  colour = vec4(c * colourGains, 1.0);
}
)";

// Parallel arrays with 2, 3 and 3 floats per triangle corner; they must grow together because one
// vertex index addresses all three.
struct CornerData {
  std::vector<float> positions, world, gains;
};

}  // namespace

// Any format other than GL_RGB is sized as one byte per texel, so only single-channel formats may
// be passed besides it. Values are clamped to [0, 1] in the conversion to bytes, so a colour
// raised above 1 by its gains becomes 255.
void readTexture(std::vector<unsigned char>& bytes, GLuint texture, int width, int height,
                 GLenum format) {
  const std::size_t channels = format == GL_RGB ? 3 : 1;
  bytes.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels, 0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows must be packed without padding to fit the buffer: with the default alignment of 4, an RGB
  // row of 5 texels takes 16 bytes instead of 15.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, bytes.data());
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR)
    std::cerr << "Failed to transfer OpenGL texture back: error " << glErrorCodeText(error)
              << std::endl;
}

// `sourceViews` maps a facet index to a position in `views`, whereas `colourCorrections` is looked
// up by the view's id; the two must not be mixed. No views or no maps count as success with an
// empty list. On false the list is empty too, since images are stored only after all drawing is
// done.
bool createTextureMaps(const Views& views, const std::vector<int>& sourceViews,
                       const TexturedPolyhedron& textured, int gutterRadius,
                       const IndexedVector<ViewSeamCorrection>& colourCorrections,
                       std::vector<Image<RGB<unsigned char>>>& images) {
  images.clear();
  if (views.empty() || textured.textureMaps.empty()) return true;
  std::cout << "Creating texture maps... " << std::flush;
  const std::size_t m = textured.textureMaps.size();

  GLuint framebuffer = 0;
  createFramebuffer(framebuffer);
  bindFramebuffer(framebuffer);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  std::vector<GLuint> maps(m, 0);
  glGenTextures(static_cast<GLsizei>(m), maps.data());
  glClearColor(0, 0, 0, 0);
  for (std::size_t i = 0; i < m; ++i) {
    allocateFloatTexture(maps[i], textured.textureMaps[i][0], textured.textureMaps[i][1], GL_RGBA,
                         GL_RGBA);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, maps[i], 0);
    checkFramebufferStatus();
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Needed on each exit after this point: it frees the maps and the framebuffer and turns depth
  // testing and depth writes, disabled for the drawing, back on.
  auto cleanUp = [&] {
    glDeleteTextures(static_cast<GLsizei>(m), maps.data());
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    unbindFramebuffer();
    deleteFramebuffer(framebuffer);
  };

  GLSLProgram program;
  {
    VertexShader vertex;
    FragmentShader fragment;
    if (!vertex.compile(kDrawAtlasVertexShader, "drawAtlasVShader_2") ||
        !fragment.compile(kDrawAtlasFragmentShader, "drawAtlasFShader_2") ||
        !program.combineShaders2(vertex, fragment, "drawAtlasProgram")) {
      cleanUp();
      return false;
    }
  }
  // Facets lie flat in the map and may have either winding, so neither facing nor depth may reject
  // them. Where facets overlap, the last one drawn wins.
  glDisable(GL_CULL_FACE);
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_FALSE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();

  // Position of the view that colours the facet, or -1 when the facet index lies outside the list.
  // As -1 equals no loop index j, such a facet is not drawn.
  auto sourceOf = [&](const FacetTexture& record) {
    const int index = record.facet->index;
    return index >= 0 && static_cast<std::size_t>(index) < sourceViews.size()
               ? sourceViews[static_cast<std::size_t>(index)]
               : -1;
  };
  for (std::size_t j = 0; j < views.size(); ++j) {
    GPUView view(views[j]);
    if (view.imageRectangle.isEmpty()) continue;
    // Checked before loading, so that photos no facet uses are not read at all.
    bool used = false;
    for (const FacetTexture& record : textured.facetTextures)
      used |= record.texture >= 0 && sourceOf(record) == static_cast<int>(j);
    if (!used) continue;
    // A photo that cannot be read would leave its facets black yet marked as covered.
    if (!loadColorImage(view)) {
      std::cerr << "Error: cannot read the image of view " << view.id << ": "
                << imagePath(view).string() << std::endl;
      program.release();
      cleanUp();
      return false;
    }
    view.createTexture(0);
    releaseColorImage(view);
    glBindTexture(GL_TEXTURE_2D, view.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    program.setTexture("image", view.texture, 0);
    view.createMatrixLists(0.9995f);
    // The display list leaves the view's projection in the fixed-function texture matrix, from
    // which setCurrentMatrix passes it to the shader. The list must therefore run before it is
    // deleted and before the uniform is set.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glCallList(view.textureProjectionList);
    view.deleteMatrixLists();
    program.setCurrentMatrix("texMatrix", GL_TEXTURE_MATRIX);
    program.use();
    const auto corrections = colourCorrections.find(view.id);
    const ViewSeamCorrection* gains =
        corrections == colourCorrections.end() ? nullptr : &*corrections;

    for (std::size_t k = 0; k < m; ++k) {
      CornerData data;
      for (const FacetTexture& record : textured.facetTextures) {
        if (record.texture != static_cast<int32_t>(k) || sourceOf(record) != static_cast<int>(j))
          continue;
        const auto corners = facetCorners(record.facet);
        for (int c = 0; c < 3; ++c) {
          const auto& uv = textured.uvs[record.uvs[static_cast<std::size_t>(c)]];
          // Turns map coordinates in [0, 1] into clip coordinates with v flipped: (0.25, 0.75)
          // becomes (-0.5, -0.5). Thus v = 1 lands on the row that is read back first, image row
          // 0.
          data.positions.insert(data.positions.end(), {2 * uv[0] - 1, 1 - 2 * uv[1]});
          const auto& v = corners[static_cast<std::size_t>(c)];
          const auto& p = v->point();
          data.world.insert(data.world.end(), {static_cast<float>(p.x()), static_cast<float>(p.y()),
                                               static_cast<float>(p.z())});
          // A corner keeps the default law when the view has no corrections, the vertex has no
          // index or no entry exists for it. Gains are set per corner and interpolated across the
          // triangle.
          ColorLaw law;
          if (gains && v->index >= 0) {
            const auto it = gains->corrections.find(static_cast<uint32_t>(v->index));
            if (it != gains->corrections.end()) law = it->second;
          }
          for (double g : law.gains) data.gains.push_back(static_cast<float>(g));
        }
      }
      if (data.positions.empty()) continue;
      const uint32_t count = static_cast<uint32_t>(data.positions.size() / 2);
      GLBuffer buffers[3];
      glGenBuffers(1, &buffers[0].name);
      glGenBuffers(1, &buffers[1].name);
      glGenBuffers(1, &buffers[2].name);
      buffers[0].setData(data.positions.data(), count, 2, GL_STATIC_DRAW);
      buffers[1].setData(data.world.data(), count, 3, GL_STATIC_DRAW);
      buffers[2].setData(data.gains.data(), count, 3, GL_STATIC_DRAW);
      // The framebuffer holds one map at a time, so map k is attached again before drawing. The
      // viewport takes its size, as maps may differ, and is restored afterwards.
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, maps[k], 0);
      checkFramebufferStatus();
      GLint viewport[4];
      glGetIntegerv(GL_VIEWPORT, viewport);
      glViewport(0, 0, textured.textureMaps[k][0], textured.textureMaps[k][1]);
      // Buffer order must match the shader's attribute locations: 0 map position, 1 world
      // position, 2 gains.
      for (GLuint a = 0; a < 3; ++a) buffers[a].bindAttribute(a);
      // Points and lines cover the texels of facets thinner than a texel.
      for (GLenum mode : {GL_FILL, GL_POINT, GL_LINE}) {
        glPolygonMode(GL_FRONT_AND_BACK, mode);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(count));
      }
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      glFinish();
      for (GLuint a = 0; a < 3; ++a) {
        glDisableVertexAttribArray(a);
        buffers[a].release();
      }
      glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    // Deleting the photo here keeps just one view's texture on the GPU at a time.
    glDeleteTextures(1, &view.texture);
    program.unuse();
  }

  images.resize(m);
  std::vector<unsigned char> rgb, alpha;
  for (std::size_t i = 0; i < m; ++i) {
    const int w = textured.textureMaps[i][0], h = textured.textureMaps[i][1];
    readTexture(rgb, maps[i], w, h, GL_RGB);
    readTexture(alpha, maps[i], w, h, GL_ALPHA);
    Image<RGB<unsigned char>>& image = images[i];
    image = Image<RGB<unsigned char>>(w, h);
    Image<unsigned char> coverage(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Both buffers are row-major: in a map 4 texels wide, (1, 2) is texel 9, with its colour
        // at bytes 27 to 29 and its alpha at byte 9.
        const std::size_t t =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
        image(x, y) = {rgb[3 * t], rgb[3 * t + 1], rgb[3 * t + 2]};
        coverage(x, y) = alpha[t];
      }
    // Dilation goes first: it adds the gutter to the coverage, so the block fill leaves the gutter
    // alone and includes its colours in the means.
    dilateCoveredColors(image, coverage, gutterRadius);
    fillUncoveredBlocks(image, coverage, 8);
  }
  glDisable(GL_TEXTURE_2D);
  program.release();
  cleanUp();
  std::cout << "OK" << std::endl;
  return true;
}

}  // namespace KVT
