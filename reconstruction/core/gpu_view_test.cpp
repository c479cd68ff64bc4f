/*
 * Draws points and samples textures through a GPU view in a live GL context, then compares the
 * pixels read back with values computed on the CPU. The projection test takes its cameras from
 * randomView and sends points through PointProbe, one per draw. The texture tests load small
 * images with createTexture and read back either the stored texels or a 2 x 1 rendering of them.
 * The fixture makes the context current before each test body, as the GL calls need it, and the
 * tests delete the textures that createTexture made.
 */
#include "reconstruction/core/gpu_view.h"

#include <gtest/gtest.h>

#include "data/view_testing.h"

#include <cmath>
#include <random>
#include <vector>

#include "at/global/rotation_averaging_testing.h"
#include "core/glsl_program.h"
#include "core/gpu_context.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/gpu_view_testing.h"
#include "testing/capture.h"
#include "testing/software_gl.h"

namespace KVT {
namespace {

// A view of w x h pixels with P = K [R | -R C] around `centre`.
View randomView(std::mt19937& random, int w, int h, const Vec3& centre) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double f = 40 + 60 * unit(random);
  // The skew stays below 0.3, the vertical focal length within 0.9 to 1.1 times f, and the
  // principal point between 40 and 60 percent of each side.
  const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(
      f, 0.3 * unit(random), w * (0.4 + 0.2 * unit(random)), 0, f * (0.9 + 0.2 * unit(random)),
      h * (0.4 + 0.2 * unit(random)), 0, 0, 1);
  const KVT::Matrix_3 r = lvx::testing::randomRotation(random);
  Vec3 c;
  for (int i = 0; i < 3; ++i) c[i] = centre[i] + 10 * (unit(random) - 0.5);
  const Vec3 rc = r * c;
  View view;
  view.id = 3;
  // Both corners belong to the rectangle, so a width of w ends at w - 1.
  view.imageRectangle = Box2i(0, 0, w - 1, h - 1);
  view.nearDepth = 1 + unit(random);
  // The far depth is 2 to 22 times the near one, so the depth range is never empty.
  view.farDepth = view.nearDepth * (2 + 20 * unit(random));
  view.setProjection(k * KVT::Affine_3(r, {-rc[0], -rc[1], -rc[2]}));
  return view;
}

class GPUViewTest : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no GL call is made without a
  // context.
  void SetUp() override {
    ASSERT_TRUE(GPUContext::instance().initialize());
    ASSERT_TRUE(GPUContext::instance().makeCurrent());
  }
  // Samples the view's texture past its left border and at its first texel.
  static void expectTransparentBorder(const GPUView& view);
};

TEST_F(GPUViewTest, ListsDrawPointsIntoThePixelTheProjectionPredicts) {
  constexpr int kW = 64, kH = 48;
  lvx::testing::PointProbe probe;
  ASSERT_TRUE(probe.ok());
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0, 1);
  int checked = 0;
  // The second round moves the cameras to around (50, -50, 25), where the translation column of
  // the projection is large.
  for (const double offset : {0.0, 50.0}) {
    for (int trial = 0; trial < 10; ++trial) {
      GPUView view(randomView(random, kW, kH, {offset, -offset, 0.5 * offset}));
      // Odd trials scale the depth that is expected in alpha, while the expected pixel stays that
      // of the unscaled projection.
      const float depthScale = trial % 2 ? 0.9995f : 1.0f;
      // Points at random pixels and depths, with the corner pixels at the near and far limits
      // among them.
      std::vector<Vec3> points;
      // The factors hold the points just inside the limits, where rounding could otherwise clip
      // them. The order matters: points[1], used below, is the last pixel at the near depth.
      for (double d : {view.nearDepth * 1.0001, view.farDepth * 0.9999}) {
        points.push_back(view.backProject(0, 0, d));
        points.push_back(view.backProject(kW - 1, kH - 1, d));
      }
      // Back-projection and projection are inverse to each other.
      double depth0 = 0;
      const std::array<double, 2> corner = projectPoint(view.camera.projection, points[1], &depth0);
      EXPECT_NEAR(corner[0], kW - 1, 1e-9);
      EXPECT_NEAR(corner[1], kH - 1, 1e-9);
      EXPECT_NEAR(depth0, view.nearDepth * 1.0001, 1e-9);
      while (points.size() < 100) {
        const double d = view.nearDepth + (view.farDepth - view.nearDepth) * unit(random);
        // Pixel centres lie at whole coordinates, so the image spans -0.5 to 63.5 in u. Drawing u
        // from -1 to 64 puts some points up to half a pixel outside, which must light nothing.
        const double u = -1 + (kW + 1) * unit(random), v = -1 + (kH + 1) * unit(random);
        points.push_back(view.backProject(u, v, d));
      }
      // One point per draw: later points never hide earlier ones.
      for (size_t i = 0; i < points.size(); ++i) {
        const Image<RGBA<float>> image = probe.draw(view, points, i, 1, depthScale);
        double depth = 0;
        const std::array<double, 2> uv = projectPoint(view.camera.projection, points[i], &depth);
        // Rounds to the nearest pixel centre: u = 63.4 gives pixel 63, u = 63.6 gives 64, which is
        // outside. The fractions fu and fv then run from 0 to 1 across that pixel.
        const int px = int(std::floor(uv[0] + 0.5)), py = int(std::floor(uv[1] + 0.5));
        const double fu = uv[0] + 0.5 - px, fv = uv[1] + 0.5 - py;
        // A point this close to a pixel border may fall on either side.
        if (std::min({fu, 1 - fu, fv, 1 - fv}) < 2e-3) continue;
        const bool inside = px >= 0 && py >= 0 && px < kW && py < kH;
        // The probe writes index + 1 in red, so even point 0 counts as lit. Scanning the whole
        // target also catches a point that lands in the wrong place or covers more than one pixel.
        int lit = 0;
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) lit += image(x, y).r != 0;
        ASSERT_EQ(lit, inside ? 1 : 0) << "point " << i << " at " << uv[0] << " " << uv[1];
        if (!inside) continue;
        const RGBA<float>& value = image(px, py);
        ASSERT_EQ(value.r, float(i + 1)) << uv[0] << " " << uv[1];
        // Texture coordinates count from the pixel's outer edge, hence the half: u = 0 must give
        // 0.5 / 64.
        EXPECT_NEAR(value.g, (uv[0] + 0.5) / kW, 1e-3);
        EXPECT_NEAR(value.b, (uv[1] + 0.5) / kH, 1e-3);
        const double n = view.nearDepth, f = view.farDepth, d = depth * depthScale;
        // Perspective depth mapped to 0 at the near plane and 1 at the far one. With n = 1, f = 3
        // and d = 1.5 the fraction is (4 * 1.5 - 6) / 3 = 0, so alpha is 0.5.
        EXPECT_NEAR(value.a, 0.5 * ((f + n) * d - 2 * f * n) / ((f - n) * d) + 0.5, 1e-3);
        ++checked;
      }
      // The probe deletes the lists after each draw, which must also reset the handle.
      EXPECT_EQ(view.projectionList, 0u);
    }
  }
  // Of the 2000 draws, those near a pixel border or outside the image are skipped; this bound
  // keeps the test from passing with few comparisons made.
  EXPECT_GT(checked, 1000);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GPUViewTest, TextureChannelsFollowTheLoadedImages) {
  constexpr int kW = 5, kH = 3;
  const Image<RGB<unsigned char>> colour = lvx::testing::colourPattern(kW, kH);
  Image<unsigned char> grey(kW, kH), mask(kW, kH);
  for (int i = 0; i < kW * kH; ++i) {
    // The greys fall from 200 to 186, so no two texels agree and a shifted or flipped upload
    // shows. The mask is 0 at each third texel, starting with the first.
    grey.data()[i] = static_cast<unsigned char>(200 - i);
    mask.data()[i] = i % 3 ? 255 : 0;
  }
  struct Case {
    const char* name;
    bool colour, grey, mask;
    GLint internalFormat;  // 0: refused
  };
  // The "colour and mask" case also sets a grey image, and the colour must win. A mask without an
  // image is refused.
  const Case cases[] = {
      {"colour", true, false, false, GL_RGBA},        {"grey", false, true, false, GL_RG},
      {"colour and mask", true, true, true, GL_RGBA}, {"grey and mask", false, true, true, GL_RG},
      {"mask alone", false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GPUView view;
    view.imageRectangle = Box2i(0, 0, kW - 1, kH - 1);
    if (c.colour) view.colorImage = colour;
    if (c.grey) view.greyImage = grey;
    if (c.mask) view.maskImage = mask;
    const uint64_t before = glGetError();
    ASSERT_EQ(before, 0u);
    ASSERT_EQ(view.createTexture(0), c.internalFormat != 0);
    if (c.internalFormat == 0) {
      // The refused case may leave the name 0, which glDeleteTextures ignores.
      glDeleteTextures(1, &view.texture);
      continue;
    }
    glBindTexture(GL_TEXTURE_2D, view.texture);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, c.internalFormat);
    std::vector<unsigned char> rgba(kW * kH * 4);
    // Packs rows without padding, so texel i starts at byte 4 * i.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (int i = 0; i < kW * kH; ++i) {
      const unsigned char* p = &rgba[size_t(i) * 4];
      if (c.colour) {
        const RGB<unsigned char>& e = colour.data()[i];
        EXPECT_EQ(p[0], e.r);
        EXPECT_EQ(p[1], e.g);
        EXPECT_EQ(p[2], e.b);
        EXPECT_EQ(p[3], c.mask ? mask.data()[i] : 255);
      } else {
        // A two-channel texture holds the mask in green, where a colour one has it in alpha. Blue
        // and alpha are not stored, so they are not compared.
        EXPECT_EQ(p[0], grey.data()[i]);
        EXPECT_EQ(p[1], c.mask ? mask.data()[i] : 255);
      }
    }
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, GL_CLAMP_TO_BORDER);
    // Reusing the texture overwrites it in place.
    const GLuint first = view.texture;
    ASSERT_TRUE(view.createTexture(first));
    EXPECT_EQ(view.texture, first);
    glDeleteTextures(1, &view.texture);
  }

  // A mask one column wider than its image must make createTexture fail and name the view and both
  // sizes.
  GPUView mismatched;
  mismatched.id = 8;
  mismatched.greyImage = grey;
  mismatched.maskImage = Image<unsigned char>(kW + 1, kH);
  const lvx::testing::Printed printed =
      lvx::testing::capture([&] { return mismatched.createTexture(0); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "Error: The mask of view 8 is 6x3 pixels, its image 5x3\n");
  glDeleteTextures(1, &mismatched.texture);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The matching tells a window sample past the image's border by its alpha, with or without a
// mask, in colour and in grey.
TEST_F(GPUViewTest, SamplingOutsideTheTextureGivesTransparentBlack) {
  Image<unsigned char> opaque(4, 4);
  // With a fully opaque mask, an alpha of 0 can only come from the border.
  for (int i = 0; i < 16; ++i) opaque.data()[i] = 255;
  const struct {
    const char* name;
    bool colour, mask;
  } cases[] = {{"colour", true, false},
               {"colour and mask", true, true},
               {"grey", false, false},
               {"grey and mask", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GPUView view;
    if (c.colour) view.colorImage = lvx::testing::colourPattern(4, 4);
    if (!c.colour) view.greyImage = Image<unsigned char>(4, 4);
    if (c.mask) view.maskImage = opaque;
    ASSERT_TRUE(view.createTexture(0));
    // A failed assertion in the helper returns from the helper alone, so the texture is still
    // deleted.
    expectTransparentBorder(view);
    glDeleteTextures(1, &view.texture);
  }
}

// Renders two pixels whose centres are at x = 0.5 and 1.5, which the shader tells apart at 1.0.
// The left one samples at -0.6, that is 2.4 texels outside a 4-texel image and beyond the reach of
// linear filtering; the right one samples at 0.125, the exact centre of the first texel.
void GPUViewTest::expectTransparentBorder(const GPUView& view) {
  const char* const fragmentSource = R"(#version 450 core
uniform sampler2D image;
layout(location = 0) out vec4 color;
void main() { color = gl_FragCoord.x < 1.0 ? texture(image, vec2(-0.6, 0.5))
                                           : texture(image, vec2(0.125, 0.125)); }
)";
  const char* const vertexSource = R"(#version 450 core
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";
  GLSLProgram program;
  ASSERT_TRUE(program.addShader(vertexSource, GL_VERTEX_SHADER, "v", "borderProgram"));
  ASSERT_TRUE(program.addShader(fragmentSource, GL_FRAGMENT_SHADER, "f", "borderProgram"));
  ASSERT_TRUE(program.link());
  program.setTexture("image", view.texture, 0);
  GLuint target = 0;
  glGenTextures(1, &target);
  // A float target returns the sampled values without rounding them to bytes.
  ASSERT_TRUE(allocateFloatTexture(target, 2, 1, GL_RGBA, GL_RGBA32F));
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glViewport(0, 0, 2, 1);
  // Two triangles in clip coordinates cover the whole viewport, so both pixels are written.
  const float quad[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
  GLBuffer buffer;
  glGenBuffers(1, &buffer.name);
  ASSERT_TRUE(buffer.setData(quad, 6, 2, GL_STATIC_DRAW));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, view.texture);
  program.use();
  buffer.draw(GL_TRIANGLES, 0);
  program.unuse();
  Image<RGBA<float>> image(2, 1);
  ASSERT_TRUE(readRGBAFloatFramebuffer(image));
  EXPECT_EQ(image(0, 0), (RGBA<float>{0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(image(1, 0).r, 0);  // texel (0, 0) of the ramp is (0, 0, 0), of grey 0
  EXPECT_FLOAT_EQ(image(1, 0).a, 1);
  buffer.release();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  program.release();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace KVT
