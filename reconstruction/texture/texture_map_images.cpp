/*
 * Loads the texture maps of a mesh and edits them in place: colours spread from covered pixels
 * into empty ones, and a 3 x 3 filter runs over the whole image. A non-zero mask value tells the
 * two filling steps which pixels hold real colour. Dilation also enlarges the mask it is given, so
 * a block fill run after it treats the new pixels as covered and fills only what is left.
 */
#include "reconstruction/texture/texture_map_images.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <stdexcept>

#include "data/image_file.h"
#include "data/mesh.h"
#include "reconstruction/core/image_morphology.h"

namespace KVT {

namespace {

// Displacement from a pixel to the covered pixel whose colour it will take. INT_MAX in both fields
// means none found yet; the squared length is computed in double, where it cannot overflow and
// makes an unknown offset longer than any real one.
struct Offset {
  int dx = INT_MAX;
  int dy = INT_MAX;
  bool known() const { return dx != INT_MAX || dy != INT_MAX; }
  double squaredLength() const { return double(dx) * dx + double(dy) * dy; }
};

void checkSameSize(const TextureImage& image, const Image<unsigned char>& mask) {
  if (image.width() != mask.width() || image.height() != mask.height())
    throw std::invalid_argument("texture map and coverage mask differ in size");
}

}  // namespace

bool loadTextureMaps(std::vector<TextureImage>& images, std::size_t count,
                     const std::filesystem::path& basePath) {
  // The list gets its full size up front, so after a failure at file i the entries beyond i are
  // still default images.
  images.assign(count, TextureImage());
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path file = textureFileName(basePath, int(i));
    std::cout << "Loading texture map from \"" << file.string() << "\"... " << std::flush;
    if (!loadImage(images[i], file)) return false;
    std::cout << images[i].width() << "x" << images[i].height() << std::endl;
  }
  return true;
}

void dilateMask(Image<unsigned char>& mask, int radius) { dilate(mask, radius); }

void dilateCoveredColors(TextureImage& image, Image<unsigned char>& mask, int radius) {
  checkSameSize(image, mask);
  const int w = mask.width();
  const int h = mask.height();
  Image<unsigned char> dilated(w, h);
  for (int y = 0; y < h; ++y) std::copy(mask.row(y), mask.row(y) + w, dilated.row(y));
  dilateMask(dilated, radius);

  Image<Offset> offsets(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask(x, y)) offsets(x, y) = Offset{0, 0};
  const auto open = [&](int x, int y) { return dilated(x, y) && !mask(x, y); };
  // Takes the neighbour's offset shifted by (sx, sy) when the neighbour lies in the dilated area,
  // is known and gives a strictly shorter offset.
  const auto relax = [&](int x, int y, int nx, int ny, int sx, int sy, double& length) {
    if (!dilated(nx, ny)) return;
    const Offset& n = offsets(nx, ny);
    if (!n.known()) return;
    const Offset candidate{n.dx + sx, n.dy + sy};
    const double l = candidate.squaredLength();
    if (l < length) {
      offsets(x, y) = candidate;
      length = l;
    }
  };
  // Updates row y from the adjacent row `from`, then left to right and right to left within the
  // row, so an offset travels along the whole row. With (1, 1) covered, (2, 1) gets (-1, 0), (3,
  // 1) gets (-2, 0), and (3, 2) below it gets (-2, -1), squared length 5.
  const auto sweepRow = [&](int y, int from, int dy) {
    for (int x = 0; x < w; ++x) {
      if (!open(x, y)) continue;
      double length = offsets(x, y).squaredLength();
      relax(x, y, x, from, 0, dy, length);
      if (x > 0) relax(x, y, x - 1, from, -1, dy, length);
      if (x < w - 1) relax(x, y, x + 1, from, 1, dy, length);
    }
    for (int x = 1; x < w; ++x) {
      if (!open(x, y)) continue;
      double length = offsets(x, y).squaredLength();
      relax(x, y, x - 1, y, -1, 0, length);
    }
    for (int x = w - 2; x >= 0; --x) {
      if (!open(x, y)) continue;
      double length = offsets(x, y).squaredLength();
      relax(x, y, x + 1, y, 1, 0, length);
    }
  };
  for (int y = 1; y < h; ++y) sweepRow(y, y - 1, -1);
  for (int y = h - 2; y >= 0; --y) sweepRow(y, y + 1, 1);

  // Copying in place works because the offsets end on covered pixels, which this loop does not
  // write. The mask is replaced only afterwards, as `open` still reads the old one.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (open(x, y) && offsets(x, y).known())
        image(x, y) = image(x + offsets(x, y).dx, y + offsets(x, y).dy);
  mask = dilated;
}

void fillUncoveredBlocks(TextureImage& image, const Image<unsigned char>& mask, int blockSize) {
  checkSameSize(image, mask);
  if (blockSize <= 0 || blockSize > image.height()) return;
  for (int by = 0; by + blockSize <= image.height(); by += blockSize)
    for (int bx = 0; bx + blockSize <= image.width(); bx += blockSize) {
      // Float sums of bytes are exact up to 2^24, which covers blocks of 256 x 256 pixels.
      float sum[3] = {0, 0, 0};
      int covered = 0;
      for (int y = by; y < by + blockSize; ++y)
        for (int x = bx; x < bx + blockSize; ++x)
          if (mask(x, y)) {
            const RGB<unsigned char>& c = image(x, y);
            sum[0] += c.r;
            sum[1] += c.g;
            sum[2] += c.b;
            ++covered;
          }
      RGB<unsigned char> fill{0, 0, 0};
      if (covered > 0)
        fill = {static_cast<unsigned char>(sum[0] / float(covered)),
                static_cast<unsigned char>(sum[1] / float(covered)),
                static_cast<unsigned char>(sum[2] / float(covered))};
      for (int y = by; y < by + blockSize; ++y)
        for (int x = bx; x < bx + blockSize; ++x)
          if (!mask(x, y)) image(x, y) = fill;
    }
}

void filter3x3(TextureImage& image, const std::array<float, 9>& kernel) {
  const int w = image.width();
  const int h = image.height();
  // A separate result image keeps the neighbours unfiltered while they are still needed. A
  // neighbour outside the image is replaced by the centre pixel itself.
  TextureImage filtered(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum[3] = {0, 0, 0};
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          const int nx = x + i, ny = y + j;
          const bool inside = nx >= 0 && ny >= 0 && nx < w && ny < h;
          const RGB<unsigned char>& c = inside ? image(nx, ny) : image(x, y);
          const float k = kernel[std::size_t((j + 1) * 3 + i + 1)];
          sum[0] += k * c.r;
          sum[1] += k * c.g;
          sum[2] += k * c.b;
        }
      // Clamping precedes the cast because converting a float outside the range of unsigned char
      // is undefined.
      for (float& s : sum) s = std::max(std::min(s, 255.0f), 0.0f);
      filtered(x, y) = {static_cast<unsigned char>(sum[0]), static_cast<unsigned char>(sum[1]),
                        static_cast<unsigned char>(sum[2])};
    }
  image = filtered;
}

}  // namespace KVT
