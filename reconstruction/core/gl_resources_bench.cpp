// Uploads and read-backs of a surveyed photo through the GPU layer beside plain
// glTexSubImage2D / glReadPixels loops on the same context, in one run. Prints the throughput of
// each, the ratio layer / plain (1 or more is as fast) and the peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/gpu_context.h"
#include "data/image_file.h"
#include "reconstruction/core/gl_resources.h"
#include "testing/datasets.h"
#include "testing/software_gl.h"

namespace {

// The first call stays outside the timing, so one-off set-up costs don't count. The glFinish
// before the clock starts drains that call, and the one after the loop waits for commands still
// queued. With 6 megapixels, 10 repeats and 0.5 s elapsed the result is 120.
double megapixelsPerSecond(const std::function<void()>& run, double megapixels, int repeats) {
  run();
  glFinish();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) run();
  glFinish();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return megapixels * repeats / elapsed.count();
}

void report(const char* name, double layer, double plain) {
  std::printf("%-22s layer %8.1f MP/s  plain %8.1f MP/s  ratio %.2f\n", name, layer, plain,
              layer / plain);
}

}  // namespace

int main() {
  const auto datasets = lvx::testing::datasetsDir();
  KVT::RgbImage photo;
  // The `!datasets` test comes first because the path is built by dereferencing it. Absent photos
  // end the run with code 0, a skip and not a failure; a context that can't be made gives 1.
  if (!datasets || !KVT::loadImage(photo, *datasets / "herz-jesus-p8/images/0000.jpg")) {
    std::printf("skipped: the shared photo sets are absent\n");
    return 0;
  }
  KVT::GPUContext& context = KVT::GPUContext::instance();
  if (!context.initialize() || !context.makeCurrent()) return 1;
  const int w = photo.width(), h = photo.height();
  const double megapixels = w * double(h) * 1e-6;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  KVT::allocateFloatTexture(texture, w, h, GL_RGB, GL_RGB8);
  const unsigned char* pixels = reinterpret_cast<const unsigned char*>(photo.data());
  report("RGB upload",
         megapixelsPerSecond([&] { KVT::uploadTextureData(texture, pixels, 0, 0, w, h, GL_RGB); },
                             megapixels, 10),
         megapixelsPerSecond(
             [&] {
               glBindTexture(GL_TEXTURE_2D, texture);
               // RGB rows are 3 * w bytes with no padding. Under GL's default alignment of 4, a
               // width of 1001 (3003 bytes) would be read as 3004 bytes per row and shear the
               // picture.
               glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
               glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels);
             },
             megapixels, 10));

  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  // This framebuffer stays bound for both read-back comparisons, since glReadPixels takes its
  // pixels from the bound one.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  KVT::Image<KVT::RGBA<float>> rgba(w, h);
  report("RGBA float read-back",
         megapixelsPerSecond([&] { KVT::readRGBAFloatFramebuffer(rgba); }, megapixels, 5),
         megapixelsPerSecond(
             [&] {
               // An RGBA float pixel is 16 bytes, so alignment 4 never adds padding.
               glPixelStorei(GL_PACK_ALIGNMENT, 4);
               glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, rgba.data());
             },
             megapixels, 5));
  KVT::Image<unsigned char> bytes(w, h);
  report("byte read-back",
         megapixelsPerSecond([&] { KVT::readByteFramebuffer(bytes, GL_RED); }, megapixels, 10),
         megapixelsPerSecond(
             [&] {
               // One byte per pixel: a width that isn't a multiple of 4 needs alignment 1.
               glPixelStorei(GL_PACK_ALIGNMENT, 1);
               glReadPixels(0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
             },
             megapixels, 10));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, hence the single division; the peak covers the whole process,
  // both paths together.
  std::printf("peak memory %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
