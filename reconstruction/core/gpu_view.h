#pragma once

// A calibrated view on the GPU: the view, its image in a texture, and two display lists that
// multiply the current GL matrix by the view's projection, to pixels (projection list) or to
// texture coordinates (texture projection list). Pixel (u, v) of the view's rectangle is the
// centre of framebuffer pixel (u, v); rows are never flipped.

#include <epoxy/gl.h>

#include <array>

#include "core/affine3.h"
#include "data/view.h"

namespace KVT {

// ((P X)_0 / (P X)_2, (P X)_1 / (P X)_2) for X = (x, y, z, 1); the depth (P X)_2 goes to
// `depth` when given.
std::array<double, 2> projectPoint(const KVT::Affine_3& projection, const Vec3& point,
                                   double* depth = nullptr);

// Copies share the images and the GL names; nothing is deleted on destruction: whoever made the
// names deletes them (deleteMatrixLists, glDeleteTextures).
struct GPUView : View {
  GLuint texture = 0;
  GLuint projectionList = 0;
  GLuint textureProjectionList = 0;

  GPUView() = default;
  explicit GPUView(const View& view) : View(view) {}

  // Compiles both lists. The texture list maps a point to s = (u + 0.5) / w, t = (v + 0.5) / h
  // and r = its [0, 1] depth (near 0, far 1) after scaling it by `depthScale` towards the camera.
  bool createMatrixLists(float depthScale);
  void deleteMatrixLists();
  // Uploads the loaded image, clamped to a transparent black border, with mipmaps: colour as
  // RGB, grey as RED, with a mask as RGBA (colour) or RG (grey) where the mask is the last
  // channel. `reuse` is 0 or a texture of the same size and format to overwrite. False when no
  // colour or grey image is loaded, or when the mask's size differs from the image's (a line on
  // the error stream).
  bool createTexture(GLuint reuse);
};

}  // namespace KVT
