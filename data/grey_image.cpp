/*
 * Converts between RGB and one-byte grey pixels and shrinks either kind by a whole factor. Decoded
 * mask files get integer weights and photos floating-point ones, and the two can differ by one
 * grey level. Both reduceImage overloads hand a summing and a dividing function to reduce, which
 * sends factor 2 to the byte loop in halveRow and gathers 64-bit block sums for other factors.
 * Both routes truncate, so the choice of loop does not show in the pixels.
 */
#include "data/grey_image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/vector_clones.h"
#include "data/image_file.h"

namespace KVT {

// The weights 77, 150 and 29 add up to 256, so a pixel with three channels of v gives 256 v >> 8 =
// v, and white stays 255.
bool loadImageAsGrey(GreyImage& grey, const std::filesystem::path& path) {
  RgbImage colour;
  if (!loadImage(colour, path)) return false;
  GreyImage result(colour.width(), colour.height());
  for (int y = 0; y < colour.height(); ++y) {
    const Rgb8* in = colour.row(y);
    unsigned char* out = result.row(y);
    for (int x = 0; x < colour.width(); ++x)
      out[x] = static_cast<unsigned char>((77 * in[x].r + 150 * in[x].g + 29 * in[x].b) >> 8);
  }
  // Decoding and conversion work on local images, so a failed load has returned before the
  // caller's image is touched.
  grey = result;
  return true;
}

GreyImage greyImage(const RgbImage& photo) {
  GreyImage grey(photo.width(), photo.height());
  for (int y = 0; y < photo.height(); ++y) {
    const Rgb8* in = photo.row(y);
    unsigned char* out = grey.row(y);
    for (int x = 0; x < photo.width(); ++x)
      out[x] = static_cast<unsigned char>(0.59 * in[x].g + 0.3 * in[x].r + 0.11 * in[x].b);
  }
  return grey;
}

RgbImage greyAsRgb(const GreyImage& grey) {
  RgbImage rgb(grey.width(), grey.height());
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) {
      const unsigned char g = grey(x, y);
      rgb(x, y) = {g, g, g};
    }
  return rgb;
}

namespace {

// Each pixel of `out` the truncated per-channel mean of a 2 x 2 block of rows `a` and `b`, pixels
// being `channels` interleaved bytes.
LVX_VECTOR_CLONES void halveRow(const unsigned char* a, const unsigned char* b, int channels,
                                int width, unsigned char* out) {
  // Byte k is channel c of the block's left pixel, and k + n the same channel of its right one.
  // The sum is unsigned because four bytes reach 1020, which 8 bits cannot hold.
  const auto mean = [&](std::ptrdiff_t i, int c, int n) {
    const std::ptrdiff_t k = 2 * n * i + c;
    return static_cast<unsigned char>((unsigned(a[k]) + a[k + n] + b[k] + b[k + n]) >> 2);
  };
  // A constant channel count lets the loops vectorise.
  if (channels == 3) {
    // Two pixels are three 16-bit words (r0 g0, b0 r1, g1 b1): a stride the loop vectorises at,
    // where six bytes is not.
    const auto word = [](const unsigned char* p) {
      // Copying with memcpy allows p to be an odd address. On a little-endian machine the first
      // byte lands in the lower half of the result.
      std::uint16_t w;
      std::memcpy(&w, p, sizeof w);
      return unsigned(w & 0xff) + unsigned(w >> 8) * 0x10000u;  // the bytes, 16 bits apart
    };
#pragma omp simd
    for (int i = 0; i < width; ++i) {
      const std::ptrdiff_t k = 6 * std::ptrdiff_t(i);
      // Adding the two rows gives two sums per word, each at most 510, so the lower half does not
      // carry into the upper one.
      const unsigned w0 = word(a + k) + word(b + k), w1 = word(a + k + 2) + word(b + k + 2),
                     w2 = word(a + k + 4) + word(b + k + 4);
      unsigned char* o = out + 3 * std::ptrdiff_t(i);
      // Red is r0 from the low half of w0 plus r1 from the high half of w1; green pairs w0 with
      // w2, and blue w1 with w2.
      o[0] = static_cast<unsigned char>(((w0 & 0xffff) + (w1 >> 16)) >> 2);
      o[1] = static_cast<unsigned char>(((w0 >> 16) + (w2 & 0xffff)) >> 2);
      o[2] = static_cast<unsigned char>(((w1 & 0xffff) + (w2 >> 16)) >> 2);
    }
  } else if (channels == 1) {
#pragma omp simd
    for (int i = 0; i < width; ++i) out[i] = mean(i, 0, 1);
  } else {
    for (int i = 0; i < width; ++i)
      for (int c = 0; c < channels; ++c)
        out[std::ptrdiff_t(channels) * i + c] = mean(i, c, channels);
  }
}

// Channel sums of a block fit in 64 bits for every factor a 32-bit size allows.
template <typename Pixel, typename Sum, typename Mean>
Image<Pixel> reduce(const Image<Pixel>& image, int factor, Sum sum, Mean mean) {
  if (factor < 1) throw std::invalid_argument("reduceImage: factor below 1");
  // Integer division drops the partial blocks. A factor larger than a side makes that side 0, and
  // the loops then write nothing.
  const int width = image.width() / factor, height = image.height() / factor;
  Image<Pixel> reduced;  // every pixel is written below
  reduced.adopt(makeForOverwrite<Pixel>(std::size_t(width) * std::size_t(height)), width, height);
  if (factor == 2) {  // every pyramid level: worth its own loop
    constexpr int channels = sizeof(Pixel);
    for (int j = 0; j < height; ++j)
      halveRow(reinterpret_cast<const unsigned char*>(image.row(2 * j)),
               reinterpret_cast<const unsigned char*>(image.row(2 * j + 1)), channels, width,
               reinterpret_cast<unsigned char*>(reduced.row(j)));
    return reduced;
  }
  const uint64_t area = uint64_t(factor) * uint64_t(factor);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      std::array<uint64_t, 3> total{0, 0, 0};
      for (int y = factor * j; y < factor * (j + 1); ++y) {
        const Pixel* in = image.row(y) + size_t(factor) * i;
        for (int a = 0; a < factor; ++a) sum(total, in[a]);
      }
      reduced(i, j) = mean(total, area);
    }
  return reduced;
}

}  // namespace

RgbImage reduceImage(const RgbImage& photo, int factor) {
  return reduce(
      photo, factor,
      [](std::array<uint64_t, 3>& t, const Rgb8& p) {
        t[0] += p.r;
        t[1] += p.g;
        t[2] += p.b;
      },
      [](const std::array<uint64_t, 3>& t, uint64_t area) {
        return Rgb8{static_cast<unsigned char>(t[0] / area),
                    static_cast<unsigned char>(t[1] / area),
                    static_cast<unsigned char>(t[2] / area)};
      });
}

// Grey uses only the first of the three sums; the other two stay 0.
GreyImage reduceImage(const GreyImage& image, int factor) {
  return reduce(
      image, factor, [](std::array<uint64_t, 3>& t, unsigned char p) { t[0] += p; },
      [](const std::array<uint64_t, 3>& t, uint64_t area) {
        return static_cast<unsigned char>(t[0] / area);
      });
}

}  // namespace KVT
