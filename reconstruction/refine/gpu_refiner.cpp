/*
 * Turns a mesh and its posed photos into one derivative sum per facet, by GL passes followed by a
 * summation on the CPU. createRefineShaders builds what outlives a region, and loadViews then
 * makes the textures for the region's views. computeFacetDerivatives uploads the corners and runs
 * the passes: each view gets a depth map and a facet image, partner photos are re-projected into
 * each reference view, and their correlation is blended into one render target. That target and
 * the facet image are read back and added up per facet. releaseViews has to run before
 * clearRegion, which drops the texture names that releaseViews deletes.
 */
#include "reconstruction/refine/gpu_refiner.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "core/framebuffer.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/refine/refine_shaders.h"

namespace KVT {

// The texture stays bound on return, and loadViews relies on that to set its wrap, border and
// compare parameters. glGetError reports whatever flag is pending, so an error left by an earlier
// GL call also surfaces here.
bool uploadFloatTexture(GLuint texture, const float* data, int width, int height, GLenum format,
                        GLint internalFormat) {
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows of floats are multiples of 4 bytes, so this reads them without gaps. With alignment 8, a
  // one-channel row of 3 floats (12 bytes) would be stepped over as 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_FLOAT, data);
  const GLenum code = glGetError();
  if (code == GL_NO_ERROR) return true;
  std::cerr << "Failed to transfer OpenGL texture: error " << glErrorCodeText(code) << std::endl;
  return false;
}

}  // namespace KVT

namespace lvx::reconstruction {
namespace {

// GL's default minifying filter needs mipmaps, and a texture lacking them is incomplete when
// sampled. Nearest also keeps facet index bits from being mixed between neighbouring pixels. The
// texture stays bound for the caller.
void setNearestFilter(GLuint texture) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

// The name is stored before the allocation can fail, so releaseViews still finds and deletes it
// after a false return.
bool makeWorkTexture(GLuint& texture, int width, int height, GLenum format, GLint internal) {
  glGenTextures(1, &texture);
  if (!KVT::allocateFloatTexture(texture, width, height, format, internal)) return false;
  setNearestFilter(texture);
  return true;
}

void attachColour(GLenum attachment, GLuint texture) {
  glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
}

// Zeroing the name makes a second call a no-op and lets a partly built region be released.
void deleteTexture(GLuint& texture) {
  if (texture != 0) glDeleteTextures(1, &texture);
  texture = 0;
}

}  // namespace

// For each reference, finds its last partner by position and requires all views up to that one to
// be drawn. With views 0 to 3 paired as a chain, drawnBefore is 2, 3, 4, 4. While view 0 is the
// reference, view 1's needs are drawn too, so images 0, 1 and 2 are alive and the result is 3
// images.
FacetImageOrder facetImageOrder(const KVT::IndexedVector<KVT::GPUView>& views,
                                const KVT::Pairs& pairs) {
  FacetImageOrder order;
  order.drawnBefore.assign(views.size(), 0);
  size_t drawn = 0;
  for (size_t k = 0; k < views.size(); ++k) {
    // Starting at k makes a view without later partners still require its own images. Earlier
    // partners need no search, since they have been drawn already.
    size_t last = k;
    for (size_t l = k + 1; l < views.size(); ++l) {
      // Pairs are keyed by id, smaller first, while the loops run over positions, so the two ids
      // must be ordered before the lookup.
      const auto pair = std::minmax(views[k].id, views[l].id);
      if (pairs.count({pair.first, pair.second}) != 0) last = l;
    }
    // Views are drawn in sequence, so the count may not fall. If view 0 pairs with view 3 only,
    // view 1 alone would ask for 2, but 4 are drawn by then.
    drawn = std::max(drawn, last + 1);
    order.drawnBefore[k] = drawn;
  }
  // The views of the next reference are drawn while this one's are still in use.
  for (size_t k = 0; k < views.size(); ++k)
    order.images = std::max(order.images, order.drawnBefore[std::min(k + 1, views.size() - 1)] - k);
  // Live images belong to consecutive positions, at most `images` of them, so position modulo
  // `images` never gives two live views the same texture. Without views `images` stays 0 and must
  // not be used as a divisor.
  return order;
}

bool fillFacetVertexBuffer(const std::vector<RefineFacet>& facets, KVT::GLBuffer& buffer,
                           GLenum usage) {
  if (facets.empty()) {
    buffer.count = 0;
    return true;
  }
  // Facet j owns floats 9j to 9j + 8, so the parallel iterations below write to separate ranges
  // and need no locking.
  std::vector<float> corners(facets.size() * 9);
  const long count = long(facets.size());
#pragma omp parallel for
  for (long j = 0; j < count; ++j) {
    // The walk starts at the target of the facet's halfedge. This order decides which corner each
    // of the first three sums belongs to, so code that applies the sums must walk the same way.
    auto h = facets[size_t(j)]->halfedge();
    float* out = &corners[size_t(j) * 9];
    for (int k = 0; k < 3; ++k, h = h->next()) {
      const RefineMeshAPI::Point& p = h->vertex()->point();
      out[3 * k] = float(p.x()), out[3 * k + 1] = float(p.y()), out[3 * k + 2] = float(p.z());
    }
  }
  return buffer.setData(corners.data(), uint32_t(3 * facets.size()), 3, usage);
}

bool GPURefiner::createRefineShaders(int window, bool grayFlag, std::uint64_t byteLimit) {
  gray = grayFlag;
  limit = byteLimit;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbufferSize);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &maxTextureBufferSize);
  std::cout << "Maximum texture size: " << maxTextureSize << std::endl;
  std::cout << "Maximum renderbuffer size: " << maxRenderbufferSize << std::endl;
  KVT::createFramebuffer(framebuffer);

  struct Stage {
    const char* name;
    GLenum type;
  };
  // The position in this table is the index into id used by the link calls below. Reordering the
  // entries means changing those indices: id[0] and id[3] are vertex shaders, each shared by two
  // programs.
  static const Stage stages[6] = {
      {"facetVShader", GL_VERTEX_SHADER},         {"facetFShader", GL_FRAGMENT_SHADER},
      {"reprojFShader", GL_FRAGMENT_SHADER},      {"rectangleVShader", GL_VERTEX_SHADER},
      {"correlationFShader", GL_FRAGMENT_SHADER}, {"facetSimpleFShader", GL_FRAGMENT_SHADER}};
  GLuint id[6] = {};
  auto deleteShaders = [&id] {
    for (GLuint& shader : id)
      if (shader != 0) glDeleteShader(shader), shader = 0;
  };
  for (int i = 0; i < 6; ++i) {
    KVT::GLSLShader shader(stages[i].type);
    if (!shader.compile(refineShaderSource(stages[i].name, gray, window), stages[i].name)) {
      deleteShaders();
      return false;
    }
    id[i] = shader.take();
  }
  const bool linked = facetProgram.combineShaders2(id[0], id[1], "facetProgram") &&
                      reprojProgram.combineShaders2(id[3], id[2], "reprojProgram") &&
                      correlationProgram.combineShaders2(id[3], id[4], "correlationProgram") &&
                      facetSimpleProgram.combineShaders2(id[0], id[5], "facetSimpleProgram");
  // The shaders can go whether or not linking succeeded: GL keeps a deleted shader alive for as
  // long as it is attached to a program.
  deleteShaders();
  if (!linked) return false;
  // The CPU reference in the tests adds the square of this value, 0.0016, to each variance, which
  // keeps the correlation finite in a flat window. The two must change together.
  correlationProgram.setUniformf_1("matching_robustness", 0.04f);
  glGenBuffers(1, &quadBuffer.name);
  // The corners run round the edge of clip space, as GL_QUADS needs, so one draw covers the whole
  // viewport.
  const float quad[8] = {-1, -1, -1, 1, 1, 1, 1, -1};
  if (!quadBuffer.setData(quad, 4, 2, GL_STATIC_DRAW)) return false;
  return glGetError() == GL_NO_ERROR;
}

// Expects workWidth, workHeight and integralSize to be set already, with the work size covering
// the largest view.
bool GPURefiner::loadViews() {
  if (views.empty()) return true;
  // Zero names mark textures not yet made, so a failure halfway leaves vectors that releaseViews
  // can walk.
  depthTextures.assign(views.size(), 0);
  facetTextures.assign(facetImageOrder(views, pairs).images, 0);
  for (size_t i = 0; i < views.size(); ++i) {
    KVT::GPUView& view = views[i];
    if (!(gray ? KVT::loadGreyImage(view) : KVT::loadColorImage(view))) return false;
    const int w = view.imageWidth();
    const int h = view.imageHeight();
    if (!view.maskName.empty()) {
      // Holds the mask computed for the region before loadMask fills view.maskImage from the file.
      // The smaller value wins per pixel: 255 in one and 0 in the other gives 0. When the sizes
      // differ or there was no earlier mask, the file's mask is used alone.
      const KVT::Image<unsigned char> alpha = view.maskImage;
      if (!KVT::loadMask(view)) return false;
      if (!alpha.empty() && alpha.width() == view.maskImage.width() &&
          alpha.height() == view.maskImage.height()) {
        KVT::Image<unsigned char> combined(w, h);
        for (int y = 0; y < alpha.height(); ++y)
          for (int x = 0; x < alpha.width(); ++x)
            combined(x, y) = std::min(view.maskImage(x, y), alpha(x, y));
        view.maskImage = combined;
      }
    }
    // Every texture carries an alpha channel, so that the passes read visibility alike.
    if (view.maskImage.empty()) {
      view.maskImage.resize(w, h);
      std::fill(view.maskImage.data(), view.maskImage.data() + size_t(w) * size_t(h), 255);
    }
    // The texture has to be made before the pixel data is released below. The factor brings a
    // tested point 0.05 % nearer, so a depth of 10 is compared as 9.995 and a surface does not
    // shadow itself.
    if (!view.createTexture(0) || !view.createMatrixLists(0.9995f)) return false;
    KVT::releaseColorImage(view);
    KVT::releaseGreyImage(view);
    KVT::releaseMask(view);

    glGenTextures(1, &depthTextures[i]);
    // The zeros only define the storage, since each draw clears the depth map first.
    const std::vector<float> zeros(size_t(w) * size_t(h), 0.0f);
    if (!KVT::uploadFloatTexture(depthTextures[i], zeros.data(), w, h, GL_DEPTH_COMPONENT,
                                 GL_DEPTH_COMPONENT))
      return false;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    // A depth of 0 outside the map fails the GL_LESS comparison set below, so points that project
    // outside the other view count as hidden.
    const float border[4] = {0, 0, 0, 0};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // With comparison on, a lookup returns whether the point lies in front of the stored depth,
    // not the depth itself. Linear filtering then blends the results of neighbouring texels into a
    // fraction.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LESS);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
  }
  glGenBuffers(1, &facetBuffer.name);
  glGenTextures(1, &cornersTexture);

  const int W = workWidth;
  const int H = workHeight;
  // Full 32-bit floats are needed because the red channel carries the bits of an integer facet
  // index, which a half float could not hold.
  for (GLuint& texture : facetTextures)
    if (!makeWorkTexture(texture, W, H, GL_RGBA, GL_RGBA32F)) return false;
  if (!makeWorkTexture(renderTexture, W, H, GL_RG, GL_RG16F)) return false;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLenum reprojected = gray ? GL_RG : GL_RGBA;
  if (!makeWorkTexture(reprojectedTexture, W, H, reprojected, GLint(reprojected))) return false;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  const float border[4] = {0, 0, 0, 0};
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  // The derivative of what is seen is signed: half floats, where 8-bit targets would clamp it.
  if (!makeWorkTexture(variationTexture, W, H, gray ? GL_RED : GL_RGB, gray ? GL_R16F : GL_RGB16F))
    return false;

  integralImage.resize(integralSize, integralSize);
  renderPixels.resize(W, H);
  facetPixels.resize(W, H);
  return glGetError() == GL_NO_ERROR;
}

// Needs the framebuffer bound and facetBuffer filled, as computeFacetDerivatives arranges. Each
// pair is used twice, once with either view as the reference.
bool GPURefiner::computeFacetGradients() {
  facetSums.assign(facets.size(), {0, 0, 0, 0});
  glBlendEquation(GL_FUNC_ADD);
  // Adding source to target lets the correlation passes of all partners accumulate in
  // renderTexture.
  glBlendFunc(GL_ONE, GL_ONE);
  glDisable(GL_POINT_SMOOTH);
  glDisable(GL_POLYGON_SMOOTH);
  glClearDepth(1);
  // The quad's corners run clockwise, which GL treats as a back face by default, and facets of
  // either orientation must be able to hide what lies behind them.
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glMatrixMode(GL_PROJECTION);
  glReadBuffer(GL_NONE);

  // Depth map and visible facet per pixel of a view, in one draw: the facets are drawn on the
  // draw thread of a software rasteriser, so a second draw per view would cost as much. A
  // fragment wins where it is the last one drawn at the least depth, which is the facet a second
  // pass against the finished depth map would keep; front faces leave no facet.
  const FacetImageOrder order = facetImageOrder(views, pairs);
  size_t drawn = 0;
  auto draw = [&](size_t i) {
    const KVT::GPUView& view = views[i];
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    // The bits of -1.0f read as the integer -1082130432, which marks a pixel where no facet was
    // drawn.
    glClearColor(-1, 0, 0, 0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glCallList(view.projectionList);
    facetProgram.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);
    glViewport(0, 0, view.imageWidth(), view.imageHeight());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTextures[i], 0);
    attachColour(GL_COLOR_ATTACHMENT0, facetTextures[i % facetTextures.size()]);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    KVT::checkFramebufferStatus();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    facetProgram.use();
    facetBuffer.draw(GL_TRIANGLES, 0);
    facetProgram.unuse();
    // The depth map is sampled by later re-projection passes, and reading a texture that is still
    // attached for drawing is undefined.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  };

  for (size_t k = 0; k < views.size(); ++k) {
    // The views are drawn in order, each before the first reference view that needs it; the
    // facet images of the views drawn and not yet taken as reference share the textures.
    for (; drawn < order.drawnBefore[k]; ++drawn) draw(drawn);
    const KVT::GPUView& reference = views[k];
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 0);
    glViewport(0, 0, reference.imageWidth(), reference.imageHeight());
    const KVT::Vec3& centre = reference.camera.center;
    reprojProgram.setUniformf_3("center1", float(centre[0]), float(centre[1]), float(centre[2]));
    const KVT::Affine_3& m = reference.camera.projection;
    const KVT::Affine_3& inverse = reference.camera.inverseProjection;
    reprojProgram.setUniformf_3("depthRow1", float(m(2, 0)), float(m(2, 1)), float(m(2, 2)));
    reprojProgram.setUniformf_3("rayU1", float(inverse(0, 0)), float(inverse(1, 0)),
                                float(inverse(2, 0)));
    reprojProgram.setUniformf_3("rayV1", float(inverse(0, 1)), float(inverse(1, 1)),
                                float(inverse(2, 1)));
    // These are the texture units that the facet image and the corner buffer are bound to in the
    // partner loop.
    reprojProgram.setUniformInt("facets", 2);
    reprojProgram.setUniformInt("corners", 3);
    attachColour(GL_COLOR_ATTACHMENT0, renderTexture);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    KVT::checkFramebufferStatus();
    // Cleared once per reference, ahead of the partner loop, because the partners' results add up.
    // A reference without partners leaves weight 0 everywhere and contributes nothing.
    glClear(GL_COLOR_BUFFER_BIT);

    for (size_t l = 0; l < views.size(); ++l) {
      const KVT::GPUView& other = views[l];
      const auto pair = std::minmax(reference.id, other.id);
      if (l == k || pairs.count({pair.first, pair.second}) == 0) continue;
      // The texture matrix only serves to carry the other view's projection to the shader.
      glMatrixMode(GL_TEXTURE);
      glLoadIdentity();
      glCallList(other.textureProjectionList);
      reprojProgram.setCurrentMatrix("camera2", GL_TEXTURE_MATRIX);
      glMatrixMode(GL_PROJECTION);
      attachColour(GL_COLOR_ATTACHMENT0, reprojectedTexture);
      attachColour(GL_COLOR_ATTACHMENT1, variationTexture);
      const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
      glDrawBuffers(2, both);
      glClear(GL_COLOR_BUFFER_BIT);
      KVT::checkFramebufferStatus();
      reprojProgram.setTexture("image2", other.texture, 0);
      reprojProgram.setTexture("depth2", depthTextures[l], 1);
      glActiveTexture(GL_TEXTURE2);
      glBindTexture(GL_TEXTURE_2D, facetTextures[k % facetTextures.size()]);
      glActiveTexture(GL_TEXTURE3);
      glBindTexture(GL_TEXTURE_BUFFER, cornersTexture);
      // The active unit also selects the texture matrix stack, so unit 0 is made current again
      // before the next partner loads its matrix.
      glActiveTexture(GL_TEXTURE0);
      reprojProgram.use();
      quadBuffer.draw(GL_QUADS, 0);
      reprojProgram.unuse();

      // Moving the output to renderTexture detaches the two re-projection targets, which the
      // correlation pass samples.
      attachColour(GL_COLOR_ATTACHMENT0, renderTexture);
      attachColour(GL_COLOR_ATTACHMENT1, 0);
      glDrawBuffer(GL_COLOR_ATTACHMENT0);
      KVT::checkFramebufferStatus();
      correlationProgram.setTexture("image1", reference.texture, 0);
      correlationProgram.setTexture("image2", reprojectedTexture, 1);
      correlationProgram.setTexture("variation", variationTexture, 2);
      // Blending is limited to this pass; the re-projection must overwrite its targets.
      glEnable(GL_BLEND);
      correlationProgram.use();
      quadBuffer.draw(GL_QUADS, 0);
      correlationProgram.unuse();
      glDisable(GL_BLEND);
    }

    // While the rasteriser finishes this view's passes, the draw thread sets up the views the
    // next reference needs and sums the previous view's pixels (the sums still take the views in
    // order).
    glFlush();
    if (k + 1 < views.size())
      for (; drawn < order.drawnBefore[k + 1]; ++drawn) draw(drawn);
    // The previous view must be summed before the read-back below overwrites the shared pixel
    // images. Reference 0 is read at k = 0 and summed at k = 1; the last one is summed after the
    // loop.
    if (k > 0) addPixelContributions(views[k - 1].imageWidth(), views[k - 1].imageHeight());
    if (!readPixelContributions(k)) return false;
  }
  if (!views.empty()) {
    const KVT::GPUView& last = views[views.size() - 1];
    addPixelContributions(last.imageWidth(), last.imageHeight());
  }
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  return true;
}

// On a software rasteriser a scatter of one point per pixel costs the draw thread far more than
// reading the two targets back and summing them here, in double precision.
bool GPURefiner::readPixelContributions(size_t reference) {
  const int width = views[reference].imageWidth();
  const int height = views[reference].imageHeight();
  attachColour(GL_COLOR_ATTACHMENT1, 0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // The read-back images keep the work size, so that views of other sizes do not allocate and
  // clear them again; a view's pixels fill their first rows, width apart.
  const auto read = [&](GLuint texture, KVT::Image<KVT::RGBA<float>>& pixels) {
    // Both textures are read through attachment 0, which is why it is swapped here and emptied
    // afterwards.
    attachColour(GL_COLOR_ATTACHMENT0, texture);
    return KVT::readRGBAFloatFramebuffer(pixels, width, height);
  };
  if (!read(renderTexture, renderPixels) ||
      !read(facetTextures[reference % facetTextures.size()], facetPixels))
    return false;
  glReadBuffer(GL_NONE);
  attachColour(GL_COLOR_ATTACHMENT0, 0);
  return true;
}

void GPURefiner::addPixelContributions(int width, int height) {
  const KVT::RGBA<float>* render = renderPixels.data();
  const KVT::RGBA<float>* facet = facetPixels.data();
  const long count = long(facets.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows are packed at the view's width, not the image's, so pixels are addressed through the
      // raw data.
      const size_t at = size_t(y) * size_t(width) + size_t(x);
      const KVT::RGBA<float>& r = render[at];
      // Written as a negation so that a NaN weight is skipped as well.
      if (!(r.g > 0)) continue;
      const KVT::RGBA<float>& f = facet[at];
      std::int32_t bits = 0;
      // Copies the bits unchanged; a numeric conversion of the float would not give the index
      // back.
      std::memcpy(&bits, &f.r, sizeof bits);
      const long j = long(bits) - kFacetIndexBias;
      if (j < 0 || j >= count) continue;
      std::array<double, 4>& sum = facetSums[size_t(j)];
      // The pixel's derivative is shared among the corners by barycentric weight. Weights 0.5, 0.3
      // and 0.2 with derivative 2 add 1.0, 0.6 and 0.4, while the pixel's weight goes to the
      // fourth sum once.
      sum[0] += double(f.g) * r.r;
      sum[1] += double(f.b) * r.r;
      sum[2] += double(f.a) * r.r;
      sum[3] += r.g;
    }
}

bool GPURefiner::computeFacetDerivatives() {
  if (!fillFacetVertexBuffer(facets, facetBuffer, GL_DYNAMIC_DRAW)) return false;
  // The re-projection reads the corners from the buffer the facets are drawn from.
  if (facetBuffer.count > 0) {
    // One RGB32F texel is one corner, so corner c of facet j is texel 3j + c.
    glBindTexture(GL_TEXTURE_BUFFER, cornersTexture);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGB32F, facetBuffer.name);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
  }
  KVT::bindFramebuffer(framebuffer);
  const bool gathered = computeFacetGradients();
  // Unbound before the result is tested, so that a failed read-back does not leave the framebuffer
  // bound.
  KVT::unbindFramebuffer();
  if (!gathered) return false;
  const int n = integralSize;
  integralImage.resize(n, n);
  std::fill(integralImage.data(), integralImage.data() + size_t(n) * size_t(n), KVT::RGBA<float>{});
  // Facets fill the square image row by row: with n = 3, facet 7 lands at (1, 2). Cells after the
  // last facet keep the zeros written above.
  for (size_t j = 0; j < facetSums.size() && j < size_t(n) * size_t(n); ++j) {
    const std::array<double, 4>& sum = facetSums[j];
    integralImage(int(j % size_t(n)), int(j / size_t(n))) = {float(sum[0]), float(sum[1]),
                                                             float(sum[2]), float(sum[3])};
  }
  KVT::checkGLError("computeFacetDerivatives");
  return true;
}

// Undoes loadViews, including one that stopped early. The view entries themselves stay until
// clearRegion.
void GPURefiner::releaseViews() {
  if (views.empty()) return;
  for (KVT::GPUView& view : views) {
    deleteTexture(view.texture);
    view.deleteMatrixLists();
  }
  for (GLuint& texture : depthTextures) deleteTexture(texture);
  depthTextures.clear();
  for (GLuint& texture : facetTextures) deleteTexture(texture);
  facetTextures.clear();
  facetBuffer.release();
  facetBuffer.name = 0;
  deleteTexture(renderTexture);
  deleteTexture(reprojectedTexture);
  deleteTexture(variationTexture);
  deleteTexture(cornersTexture);
  integralImage.release();
  renderPixels.release();
  facetPixels.release();
  facetSums.clear();
}

// Counterpart of createRefineShaders; a region's textures are left to releaseViews.
void GPURefiner::releaseGPU() {
  if (framebuffer != 0) KVT::deleteFramebuffer(framebuffer);
  framebuffer = 0;
  for (KVT::GLSLProgram* program :
       {&facetProgram, &reprojProgram, &correlationProgram, &facetSimpleProgram})
    program->release();
  quadBuffer.release();
  quadBuffer.name = 0;
}

// Makes no GL calls and only forgets texture names. releaseViews must come first, because it
// returns at once when views is empty. The programs, GL limits and byte limit are kept for the
// next region.
void GPURefiner::clearRegion() {
  estimate = 0;
  workWidth = workHeight = integralSize = 0;
  views.clear();
  facets.clear();
  vertices.clear();
  pairs.clear();
  depthTextures.clear();
  facetTextures.clear();
}

void GPURefiner::printSummary(std::ostream& out) const {
  // The shift divides by 1048576 and rounds down, so an estimate under one megabyte prints as 0.
  out << views.size() << " views, " << pairs.size() << " pairs, " << facets.size() << " facets, "
      << vertices.size() << " vertices, " << (estimate >> 20) << " GPU MB" << std::endl;
}

}  // namespace lvx::reconstruction
