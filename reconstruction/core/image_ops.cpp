#include "reconstruction/core/image_ops.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KVT {
namespace {

template <typename Pixel>
struct Channels;
template <>
struct Channels<unsigned char> {
  static constexpr int count = 1;
  static unsigned char get(unsigned char p, int) { return p; }
  static void set(unsigned char& p, int, unsigned char v) { p = v; }
};
template <>
struct Channels<RGB<unsigned char>> {
  static constexpr int count = 3;
  static unsigned char get(const RGB<unsigned char>& p, int c) {
    return c == 0 ? p.r : c == 1 ? p.g : p.b;
  }
  static void set(RGB<unsigned char>& p, int c, unsigned char v) {
    (c == 0 ? p.r : c == 1 ? p.g : p.b) = v;
  }
};

template <typename T>
double valueAt(const Image<T>& image, int x, int y) {
  return static_cast<double>(image(x, y));
}

// Weights and corner of a clamped bilinear sample; `read` is called for every neighbour whose
// weight is not exactly 0.
template <typename Read>
void bilinear(int width, int height, double x, double y, Read read) {
  // Written so that a NaN lands on 0 rather than on an undefined conversion.
  x = x > 0 ? std::min(x, double(width - 1)) : 0.0;
  y = y > 0 ? std::min(y, double(height - 1)) : 0.0;
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const double fx = x - x0, fy = y - y0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      if (w != 0) read(x0 + i, y0 + j, w);
    }
}

unsigned char truncated(double value) {
  return static_cast<unsigned char>(std::clamp(value, 0.0, 255.0));
}
RGB<unsigned char> truncated(const RGB<double>& value) {
  return {truncated(value.r), truncated(value.g), truncated(value.b)};
}

double prefilterSigma(double scale) { return (std::sqrt(scale) - 0.9) * 1.5; }

template <typename Pixel>
Image<Pixel> resize(const Image<Pixel>& image, int width, int height, bool keepAspect) {
  using C = Channels<Pixel>;
  if (width < 1 || height < 1 || image.empty())
    throw std::invalid_argument("resized: empty source or target size");
  double sx = double(image.width()) / width;
  double sy = double(image.height()) / height;
  if (keepAspect) {
    sx = sy = std::max(sx, sy);
    width = static_cast<int>(image.width() / sx);
    height = static_cast<int>(image.height() / sy);
  }
  Image<Pixel> result(width, height);
  for (int c = 0; c < C::count; ++c) {
    Image<float> plane(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) plane(x, y) = C::get(image(x, y), c);
    const double sigmaX = prefilterSigma(sx), sigmaY = prefilterSigma(sy);
    if (sigmaX > 0) plane.dericheFilter(static_cast<float>(sigmaX), 0, 0, true);
    if (sigmaY > 0) plane.dericheFilter(static_cast<float>(sigmaY), 0, 1, true);
    for (int v = 0; v < height; ++v)
      for (int u = 0; u < width; ++u) {
        const double value = std::clamp(sampleBilinear(plane, u * sx, v * sy), 0.0, 255.0);
        C::set(result(u, v), c, static_cast<unsigned char>(value));
      }
  }
  return result;
}

template <typename Pixel>
Image<Pixel> undistort(const CameraIntrinsics& camera, const Image<Pixel>& image, Pixel fill) {
  if (camera.distortion.isNull()) return image;
  if (image.width() != camera.width || image.height() != camera.height)
    throw std::invalid_argument("undistortImage: the image must have the camera's size");
  const int width = camera.width, height = camera.height;
  Image<Pixel> result(width, height);
#pragma omp parallel for schedule(dynamic, 16)
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      const Vec2 source = camera.normalizedToPixel(
          camera.distortNormalized(camera.pixelToNormalized({double(j), double(i)})));
      const double u = source[0], v = source[1];
      Pixel& out = result(j, i);
      if (!(u >= 0 && v >= 0 && u <= width - 1 && v <= height - 1)) {
        out = fill;
        continue;
      }
      out = truncated(sampleBilinear(image, u, v));
    }
  }
  return result;
}

}  // namespace

template <typename T>
double sampleBilinear(const Image<T>& image, double x, double y) {
  double value = 0;
  bilinear(image.width(), image.height(), x, y,
           [&](int i, int j, double w) { value += w * valueAt(image, i, j); });
  return value;
}
template double sampleBilinear(const Image<unsigned char>&, double, double);
template double sampleBilinear(const Image<float>&, double, double);
template double sampleBilinear(const Image<double>&, double, double);

RGB<double> sampleBilinear(const Image<RGB<unsigned char>>& image, double x, double y) {
  RGB<double> value{0, 0, 0};
  bilinear(image.width(), image.height(), x, y, [&](int i, int j, double w) {
    const RGB<unsigned char>& p = image(i, j);
    value.r += w * p.r;
    value.g += w * p.g;
    value.b += w * p.b;
  });
  return value;
}

unsigned char clampedPixel(const Image<unsigned char>& image, int x, int y) {
  return image(std::clamp(x, 0, image.width() - 1), std::clamp(y, 0, image.height() - 1));
}

Image<RGB<unsigned char>> resized(const Image<RGB<unsigned char>>& image, int width, int height,
                                  bool keepAspect) {
  return resize(image, width, height, keepAspect);
}

Image<unsigned char> resized(const Image<unsigned char>& image, int width, int height,
                             bool keepAspect) {
  return resize(image, width, height, keepAspect);
}

Image<RGB<unsigned char>> undistortImage(const CameraIntrinsics& camera,
                                         const Image<RGB<unsigned char>>& image,
                                         RGB<unsigned char> fill) {
  return undistort(camera, image, fill);
}

Image<unsigned char> undistortImage(const CameraIntrinsics& camera,
                                    const Image<unsigned char>& image, unsigned char fill) {
  return undistort(camera, image, fill);
}

void stretchContrast(Image<RGB<unsigned char>>& image) {
  if (image.empty()) return;
  int lowest = 255, highest = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const RGB<unsigned char>& p = image(x, y);
      lowest = std::min({lowest, int(p.r), int(p.g), int(p.b)});
      highest = std::max({highest, int(p.r), int(p.g), int(p.b)});
    }
  const int lo = std::min(50, lowest), hi = std::max(205, highest);
  if (lo == 0 && hi == 255) return;
  const float scale = 255.0f / float(hi - lo);
  auto map = [&](unsigned char v) { return static_cast<unsigned char>(float(v - lo) * scale); };
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      RGB<unsigned char>& p = image(x, y);
      p = {map(p.r), map(p.g), map(p.b)};
    }
}

Image<RGB<unsigned char>> applyColorGains(const std::array<double, 3>& gains,
                                          const Image<RGB<unsigned char>>& image) {
  if (gains[0] == 1 && gains[1] == 1 && gains[2] == 1) return image;
  Image<RGB<unsigned char>> result(image.width(), image.height());
  auto gain = [](unsigned char v, double g) {
    const double scaled = v * g;
    return scaled < 255 ? static_cast<unsigned char>(std::max(scaled, 0.0))
                        : static_cast<unsigned char>(255);
  };
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const RGB<unsigned char>& p = image(x, y);
      result(x, y) = {gain(p.r, gains[0]), gain(p.g, gains[1]), gain(p.b, gains[2])};
    }
  return result;
}

}  // namespace KVT
