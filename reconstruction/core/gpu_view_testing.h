#pragma once

// Drawing points through the display lists of a GPU view, for the tests of the projections:
// each point lands as one pixel holding its index + 1 in red and its texture-list coordinates
// s, t, r in green, blue and alpha.

#include <gtest/gtest.h>

#include <vector>

#include "core/glsl_program.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/gpu_view.h"

namespace lvx::testing {

class PointProbe {
 public:
  // Needs the GPU context current; ok() tells whether the program was built.
  PointProbe() {
    KVT::VertexShader vertex;
    KVT::FragmentShader fragment;
    ok_ = vertex.compile(kVertex, "probeVShader") && fragment.compile(kFragment, "probeFShader") &&
          program_.combineShaders2(vertex, fragment, "probeProgram");
  }
  ~PointProbe() {
    program_.release();
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &target_);
  }
  PointProbe(const PointProbe&) = delete;
  PointProbe& operator=(const PointProbe&) = delete;

  bool ok() const { return ok_; }

  // Points first .. first + count - 1 drawn in that order through the view's lists (which it
  // creates with `depthScale` and deletes again) into a target of the view's size.
  KVT::Image<KVT::RGBA<float>> draw(KVT::GPUView& view, const std::vector<KVT::Vec3>& points,
                                    size_t first, size_t count, float depthScale = 1.0f) {
    const int w = view.imageWidth(), h = view.imageHeight();
    if (w != width_ || h != height_) makeTarget(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, w, h);
    const float none[4] = {0, 0, 0, 0};
    glClearBufferfv(GL_COLOR, 0, none);
    view.createMatrixLists(depthScale);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glCallList(view.projectionList);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glCallList(view.textureProjectionList);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    view.deleteMatrixLists();
    std::vector<float> vertices, indices;
    for (size_t i = first; i < first + count; ++i) {
      for (double x : points[i]) vertices.push_back(static_cast<float>(x));
      indices.push_back(float(i));
    }
    KVT::GLBuffer positions, ids;
    glGenBuffers(1, &positions.name);
    glGenBuffers(1, &ids.name);
    EXPECT_TRUE(positions.setData(vertices.data(), uint32_t(count), 3, GL_STATIC_DRAW));
    EXPECT_TRUE(ids.setData(indices.data(), uint32_t(count), 1, GL_STATIC_DRAW));
    program_.use();
    ids.bindAttribute(1);
    positions.draw(GL_POINTS, 0);
    glDisableVertexAttribArray(1);
    program_.unuse();
    positions.release();
    ids.release();
    KVT::Image<KVT::RGBA<float>> image(w, h);
    EXPECT_TRUE(KVT::readRGBAFloatFramebuffer(image));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return image;
  }

 private:
  static constexpr const char* kVertex = R"(#version 450 compatibility
layout(location = 0) in vec3 position;
layout(location = 1) in float index;
flat out vec4 value;
void main() {
  vec4 p = vec4(position, 1.0);
  gl_Position = gl_ProjectionMatrix * p;
  vec4 t = gl_TextureMatrix[0] * p;
  value = vec4(index + 1.0, t.xyz / t.w);
}
)";
  static constexpr const char* kFragment = R"(#version 450 compatibility
flat in vec4 value;
layout(location = 0) out vec4 color;
void main() { color = value; }
)";

  void makeTarget(int w, int h) {
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &target_);
    glGenTextures(1, &target_);
    EXPECT_TRUE(KVT::allocateFloatTexture(target_, w, h, GL_RGBA, GL_RGBA32F));
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
    width_ = w;
    height_ = h;
  }

  KVT::GLSLProgram program_;
  bool ok_ = false;
  GLuint target_ = 0;
  GLuint framebuffer_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace lvx::testing
