#pragma once

// Vertex buffers, texture and render-buffer storage, uploads and framebuffer read-backs of the
// GPU tools, on the calling thread's current context. Transfers follow two vendor rules: RGB
// uploads wider than 4096 pixels go in column strips of 4096 on AMD/ATI, and read-backs larger
// than 4096 in either direction go in 4096 x 4096 blocks on Intel. Every failure prints one line
// on the error stream and gives false.

#include <epoxy/gl.h>

#include <cstdint>

#include "core/image.h"

namespace KVT {

// One vertex buffer of floats. The user generates `name`; release() deletes it.
struct GLBuffer {
  GLuint name = 0;
  GLenum type = 0;  // GL_FLOAT once data is set
  GLuint components = 0;
  GLuint count = 0;

  // Binds the buffer as GL_ARRAY_BUFFER and uploads count x components floats. The byte size is
  // computed in 64 bits; one above the GPU memory (1 GiB when unknown) is refused before any
  // upload. A GL error prints "Failed to set OpenGL buffer: error 0x<16 digits>".
  bool setData(const float* data, uint32_t count, uint32_t components, GLenum usage);
  // Enables the attribute and points it at the buffer (not normalised, stride and offset 0).
  void bindAttribute(GLuint attribute) const;
  // Deletes the buffer and clears type, components and count (the name is kept).
  void release();
  // Draws the `count` vertices from 0 with `mode` through the attribute, then disables it.
  void draw(GLenum mode, GLuint attribute) const;
};

// Copies 8-bit pixels of `format` (GL_RED, GL_RG, GL_RGB or GL_RGBA; rows packed) into level 0 of
// an existing texture at (x, y). A GL error prints "Failed to transfer OpenGL texture: error
// 0x<16 digits>".
bool uploadTextureData(GLuint texture, const unsigned char* pixels, int x, int y, int width,
                       int height, GLenum format);
// Binds the texture and defines level 0 (no data). A size above the context's maximum texture
// side is refused before anything is allocated; a GL error prints "Failed to set OpenGL texture:
// error 0x<16 digits>".
bool allocateFloatTexture(GLuint texture, int width, int height, GLenum format,
                          GLint internalFormat);
// Binds the render buffer and allocates its storage; a GL error prints "Failed to set OpenGL
// render buffer: error 0x<16 digits>".
bool setRenderbufferStorage(GLuint renderbuffer, int width, int height, GLenum internalFormat);

// glDeleteTextures (2D textures) and glDeleteRenderbuffers, with the storage of every level shrunk
// to one pixel first. The software renderer was seen to keep the storage of textures and render
// buffers deleted after drawing until its context ended: the matching kept every pair's.
void deleteTextures(GLsizei count, const GLuint* names);
void deleteRenderbuffers(GLsizei count, const GLuint* names);

// allocateFloatTexture with the image's size, then the whole image uploaded at (0, 0).
template <typename Pixel>
bool createImageTexture(GLuint texture, const Image<Pixel>& image, GLenum format,
                        GLint internalFormat) {
  if (!allocateFloatTexture(texture, image.width(), image.height(), format, internalFormat))
    return false;
  return uploadTextureData(texture, reinterpret_cast<const unsigned char*>(image.data()), 0, 0,
                           image.width(), image.height(), format);
}

// Read the current read framebuffer from (0, 0) into a preallocated image of the rectangle's
// size: one channel of floats (GL_RED, GL_DEPTH_COMPONENT, ...), of ints (GL_RED_INTEGER, ...),
// RGBA floats, or bytes. A size above the context's maximum viewport is refused.
bool readFloatFramebuffer(Image<float>& image, GLenum format);
bool readIntFramebuffer(Image<int>& image, GLenum format);
bool readRGBAFloatFramebuffer(Image<RGBA<float>>& image);
// The width x height rectangle into the image's first pixels, rows packed, so that one image of
// the largest size serves smaller reads; a GL error prints "Failed to read OpenGL framebuffer:
// error <code>" on the error stream.
bool readRGBAFloatFramebuffer(Image<RGBA<float>>& image, int width, int height);
bool readByteFramebuffer(Image<unsigned char>& image, GLenum format);
// 8-bit RGB (format GL_RGB or GL_BGR), rows packed.
bool readRGBFramebuffer(Image<RGB<unsigned char>>& image, GLenum format);

}  // namespace KVT
