#include "reconstruction/core/image_ops.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/vector_clones.h"
#include "data/lens_model.h"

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

double prefilterSigma(double scale) { return (std::sqrt(scale) - 0.9) * 1.5; }

// One channel of a row of interleaved bytes, as floats.
LVX_VECTOR_CLONES void channelRow(const unsigned char* bytes, int channels, int width, float* out) {
  // A constant stride lets the loop vectorise; the build's cost model would not without the
  // pragma.
  if (channels == 3) {
#pragma omp simd
    for (int x = 0; x < width; ++x) out[x] = bytes[std::ptrdiff_t(x) * 3];
  } else if (channels == 1) {
#pragma omp simd
    for (int x = 0; x < width; ++x) out[x] = bytes[x];
  } else {
    for (int x = 0; x < width; ++x) out[x] = bytes[std::ptrdiff_t(x) * channels];
  }
}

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
  // The bilinear samples read few of the source columns; only those are filtered along y (each
  // column on its own, so the result is the same as filtering them all).
  struct Tap {
    int first;      // column or row of the first neighbour
    double weight;  // of the second neighbour, 0 when it is not read
  };
  const auto taps = [](int count, double scale, int size) {
    std::vector<Tap> result;
    for (int i = 0; i < count; ++i) {
      double at = i * scale;
      at = at > 0 ? std::min(at, double(size - 1)) : 0.0;
      const int first = static_cast<int>(at);
      result.push_back({first, at - first});
    }
    return result;
  };
  const std::vector<Tap> across = taps(width, sx, image.width());
  const std::vector<Tap> down = taps(height, sy, image.height());
  std::vector<int> columnAt(std::size_t(image.width()), -1);
  std::vector<int> columns;
  for (const Tap& t : across)
    for (int k = 0; k < (t.weight != 0 ? 2 : 1); ++k)
      if (columnAt[std::size_t(t.first + k)] < 0) {
        columnAt[std::size_t(t.first + k)] = int(columns.size());
        columns.push_back(t.first + k);
      }
  const double sigmaX = prefilterSigma(sx), sigmaY = prefilterSigma(sy);
  Image<Pixel> result(width, height);
  // Rows are filtered along x a band at a time (each row on its own, so the result is the same
  // as filtering the whole plane), and their kept columns taken while the band is in cache. The
  // kept columns are stored as rows: filtering rows is faster than filtering columns and gives
  // the same values.
  constexpr int kBand = 32;
  Image<float> band(image.width(), std::min(kBand, image.height()));
  Image<float> keptRows(image.height(), int(columns.size()));
  const auto kept = [&keptRows](int x, int y) { return keptRows(y, x); };
  for (int c = 0; c < C::count; ++c) {
    for (int first = 0; first < image.height(); first += kBand) {
      const int rows = std::min(kBand, image.height() - first);
      if (rows != band.height()) band = Image<float>(image.width(), rows);
      for (int y = 0; y < rows; ++y)
        channelRow(reinterpret_cast<const unsigned char*>(image.row(first + y)) + c, C::count,
                   image.width(), band.row(y));
      if (sigmaX > 0) band.dericheFilter(static_cast<float>(sigmaX), 0, 0, true);
      for (std::size_t k = 0; k < columns.size(); ++k) {
        float* out = keptRows.row(int(k)) + first;
        for (int y = 0; y < rows; ++y) out[y] = band(columns[k], y);
      }
    }
    if (sigmaY > 0) keptRows.dericheFilter(static_cast<float>(sigmaY), 0, 0, true);
    // The weights and sums of sampleBilinear, on the kept columns; down each column, which is
    // a stored row.
    for (int u = 0; u < width; ++u) {
      const Tap& tx = across[std::size_t(u)];
      for (int v = 0; v < height; ++v) {
        const Tap& ty = down[std::size_t(v)];
        const double fx = tx.weight, fy = ty.weight;
        const int x0 = columnAt[std::size_t(tx.first)];
        const int x1 = fx != 0 ? columnAt[std::size_t(tx.first + 1)] : x0;
        double value = (1 - fx) * (1 - fy) * double(kept(x0, ty.first));
        if (fx != 0) value += fx * (1 - fy) * double(kept(x1, ty.first));
        if (fy != 0) {
          value += (1 - fx) * fy * double(kept(x0, ty.first + 1));
          if (fx != 0) value += fx * fy * double(kept(x1, ty.first + 1));
        }
        C::set(result(u, v), c, static_cast<unsigned char>(std::clamp(value, 0.0, 255.0)));
      }
    }
  }
  return result;
}

// Where the lens puts each pixel of row `row` in the source: u[j], v[j] for j < width.
LVX_VECTOR_CLONES void sourcePositionsOfRow(const CameraIntrinsics& camera, int row, double* u,
                                            double* v) {
  const double f = camera.focalLength, a = camera.aspectRatio, s = camera.skew;
  const double cx = camera.principalPoint[0], cy = camera.principalPoint[1];
  const int width = camera.width;
  if (camera.directDistortion) {
    const Distortion d = camera.distortion;
#pragma omp simd
    for (int j = 0; j < width; ++j) {
      double x, y, xd, yd;
      lens::pixelToNormalized(f, a, s, cx, cy, double(j), double(row), x, y);
      lens::applyDistortion(d, x, y, xd, yd);
      lens::normalizedToPixel(f, a, s, cx, cy, xd, yd, u[j], v[j]);
    }
    return;
  }
  for (int j = 0; j < width; ++j) {
    const Vec2 source = camera.normalizedToPixel(
        camera.distortNormalized(camera.pixelToNormalized({double(j), double(row)})));
    u[j] = source[0];
    v[j] = source[1];
  }
}

// Fixed-point bilinear taps of one row: the corner (x0, y0) of the sample at u[j], v[j] and its
// fractions in units of 1 / kTapUnit, rounded down; x0 is -1 where the position falls outside.
// Rounding the fractions down moves a sample by less than 1 / kTapUnit pixel, so a sample of a
// ramp never truncates to the pixel beyond its true position.
constexpr int kTapBits = 11, kTapUnit = 1 << kTapBits;
LVX_VECTOR_CLONES void tapsOfRow(int width, int height, const double* u, const double* v, int* x0,
                                 int* y0, int* fx, int* fy) {
  const double right = width - 1, bottom = height - 1;
#pragma omp simd
  for (int j = 0; j < width; ++j) {
    const double uj = u[j], vj = v[j];
    // A NaN position is outside.
    const bool inside = (uj >= 0) & (vj >= 0) & (uj <= right) & (vj <= bottom);
    const double uc = inside ? uj : 0, vc = inside ? vj : 0;
    const int xi = static_cast<int>(uc), yi = static_cast<int>(vc);
    x0[j] = inside ? xi : -1;
    y0[j] = yi;
    fx[j] = static_cast<int>((uc - xi) * kTapUnit);
    fy[j] = static_cast<int>((vc - yi) * kTapUnit);
  }
}

// Bilinear samples of one row of the result at the taps of tapsOfRow; `fill` where they fall
// outside. In integers: across, then down, truncated, so the weights of each pass sum exactly to
// kTapUnit and a flat neighbourhood gives its own value.
template <typename Pixel>
void sampleRow(const Image<Pixel>& image, const int* x0, const int* y0, const int* fx,
               const int* fy, Pixel fill, Pixel* out) {
  constexpr int channels = Channels<Pixel>::count;
  const int width = image.width(), height = image.height();
  const std::ptrdiff_t rowBytes = image.rowStride() * channels;
  const auto* base = reinterpret_cast<const unsigned char*>(image.data());
  for (int j = 0; j < width; ++j) {
    const int x = x0[j], y = y0[j];
    if (x < 0) {
      out[j] = fill;
      continue;
    }
    // On the last column or row the fraction is 0: the neighbour beyond is the edge again.
    const int dx = x + 1 < width ? channels : 0;
    const unsigned char* b0 = base + y * rowBytes + std::ptrdiff_t(x) * channels;
    const unsigned char* b1 = y + 1 < height ? b0 + rowBytes : b0;
    const int wx = fx[j], wy = fy[j];
    auto* value = reinterpret_cast<unsigned char*>(out + j);
#pragma GCC unroll 3
    for (int c = 0; c < channels; ++c) {
      const int top = b0[c] * (kTapUnit - wx) + b0[c + dx] * wx;
      const int low = b1[c] * (kTapUnit - wx) + b1[c + dx] * wx;
      value[c] = static_cast<unsigned char>((top * (kTapUnit - wy) + low * wy) >> (2 * kTapBits));
    }
  }
}

template <typename Pixel>
Image<Pixel> undistort(const CameraIntrinsics& camera, const Image<Pixel>& image, Pixel fill) {
  if (camera.distortion.isNull()) return image;
  if (image.width() != camera.width || image.height() != camera.height)
    throw std::invalid_argument("undistortImage: the image must have the camera's size");
  const int width = camera.width, height = camera.height;
  Image<Pixel> result;  // every pixel is written below
  result.adopt(makeForOverwrite<Pixel>(std::size_t(width) * std::size_t(height)), width, height);
#pragma omp parallel
  {
    const std::size_t n = static_cast<std::size_t>(width);
    std::vector<double> u(n), v(n);
    std::vector<int> x0(n), y0(n), fx(n), fy(n);
#pragma omp for schedule(dynamic, 16)
    for (int i = 0; i < height; ++i) {
      sourcePositionsOfRow(camera, i, u.data(), v.data());
      tapsOfRow(width, height, u.data(), v.data(), x0.data(), y0.data(), fx.data(), fy.data());
      sampleRow(image, x0.data(), y0.data(), fx.data(), fy.data(), fill, &result(0, i));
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
