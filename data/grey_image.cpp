#include "data/grey_image.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "data/image_file.h"

namespace KVT {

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

// The truncated mean of a 2 x 2 block.
unsigned char average4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  return static_cast<unsigned char>((unsigned(a) + b + c + d) >> 2);
}
Rgb8 average4(const Rgb8& a, const Rgb8& b, const Rgb8& c, const Rgb8& d) {
  return {average4(a.r, b.r, c.r, d.r), average4(a.g, b.g, c.g, d.g), average4(a.b, b.b, c.b, d.b)};
}

// Channel sums of a block fit in 64 bits for every factor a 32-bit size allows.
template <typename Pixel, typename Sum, typename Mean>
Image<Pixel> reduce(const Image<Pixel>& image, int factor, Sum sum, Mean mean) {
  if (factor < 1) throw std::invalid_argument("reduceImage: factor below 1");
  const int width = image.width() / factor, height = image.height() / factor;
  Image<Pixel> reduced(width, height);
  if (factor == 2) {  // every pyramid level: worth its own loop
    for (int j = 0; j < height; ++j) {
      const Pixel* a = image.row(2 * j);
      const Pixel* b = image.row(2 * j + 1);
      Pixel* out = reduced.row(j);
      for (int i = 0; i < width; ++i)
        out[i] = average4(a[2 * i], a[2 * i + 1], b[2 * i], b[2 * i + 1]);
    }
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

GreyImage reduceImage(const GreyImage& image, int factor) {
  return reduce(
      image, factor, [](std::array<uint64_t, 3>& t, unsigned char p) { t[0] += p; },
      [](const std::array<uint64_t, 3>& t, uint64_t area) {
        return static_cast<unsigned char>(t[0] / area);
      });
}

}  // namespace KVT
