/*
 * Draws the textured triangles through each view's camera into an offscreen framebuffer and pastes
 * the drawn pixels over that view's photo. Triangles are first grouped by texture map into GPU
 * buffers, and one program then serves every map and view. The alpha channel carries coverage from
 * the fragment shader to the paste loop: cleared to 0, written as 1 where a triangle lands. A
 * stored view is changed only after its pyramids are on disk, so a failure midway leaves it as it
 * was. GL objects belong to one local struct, whose destructor releases them on every return.
 */
#include "reconstruction/export/lod_view_synthesis.h"

#include <epoxy/gl.h>

#include <iostream>
#include <memory>

#include "core/framebuffer.h"
#include "core/glsl_program.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/image_pyramid.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/texture/texture_map_images.h"

namespace lvx::reconstruction {

namespace {

// The locations 0 and 1 must match the bindAttribute calls in the draw loop.
const char* const kTextureVertex = R"(#version 450 compatibility
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
uniform mat4 modelViewProj;
out vec2 texel;
void main() {
  gl_Position = modelViewProj * vec4(position, 1.0);
  texel = uv;
}
)";

// The constant alpha of 1 marks the pixel as covered; the paste loop reads it back as non-zero.
const char* const kTextureFragment = R"(#version 450 compatibility
in vec2 texel;
uniform sampler2D image;
layout(location = 0) out vec4 colour;
void main() { colour = vec4(texture(image, texel).rgb, 1.0); }
)";

// One texture map on the GPU: its triangles' corners, their texture coordinates, its image.
struct MapBatch {
  KVT::GLBuffer positions, uvs;
  GLuint texture = 0;
};

// Its destructor makes GL calls, so the context must still be current when synthesizeViews
// returns, early or not. It also turns off the culling and depth test that the view loop needs.
struct SynthesisResources {
  std::vector<MapBatch> maps;
  GLuint framebuffer = 0;
  GLuint renderbuffers[2] = {0, 0};
  KVT::GLSLProgram program;

  ~SynthesisResources() {
    for (MapBatch& map : maps) {
      for (KVT::GLBuffer* buffer : {&map.positions, &map.uvs})
        if (buffer->name != 0) {
          buffer->release();
          glDeleteBuffers(1, &buffer->name);
        }
      if (map.texture != 0) glDeleteTextures(1, &map.texture);
    }
    glDeleteRenderbuffers(2, renderbuffers);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    if (framebuffer != 0) {
      KVT::unbindFramebuffer();
      KVT::deleteFramebuffer(framebuffer);
    }
    program.release();
  }
};

}  // namespace

bool synthesizeViews(KVT::Views& views, const KVT::TextureTable& table,
                     const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& images,
                     const std::filesystem::path& folder) {
  SynthesisResources gl;
  {
    KVT::VertexShader vertex;
    KVT::FragmentShader fragment;
    if (!vertex.compile(kTextureVertex, "simpleTextureVShader") ||
        !fragment.compile(kTextureFragment, "simpleTextureFShader") ||
        !gl.program.combineShaders2(vertex, fragment, "simpleTextureProgram"))
      return false;
  }
  std::cout << "Synthesizing views of the textured polyhedron... " << std::flush;

  // Corners are stored unindexed, since the same vertex can have other texture coordinates in
  // another facet or map. One facet adds 9 floats to positions and 6 to uvs, so size / 3 and size
  // / 2 both give the corner count.
  std::vector<std::vector<float>> positions(images.size()), uvs(images.size());
  for (const KVT::FacetTexture& record : table.facetTextures) {
    // A facet without a usable map is left out of colour and depth alike: the photo, or a drawn
    // facet behind it, shows there.
    if (record.texture < 0 || std::size_t(record.texture) >= images.size()) continue;
    const auto corners = KVT::facetCorners(record.facet);
    bool valid = true;
    // All three indices are checked before anything is appended; a triangle left half written
    // would shift the corners of all those after it.
    for (std::uint32_t uv : record.uvs) valid = valid && uv < table.uvs.size();
    if (!valid) continue;
    for (int k = 0; k < 3; ++k) {
      for (int axis = 0; axis < 3; ++axis)
        positions[record.texture].push_back(float(corners[k]->point()[axis]));
      const auto& uv = table.uvs[record.uvs[k]];
      uvs[record.texture].push_back(uv[0]);
      // The table's v runs opposite to the one sampled, so 0.1 is stored as 0.9.
      uvs[record.texture].push_back(1 - uv[1]);
    }
  }
  gl.maps.resize(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    MapBatch& map = gl.maps[i];
    glGenBuffers(1, &map.positions.name);
    glGenBuffers(1, &map.uvs.name);
    // A map that no facet uses gets no data, and the draw loop passes over it by its zero count.
    if (!positions[i].empty() &&
        (!map.positions.setData(positions[i].data(), std::uint32_t(positions[i].size() / 3), 3,
                                GL_STATIC_DRAW) ||
         !map.uvs.setData(uvs[i].data(), std::uint32_t(uvs[i].size() / 2), 2, GL_STATIC_DRAW)))
      return false;
    const KVT::TextureImage& image = images[i];
    // Copied pixel by pixel because image copies share their buffer: filtering a plain copy would
    // sharpen the caller's image too.
    KVT::TextureImage sharpened(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) sharpened(x, y) = image(x, y);
    KVT::filter3x3(sharpened, KVT::kSharpeningKernel);
    glGenTextures(1, &map.texture);
    // Rows of 3-byte pixels are not padded. With GL's default alignment of 4, a row 5 pixels wide
    // would be read as 16 bytes instead of 15 and the image would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!KVT::createImageTexture(map.texture, sharpened, GL_RGB, GL_RGB8)) return false;
    // The minifying filter below samples mipmaps, so the texture is incomplete without these
    // levels.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  }

  KVT::createFramebuffer(gl.framebuffer);
  KVT::bindFramebuffer(gl.framebuffer);
  glEnable(GL_CULL_FACE);
  // A facet facing the camera comes out clockwise in the window, because image y grows downwards
  // and is kept as window y. GL counts clockwise as back, hence front faces are the ones dropped.
  glCullFace(GL_FRONT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glGenRenderbuffers(2, gl.renderbuffers);
  for (KVT::View& stored : views) {
    KVT::GPUView view(stored);
    if (view.imageRectangle.isEmpty()) {
      std::cerr << "Error: view " << view.id << " has no pixel to render" << std::endl;
      return false;
    }
    KVT::Image<KVT::RGB<unsigned char>> photo;
    if (!KVT::ensureImage(view) || !KVT::readColorImage(view, photo, KVT::imagePath(view)))
      return false;
    // The mask as the view uses it, in the window and at the level of the image written below.
    std::filesystem::path maskPyramid;
    // When the mask cannot be read, maskPyramid stays empty, and that empty name is what the view
    // receives at the end.
    if (!view.maskName.empty()) {
      KVT::Image<unsigned char> mask;
      if (KVT::ensureMask(view) && KVT::readGreyImage(view, mask, KVT::maskPath(view))) {
        maskPyramid = std::filesystem::absolute(
            folder / ("tmp_" + std::to_string(view.id) + "_mask.png_pyramid"));
        if (!KVT::writeImagePyramid(mask, maskPyramid, 100)) return false;
      } else {
        std::cerr << "Warning: the mask of view " << view.id << " cannot be read ("
                  << KVT::maskPath(view).string() << "); the view is used unmasked" << std::endl;
      }
    }
    const int w = view.imageWidth(), h = view.imageHeight();
    // The same two renderbuffers are resized for each view. Colour needs an alpha channel: read
    // from a format without one, alpha would be 1 everywhere and the whole photo would be
    // replaced.
    if (!KVT::setRenderbufferStorage(gl.renderbuffers[0], w, h, GL_RGBA8) ||
        !KVT::setRenderbufferStorage(gl.renderbuffers[1], w, h, GL_DEPTH_COMPONENT32F))
      return false;
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              gl.renderbuffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              gl.renderbuffers[1]);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    if (!KVT::checkFramebufferStatus()) return false;
    // The list loads the camera onto the projection stack, from which setCurrentMatrix takes the
    // shader's matrix, so the list can be deleted once called. The modelview matrix is not used.
    view.createMatrixLists(0.9995f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glCallList(view.projectionList);
    view.deleteMatrixLists();
    glViewport(0, 0, w, h);
    // Alpha 0 means not covered, so black texels of the mesh are still told apart from the
    // background.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.program.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);
    for (const MapBatch& map : gl.maps) {
      if (map.positions.count == 0) continue;
      gl.program.setTexture("image", map.texture, 0);
      map.positions.bindAttribute(0);
      map.uvs.bindAttribute(1);
      gl.program.use();
      glDrawArrays(GL_TRIANGLES, 0, GLsizei(map.positions.count));
      gl.program.unuse();
    }
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glFinish();

    KVT::Image<KVT::RGB<unsigned char>> rendered(w, h);
    KVT::Image<unsigned char> alpha(w, h);
    if (!KVT::readRGBFramebuffer(rendered, GL_RGB) || !KVT::readByteFramebuffer(alpha, GL_ALPHA))
      return false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (alpha(x, y) != 0) photo(x, y) = rendered(x, y);
    const std::filesystem::path pyramid =
        std::filesystem::absolute(folder / ("tmp_" + std::to_string(view.id) + ".jpg_pyramid"));
    if (!KVT::writeImagePyramid(photo, pyramid, 100)) return false;
    // The pyramid's finest level is the view's image as it was cropped.
    stored.imageName = pyramid;
    stored.maskName = maskPyramid;
    stored.imageRectangle = KVT::Box2i(0, 0, w - 1, h - 1);
    stored.level = 0;
  }
  std::cout << "OK" << std::endl;
  return true;
}

}  // namespace lvx::reconstruction
