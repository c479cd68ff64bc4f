/*
 * Runs texture uploads, framebuffer read-backs, buffer sizing and deletions on a live GL context
 * and checks both the data and the number of transfers. The fixture makes the context current
 * first, and overrides then stand in for a GPU vendor or a memory size. Transfers are counted as
 * the difference of a process-wide counter around one call, and the pixels are compared with what
 * was uploaded or drawn. Refused requests are judged by their return value and the captured error
 * stream. Several checks query whatever object is bound, so they rely on the layer leaving its
 * object bound.
 */
#include "reconstruction/core/gl_resources.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "core/gpu_context.h"
#include "core/gpu_context_internal.h"
#include "reconstruction/core/gl_resources_internal.h"
#include "testing/capture.h"
#include "testing/software_gl.h"

namespace KVT {
namespace {

// Makes the context report one vendor for the life of the object.
class ScopedVendor {
 public:
  explicit ScopedVendor(bool intel, bool amd) {
    VendorFlags flags;
    flags.intel = intel;
    flags.amd = amd;
    setVendorOverride(flags);
  }
  // Lifting the override here also covers a failed ASSERT, which returns from the test body early;
  // later tests would otherwise run under the wrong vendor.
  ~ScopedVendor() { setVendorOverride(std::nullopt); }
};

class GLResourcesTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test makes GL calls without a
  // current context.
  void SetUp() override {
    ASSERT_TRUE(GPUContext::instance().initialize());
    ASSERT_TRUE(GPUContext::instance().makeCurrent());
  }
};

// The fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
std::vector<unsigned char> randomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(count);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

TEST_F(GLResourcesTest, WideRgbUploadsGoInStripsOnAmdOnly) {
  struct Case {
    const char* name;
    bool amd;
    int width;
    GLenum format;
    int channels;
    uint64_t calls;
  };
  // Strips are at most 4096 pixels wide: 4097 goes as 4096 + 1, two calls, and 8193 as 4096 + 4096
  // + 1, three. The RGBA, RG and other-vendor rows differ from the first case in one respect and
  // must stay at one call.
  const Case cases[] = {
      {"AMD RGB 4097", true, 4097, GL_RGB, 3, 2},    {"AMD RGB 4096", true, 4096, GL_RGB, 3, 1},
      {"AMD RGBA 4097", true, 4097, GL_RGBA, 4, 1},  {"AMD RG 4097", true, 4097, GL_RG, 2, 1},
      {"other RGB 4097", false, 4097, GL_RGB, 3, 1}, {"AMD RGB 8193", true, 8193, GL_RGB, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVendor vendor(false, c.amd);
    constexpr int kHeight = 3;
    // A row of 4097 RGB pixels is 12291 bytes, not a multiple of 4, and there are three rows, so a
    // wrong row stride or alignment shows from the second row on.
    const std::vector<unsigned char> pixels =
        randomBytes(size_t(c.width) * kHeight * c.channels, unsigned(c.width));
    GLuint texture = 0;
    glGenTextures(1, &texture);
    ASSERT_TRUE(allocateFloatTexture(texture, c.width, kHeight, c.format, GLint(c.format)));
    const uint64_t before = pixelTransferCalls();
    ASSERT_TRUE(uploadTextureData(texture, pixels.data(), 0, 0, c.width, kHeight, c.format));
    EXPECT_EQ(pixelTransferCalls() - before, c.calls);
    std::vector<unsigned char> back(pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads the texture bound to GL_TEXTURE_2D, which is the one just uploaded as long as the
    // layer leaves it bound.
    glGetTexImage(GL_TEXTURE_2D, 0, c.format, GL_UNSIGNED_BYTE, back.data());
    EXPECT_TRUE(back == pixels);
    glDeleteTextures(1, &texture);
  }
}

// A framebuffer of the given size whose single colour attachment holds `internalFormat`.
class Target {
 public:
  // Leaves the framebuffer bound and the viewport set, so the clears and read-backs that follow
  // act on it. A constructor can't return a failure, so the result of the storage call is kept for
  // ok().
  Target(int width, int height, GLenum internalFormat) {
    glGenRenderbuffers(1, &renderbuffer_);
    ok_ = setRenderbufferStorage(renderbuffer_, width, height, internalFormat);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
    glViewport(0, 0, width, height);
  }
  // Goes back to the default framebuffer before the names are deleted.
  ~Target() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &renderbuffer_);
  }
  bool ok() const { return ok_; }

 private:
  GLuint renderbuffer_ = 0;
  GLuint framebuffer_ = 0;
  bool ok_ = false;
};

// Fills every row of the bound target with values of its own, one scissored clear per row:
// exact for floats and ints alike.
void drawCoordinates(int width, int height, bool integer) {
  // The scissor rectangle limits glClearBuffer to one row. It must be off again afterwards, or
  // later clears would touch the last row only.
  glEnable(GL_SCISSOR_TEST);
  for (int y = 0; y < height; ++y) {
    glScissor(0, y, width, 1);
    if (integer) {
      // Row 0 holds -3 and row 1 holds 4, so a lost sign shows too. Integer attachments need the
      // integer clear; the float one is undefined on them.
      const GLint value[4] = {y * 7 - 3, 1, 2, 3};
      glClearBufferiv(GL_COLOR, 0, value);
    } else {
      // Row 2 holds 2.25, 0.5, -2, 1. Quarters and halves are exact in binary, which lets the
      // tests compare with ==.
      const GLfloat value[4] = {float(y) + 0.25f, 0.5f, float(-y), 1.0f};
      glClearBufferfv(GL_COLOR, 0, value);
    }
  }
  glDisable(GL_SCISSOR_TEST);
}

TEST_F(GLResourcesTest, LargeReadBacksGoInBlocksOnIntelOnly) {
  struct Case {
    const char* name;
    bool intel;
    int width, height;
    uint64_t calls;
  };
  // A side over 4096 splits the read: 4097x10 goes as 4096 + 1 columns, 10x4097 as 4096 + 1 rows.
  // 4096x4096 sits on the limit and stays whole.
  const Case cases[] = {
      {"Intel 4097x10", true, 4097, 10, 2},
      {"Intel 10x4097", true, 10, 4097, 2},
      {"other 4097x10", false, 4097, 10, 1},
      {"Intel 4096x4096", true, 4096, 4096, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVendor vendor(c.intel, false);
    {
      // Each format has its own scope, so one target is gone before the next binds its
      // framebuffer; a later destructor would unbind the new one.
      Target target(c.width, c.height, GL_R32F);
      ASSERT_TRUE(target.ok());
      drawCoordinates(c.width, c.height, false);
      Image<float> image(c.width, c.height);
      const uint64_t before = pixelTransferCalls();
      ASSERT_TRUE(readFloatFramebuffer(image, GL_RED));
      EXPECT_EQ(pixelTransferCalls() - before, c.calls);
      // Tall images are sampled every 97th row to save time. In the 10x4097 case that stops at row
      // 4074, so row 4096, the second block, is checked by the formats below, which visit each
      // row. Column 4096 of the wide case is the second block there.
      for (int y = 0; y<c.height; y += c.height> 100 ? 97 : 1)
        for (int x : {0, c.width / 2, c.width - 1}) ASSERT_EQ(image(x, y), float(y) + 0.25f);
    }
    // Only 4096x4096, about 16.8 million pixels, is skipped for the remaining formats; 10x4097 has
    // 40970. The product is taken in 64 bits.
    if (c.width * int64_t(c.height) > 100000) continue;
    {
      Target target(c.width, c.height, GL_R32I);
      ASSERT_TRUE(target.ok());
      drawCoordinates(c.width, c.height, true);
      Image<int> image(c.width, c.height);
      const uint64_t before = pixelTransferCalls();
      // An integer attachment can only be read with an integer format; GL_RED would be an invalid
      // operation.
      ASSERT_TRUE(readIntFramebuffer(image, GL_RED_INTEGER));
      EXPECT_EQ(pixelTransferCalls() - before, c.calls);
      for (int y = 0; y < c.height; ++y)
        for (int x : {0, c.width / 2, c.width - 1}) ASSERT_EQ(image(x, y), y * 7 - 3);
    }
    {
      Target target(c.width, c.height, GL_RGBA32F);
      ASSERT_TRUE(target.ok());
      drawCoordinates(c.width, c.height, false);
      Image<RGBA<float>> image(c.width, c.height);
      const uint64_t before = pixelTransferCalls();
      ASSERT_TRUE(readRGBAFloatFramebuffer(image));
      EXPECT_EQ(pixelTransferCalls() - before, c.calls);
      for (int y = 0; y < c.height; ++y)
        for (int x : {0, c.width / 2, c.width - 1})
          ASSERT_EQ(image(x, y), (RGBA<float>{float(y) + 0.25f, 0.5f, float(-y), 1.0f}));
    }
    {
      Target target(c.width, c.height, GL_RGBA8);
      ASSERT_TRUE(target.ok());
      glEnable(GL_SCISSOR_TEST);
      for (int y = 0; y < c.height; ++y) {
        glScissor(0, y, c.width, 1);
        // Stored in 8 bits, k / 255 comes back as exactly k: row 300 gives 44 / 255 and the byte
        // 44. The values of drawCoordinates would be clamped to [0, 1] in this format.
        glClearColor(float(y % 256) / 255.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      glDisable(GL_SCISSOR_TEST);
      Image<RGB<unsigned char>> image(c.width, c.height);
      const uint64_t before = pixelTransferCalls();
      ASSERT_TRUE(readRGBFramebuffer(image, GL_RGB));
      EXPECT_EQ(pixelTransferCalls() - before, c.calls);
      for (int y = 0; y < c.height; ++y)
        for (int x : {0, c.width / 2, c.width - 1})
          ASSERT_EQ(image(x, y), (RGB<unsigned char>{(unsigned char)(y % 256), 255, 0}));
    }
  }
}

TEST_F(GLResourcesTest, ByteReadBackOfAPhotoSizedTextureIsBitExact) {
  constexpr int kW = 3072, kH = 2048;
  const std::vector<unsigned char> pixels = randomBytes(size_t(kW) * kH, 5);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  Image<unsigned char> source(kW, kH);
  std::copy(pixels.begin(), pixels.end(), source.data());
  // An 8-bit red texture keeps each byte unchanged through upload and read-back, so equality can
  // be demanded.
  ASSERT_TRUE(createImageTexture(texture, source, GL_RED, GL_R8));
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  Image<unsigned char> image(kW, kH);
  ASSERT_TRUE(readByteFramebuffer(image, GL_RED));
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image.data()));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
}

TEST_F(GLResourcesTest, OversizedRequestsFailBeforeAnyAllocation) {
  // With the AMD flag set, the RGB upload below falls under the strip rule, so the size check has
  // to come before it.
  ScopedVendor vendor(false, true);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  // The limit depends on the GPU, so the expected message is built from the queried value.
  GLint limit = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  const std::string line = "Error: A texture of 100000x100000 pixels exceeds the GPU limit of " +
                           std::to_string(limit) + " pixels per side\n";
  lvx::testing::Printed printed = lvx::testing::capture(
      [&] { return allocateFloatTexture(texture, 100000, 100000, GL_RGB, GL_RGB); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, line);
  // The AMD strip rule would stage height x 4096 x 3 bytes: refused first.
  printed = lvx::testing::capture(
      [&] { return uploadTextureData(texture, nullptr, 0, 0, 100000, 100000, GL_RGB); });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("100000x100000"), std::string::npos);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLResourcesTest, BufferSizesAreCheckedInSixtyFourBitsAgainstTheGpuMemory) {
  // The override reports KiB, while the messages give bytes: 1 becomes 1024.
  setMemoryQueryOverride([](uint32_t& total, uint32_t& available) {
    total = available = 1;  // 1 KiB
    return true;
  });
  GLBuffer buffer;
  glGenBuffers(1, &buffer.name);
  // 128 x 2 floats are 1024 bytes, exactly the limit, and pass; 257 floats are 1028 bytes and are
  // refused.
  const std::vector<float> values(256, 1.5f);
  EXPECT_TRUE(buffer.setData(values.data(), 128, 2, GL_STATIC_DRAW));
  EXPECT_EQ(buffer.type, GLenum(GL_FLOAT));
  // The count is in elements of two floats, not in single floats.
  EXPECT_EQ(buffer.count, 128u);
  GLint size = 0;
  // Asks GL for the size of the buffer bound to GL_ARRAY_BUFFER, so setData must leave its buffer
  // bound.
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  EXPECT_EQ(size, 1024);
  lvx::testing::Printed printed =
      lvx::testing::capture([&] { return buffer.setData(values.data(), 257, 1, GL_STATIC_DRAW); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err,
            "Error: An OpenGL buffer of 1028 bytes exceeds the GPU memory of 1024 bytes\n");
  // 2^31 x 2 floats: 16 GiB, which wraps to 0 in 32 bits.
  setMemoryQueryOverride(nullptr);
  printed =
      lvx::testing::capture([&] { return buffer.setData(nullptr, 1u << 31, 2, GL_STATIC_DRAW); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err,
            "Error: An OpenGL buffer of 17179869184 bytes exceeds the GPU memory of 1073741824 "
            "bytes\n");
  // Neither refused call changed the count of the data set before.
  EXPECT_EQ(buffer.count, 128u);
  buffer.release();
  EXPECT_EQ(buffer.count, 0u);
  EXPECT_EQ(buffer.type, 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLResourcesTest, DeletingShrunkObjectsKeepsTheCallersBindingsAndMakesNoNewNames) {
  const int side = 256;
  // `never` gets a name but is never bound, so GL has no texture object behind it; deleting it
  // with the others must work as well.
  GLuint kept = 0, never = 0, textures[2] = {0, 0}, renderbuffers[2] = {0, 0};
  glGenTextures(1, &kept);
  glGenTextures(1, &never);
  glGenTextures(2, textures);
  for (GLuint t : textures) ASSERT_TRUE(allocateFloatTexture(t, side, side, GL_RGBA, GL_RGBA32F));
  // Acts on the bound texture, textures[1], the last one allocated, so one of the two has a mipmap
  // chain and the other a single level.
  glGenerateMipmap(GL_TEXTURE_2D);
  glGenRenderbuffers(2, renderbuffers);
  ASSERT_TRUE(setRenderbufferStorage(renderbuffers[0], side, side, GL_R32F));
  ASSERT_TRUE(setRenderbufferStorage(renderbuffers[1], side, side, GL_DEPTH_COMPONENT));
  // From here `kept` is the bound texture and renderbuffers[1], the last one given storage, the
  // bound render buffer. Neither is in the deletions below, so both bindings must survive them.
  glBindTexture(GL_TEXTURE_2D, kept);
  const GLuint names[3] = {textures[0], textures[1], never};
  deleteTextures(3, names);
  deleteRenderbuffers(1, &renderbuffers[0]);
  for (GLuint t : textures) EXPECT_FALSE(glIsTexture(t));
  EXPECT_FALSE(glIsRenderbuffer(renderbuffers[0]));
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(GLuint(bound), kept);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), renderbuffers[1]);
  GLint width = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  EXPECT_EQ(width, side) << "the render buffer still bound keeps its storage";
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &kept);
  glDeleteRenderbuffers(1, &renderbuffers[1]);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLResourcesTest, GLErrorsArePrintedWithSixteenHexDigits) {
  GLuint renderbuffer = 0;
  glGenRenderbuffers(1, &renderbuffer);
  const lvx::testing::Printed printed = lvx::testing::capture(
      [&] { return setRenderbufferStorage(renderbuffer, 4, 4, 0x7777); });  // no such format
  // GL answers an unknown format with GL_INVALID_ENUM, 0x500, padded here to sixteen digits.
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "Failed to set OpenGL render buffer: error 0x0000000000000500\n");
  glDeleteRenderbuffers(1, &renderbuffer);
}

}  // namespace
}  // namespace KVT
