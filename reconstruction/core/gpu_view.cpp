#include "reconstruction/core/gpu_view.h"

#include <iostream>
#include <memory>

#include "reconstruction/core/gl_resources.h"

namespace KVT {
namespace {

// [-P; 0 0 0 1] column-major: eye coordinates whose negated z is the depth, as the frustum
// expects.
void projectionColumns(const KVT::Affine_3& p, float m[16]) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 3; ++r) m[4 * c + r] = static_cast<float>(-p(r, c));
    m[4 * c + 3] = c == 3 ? 1.0f : 0.0f;
  }
}

void compileProjection(const GPUView& view, float w, float h) {
  const double n = view.nearDepth;
  const double f = view.farDepth;
  // Half a pixel right and down: integer pixel coordinates land on pixel centres.
  glTranslatef(1.0f / w, 1.0f / h, 0.0f);
  glFrustum(0, -w * n, 0, -h * n, n, f);
}

// Interleaves the image with the mask, or 255 without one, as the last channel. Every texture
// keeps that channel: GL reads the alpha of an RGB or red texture's border as 1, so only a
// stored alpha tells a sample past the image's border from a black pixel.
template <typename Pixel, int Channels>
std::unique_ptr<unsigned char[]> withAlpha(const Image<Pixel>& image,
                                           const Image<unsigned char>& mask) {
  const size_t count = size_t(image.width()) * size_t(image.height());
  auto buffer = std::make_unique<unsigned char[]>(count * Channels);
  const unsigned char* source = reinterpret_cast<const unsigned char*>(image.data());
  for (size_t i = 0; i < count; ++i) {
    for (int c = 0; c + 1 < Channels; ++c)
      buffer[i * Channels + c] = source[i * (Channels - 1) + c];
    buffer[i * Channels + Channels - 1] = mask.empty() ? 255 : mask.data()[i];
  }
  return buffer;
}

}  // namespace

std::array<double, 2> projectPoint(const KVT::Affine_3& projection, const Vec3& point,
                                   double* depth) {
  const double d = projection.applyRow(2, point);
  if (depth) *depth = d;
  return {projection.applyRow(0, point) / d, projection.applyRow(1, point) / d};
}

bool GPUView::createMatrixLists(float depthScale) {
  const float w = static_cast<float>(imageWidth());
  const float h = static_cast<float>(imageHeight());
  float m[16];
  projectionColumns(camera.projection, m);

  projectionList = glGenLists(2);
  textureProjectionList = projectionList + 1;
  glNewList(projectionList, GL_COMPILE);
  compileProjection(*this, w, h);
  glMultMatrixf(m);
  glEndList();

  glNewList(textureProjectionList, GL_COMPILE);
  glTranslatef(0.5f, 0.5f, 0.5f);
  glScalef(0.5f, 0.5f, 0.5f);
  compileProjection(*this, w, h);
  glScalef(depthScale, depthScale, depthScale);
  glMultMatrixf(m);
  glEndList();
  return true;
}

void GPUView::deleteMatrixLists() {
  if (projectionList != 0) glDeleteLists(projectionList, 1);
  if (textureProjectionList != 0) glDeleteLists(textureProjectionList, 1);
  projectionList = textureProjectionList = 0;
}

bool GPUView::createTexture(GLuint reuse) {
  if (reuse != 0) {
    texture = reuse;
  } else {
    glGenTextures(1, &texture);
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  const float transparentBlack[4] = {0, 0, 0, 0};
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, transparentBlack);

  const bool masked = !maskImage.empty();
  const bool colour = !colorImage.empty();
  if (!colour && greyImage.empty()) return false;
  const int width = colour ? colorImage.width() : greyImage.width();
  const int height = colour ? colorImage.height() : greyImage.height();
  if (masked && (maskImage.width() != width || maskImage.height() != height)) {
    std::cerr << "Error: The mask of view " << id << " is " << maskImage.width() << "x"
              << maskImage.height() << " pixels, its image " << width << "x" << height << std::endl;
    return false;
  }
  const std::unique_ptr<unsigned char[]> interleaved =
      colour ? withAlpha<RGB<unsigned char>, 4>(colorImage, maskImage)
             : withAlpha<unsigned char, 2>(greyImage, maskImage);
  const unsigned char* pixels = interleaved.get();
  const GLenum format = colour ? GL_RGBA : GL_RG;
  if (reuse == 0 && !allocateFloatTexture(texture, width, height, format, GLint(format)))
    return false;
  if (!uploadTextureData(texture, pixels, 0, 0, width, height, format)) return false;
  glGenerateMipmap(GL_TEXTURE_2D);
  // A grey view keeps its mask in green; alpha reads it too, so that the matching finds every
  // view's mask in alpha (0 on the border, 1 where a view has no mask).
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, format == GL_RG ? GL_GREEN : GL_ALPHA);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  return true;
}

}  // namespace KVT
