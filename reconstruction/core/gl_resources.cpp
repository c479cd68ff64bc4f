/*
 * Moves vertex, texture and framebuffer data between memory and the OpenGL context current on the
 * calling thread. Sizes are checked before the GL call they concern, and an oversized request
 * prints a line and gives false, whereas an unknown upload format or an unsuitable image throws
 * std::invalid_argument. The read-back functions end in one template that chooses between a single
 * read and blocks. Uploads and allocations leave their object bound; the two delete functions put
 * the previous binding back before deleting.
 */
#include "reconstruction/core/gl_resources.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "core/glsl_program.h"
#include "core/gpu_context.h"
#include "reconstruction/core/gl_resources_internal.h"

namespace KVT {
namespace {

constexpr int kVendorBlock = 4096;
constexpr uint64_t kUnknownGpuMemory = uint64_t{1} << 30;

// Shared by all threads, while a context belongs to one thread at a time, hence atomic. It counts
// GL transfer calls, so a split transfer adds one per block or strip.
std::atomic<uint64_t> transferCalls{0};

// glGetError hands out a recorded error and clears it; the error can stem from any GL call since
// the last query, so `failure` names the step that noticed it.
bool reportGLError(const char* failure) {
  const GLenum code = glGetError();
  if (code == GL_NO_ERROR) return true;
  std::cerr << failure << ": error " << glErrorCodeText(code) << std::endl;
  return false;
}

// One byte per channel, for 8-bit data only. 0 marks a format this table does not know, which
// uploadTextureData turns into an exception; a new upload format has to be added here first.
int bytesPerPixel(GLenum format) {
  switch (format) {
    case GL_RED:
    case GL_RED_INTEGER:
      return 1;
    case GL_RG:
      return 2;
    case GL_RGB:
      return 3;
    case GL_RGBA:
      return 4;
    default:
      return 0;
  }
}

int glLimit(GLenum name) {
  // GL_MAX_VIEWPORT_DIMS writes two values, width and height, so a single integer would be
  // overrun. The smaller of the two then serves as the limit for both sides; other names fill only
  // the first.
  GLint values[2] = {0, 0};
  glGetIntegerv(name, values);
  return std::min(values[0], name == GL_MAX_VIEWPORT_DIMS ? values[1] : values[0]);
}

bool withinLimit(int width, int height, GLenum limitName, const char* what) {
  const int limit = glLimit(limitName);
  // Zero passes, negative sizes do not. Each side is compared alone, so the limit says nothing
  // about the total number of pixels.
  if (width >= 0 && height >= 0 && width <= limit && height <= limit) return true;
  std::cerr << "Error: " << what << " of " << width << "x" << height
            << " pixels exceeds the GPU limit of " << limit << " pixels per side" << std::endl;
  return false;
}

// The framebuffer rectangle of the image's size, in 4096 x 4096 blocks through one staging
// buffer on Intel when it is larger than that, else in one call straight into the image.
// Rows packed in `data`, width apart.
template <typename Pixel>
bool readFramebuffer(Pixel* data, int width, int height, GLenum format, GLenum type,
                     int alignment) {
  if (!withinLimit(width, height, GL_MAX_VIEWPORT_DIMS, "A framebuffer read")) return false;
  if (width == 0 || height == 0) return true;
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  // A 5000 x 3000 image on Intel takes two reads: 4096 x 3000 at x 0 and 904 x 3000 at x 4096.
  if ((width > kVendorBlock || height > kVendorBlock) && GPUContext::instance().isIntel()) {
    const auto staging = std::make_unique<Pixel[]>(size_t(kVendorBlock) * kVendorBlock);
    for (int y0 = 0; y0 < height; y0 += kVendorBlock) {
      for (int x0 = 0; x0 < width; x0 += kVendorBlock) {
        const int w = std::min(width - x0, kVendorBlock);
        const int h = std::min(height - y0, kVendorBlock);
        glReadPixels(x0, y0, w, h, format, type, staging.get());
        ++transferCalls;
        // GL packs a block's rows at the block's own width w, not at 4096, so the source advances
        // by w while the target advances by the full image width.
        for (int row = 0; row < h; ++row)
          std::memcpy(data + size_t(y0 + row) * size_t(width) + x0, staging.get() + size_t(row) * w,
                      sizeof(Pixel) * size_t(w));
      }
    }
  } else {
    glReadPixels(0, 0, width, height, format, type, data);
    ++transferCalls;
  }
  return true;
}

template <typename Pixel>
bool readFramebuffer(Image<Pixel>& image, GLenum format, GLenum type, int alignment) {
  // The pointer overload places rows exactly one width apart; in an image with gaps between rows
  // the pixels would land in the wrong places.
  if (!image.isContiguous()) throw std::invalid_argument("read-back into a strided image");
  return readFramebuffer(image.data(), image.width(), image.height(), format, type, alignment);
}

}  // namespace

uint64_t pixelTransferCalls() { return transferCalls.load(); }

bool GLBuffer::setData(const float* data, uint32_t count_, uint32_t components_, GLenum usage) {
  // Widening the first factor keeps the product in 64 bits: 2^30 vertices of 4 components are 2^32
  // floats, which would wrap to 0 in 32 bits and pass the check below.
  const uint64_t bytes = uint64_t{count_} * components_ * sizeof(float);
  uint32_t totalKilobytes = 0;
  uint32_t availableKilobytes = 0;
  // The memory figures come in kilobytes. The total is the measure, not the available part.
  const uint64_t budget = GPUContext::instance().getMemoryInfo(totalKilobytes, availableKilobytes)
                              ? uint64_t{totalKilobytes} * 1024
                              : kUnknownGpuMemory;
  if (bytes > budget) {
    std::cerr << "Error: An OpenGL buffer of " << bytes << " bytes exceeds the GPU memory of "
              << budget << " bytes" << std::endl;
    return false;
  }
  // Set only once the size is accepted, so a refused call leaves the previous description of the
  // buffer in place.
  type = GL_FLOAT;
  components = components_;
  count = count_;
  glBindBuffer(GL_ARRAY_BUFFER, name);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, usage);
  return reportGLError("Failed to set OpenGL buffer");
}

// Needs a setData before it, which supplies type and components. The attribute stays enabled and
// the buffer bound; draw disables the attribute again.
void GLBuffer::bindAttribute(GLuint attribute) const {
  glEnableVertexAttribArray(attribute);
  glBindBuffer(GL_ARRAY_BUFFER, name);
  glVertexAttribPointer(attribute, GLint(components), type, GL_FALSE, 0, nullptr);
}

void GLBuffer::release() {
  // The field still holds the deleted name afterwards, so a new one has to be generated before the
  // next setData.
  glDeleteBuffers(1, &name);
  type = 0;
  components = 0;
  count = 0;
}

void GLBuffer::draw(GLenum mode, GLuint attribute) const {
  bindAttribute(attribute);
  glDrawArrays(mode, 0, GLsizei(count));
  glDisableVertexAttribArray(attribute);
}

bool uploadTextureData(GLuint texture, const unsigned char* pixels, int x, int y, int width,
                       int height, GLenum format) {
  const int pixelBytes = bytesPerPixel(format);
  if (pixelBytes == 0) throw std::invalid_argument("uploadTextureData: unknown pixel format");
  if (!withinLimit(width, height, GL_MAX_TEXTURE_SIZE, "A texture upload")) return false;
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows are packed without padding. With GL's default alignment of 4, RGB rows whose byte length
  // is not a multiple of 4 would be read shifted.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (GPUContext::instance().isAmd() && width > kVendorBlock && format == GL_RGB) {
    const size_t stripRow = size_t(kVendorBlock) * 3;
    const auto staging = std::make_unique<unsigned char[]>(size_t(height) * stripRow);
    // A width of 10000 gives strips of 4096, 4096 and 1808 pixels. Each is packed at its own width
    // k, so the last one uses 5424 bytes per row and fits the staging buffer sized for a full
    // strip.
    for (int x0 = 0; x0 < width; x0 += kVendorBlock) {
      const int k = std::min(width - x0, kVendorBlock);
      for (int row = 0; row < height; ++row)
        std::memcpy(staging.get() + size_t(row) * k * 3, pixels + (size_t(row) * width + x0) * 3,
                    size_t(k) * 3);
      glTexSubImage2D(GL_TEXTURE_2D, 0, x + x0, y, k, height, GL_RGB, GL_UNSIGNED_BYTE,
                      staging.get());
      ++transferCalls;
    }
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, format, GL_UNSIGNED_BYTE, pixels);
    ++transferCalls;
  }
  return reportGLError("Failed to transfer OpenGL texture");
}

bool allocateFloatTexture(GLuint texture, int width, int height, GLenum format,
                          GLint internalFormat) {
  if (!withinLimit(width, height, GL_MAX_TEXTURE_SIZE, "A texture")) return false;
  glBindTexture(GL_TEXTURE_2D, texture);
  // The null pointer reserves storage only; the texels are undefined until something is uploaded
  // or drawn.
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_FLOAT, nullptr);
  return reportGLError("Failed to set OpenGL texture");
}

void deleteTextures(GLsizei count, const GLuint* names) {
  GLint bound = 0;
  // The shrinking below has to bind each texture, so the caller's binding is saved here and
  // restored before the deletion. If that texture is itself among the deleted, GL resets the
  // binding to 0.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  for (GLsizei i = 0; i < count; ++i) {
    // A name never bound has no storage, and binding it would make it a texture.
    if (names[i] == 0 || !glIsTexture(names[i])) continue;
    glBindTexture(GL_TEXTURE_2D, names[i]);
    for (GLint level = 0; level < 32; ++level) {
      GLint width = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
      // A level that was never defined reports width 0, which ends the walk up the mipmap chain;
      // 32 is only the upper bound.
      if (width == 0) break;
      glTexImage2D(GL_TEXTURE_2D, level, GL_R8, 1, 1, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    }
  }
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  glDeleteTextures(count, names);
}

void deleteRenderbuffers(GLsizei count, const GLuint* names) {
  GLint bound = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
  for (GLsizei i = 0; i < count; ++i) {
    // Skips zero and names never bound, as for textures. A render buffer has a single storage, so
    // there are no levels to walk.
    if (names[i] == 0 || !glIsRenderbuffer(names[i])) continue;
    glBindRenderbuffer(GL_RENDERBUFFER, names[i]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_R8, 1, 1);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, GLuint(bound));
  glDeleteRenderbuffers(count, names);
}

bool setRenderbufferStorage(GLuint renderbuffer, int width, int height, GLenum internalFormat) {
  if (!withinLimit(width, height, GL_MAX_RENDERBUFFER_SIZE, "A render buffer")) return false;
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, width, height);
  return reportGLError("Failed to set OpenGL render buffer");
}

bool readFloatFramebuffer(Image<float>& image, GLenum format) {
  return readFramebuffer(image, format, GL_FLOAT, 4);
}

bool readIntFramebuffer(Image<int>& image, GLenum format) {
  return readFramebuffer(image, format, GL_INT, 4);
}

bool readRGBAFloatFramebuffer(Image<RGBA<float>>& image) {
  return readFramebuffer(image, GL_RGBA, GL_FLOAT, 4);
}

bool readRGBAFloatFramebuffer(Image<RGBA<float>>& image, int width, int height) {
  // Compares pixel counts, not sides, because the rows are packed at the rectangle's width: a 100
  // x 50 image can take a 50 x 100 rectangle, both being 5000 pixels.
  if (!image.isContiguous() ||
      size_t(image.width()) * size_t(image.height()) < size_t(width) * size_t(height))
    throw std::invalid_argument("read-back into an image smaller than the rectangle");
  // The error query runs only after a read that was not refused; a refusal has already printed its
  // own line.
  return readFramebuffer(image.data(), width, height, GL_RGBA, GL_FLOAT, 4) &&
         reportGLError("Failed to read OpenGL framebuffer");
}

bool readByteFramebuffer(Image<unsigned char>& image, GLenum format) {
  return readFramebuffer(image, format, GL_UNSIGNED_BYTE, 1);
}

// Three-byte pixels need alignment 1: a row of 5 is 15 bytes, and an alignment of 4 would make GL
// start each following row at a multiple of 16.
bool readRGBFramebuffer(Image<RGB<unsigned char>>& image, GLenum format) {
  return readFramebuffer(image, format, GL_UNSIGNED_BYTE, 1);
}

}  // namespace KVT
