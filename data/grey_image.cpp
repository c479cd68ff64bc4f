#include "data/grey_image.h"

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

RgbImage reduceImage(const RgbImage& photo, int factor) {
  if (factor < 1) throw std::invalid_argument("reduceImage: factor below 1");
  const int width = photo.width() / factor, height = photo.height() / factor;
  RgbImage reduced(width, height);
  const unsigned area = static_cast<unsigned>(factor) * static_cast<unsigned>(factor);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      unsigned r = 0, g = 0, b = 0;
      for (int y = factor * j; y < factor * (j + 1); ++y) {
        const Rgb8* in = photo.row(y) + factor * i;
        for (int a = 0; a < factor; ++a) {
          r += in[a].r;
          g += in[a].g;
          b += in[a].b;
        }
      }
      reduced(i, j) = {static_cast<unsigned char>(r / area), static_cast<unsigned char>(g / area),
                       static_cast<unsigned char>(b / area)};
    }
  return reduced;
}

}  // namespace KVT
