/*
 * Replaces each pixel by the maximum or minimum of a square window, in place and in two passes:
 * the rows first, then the columns of that result. Both public functions go through filter,
 * differing only in the pick and its neutral value; filter copies each line into a buffer, runs
 * filterLine on it and writes it back.
 */
#include "reconstruction/core/image_morphology.h"

#include <algorithm>
#include <vector>

namespace KVT {
namespace {

// van Herk / Gil-Werman: block-wise prefix and suffix extrema over windows of 2r + 1; the line
// is padded with the neutral value so that the window is clipped to the line.
template <class Pick>
void filterLine(std::vector<unsigned char>& line, int r, unsigned char neutral, Pick pick,
                std::vector<unsigned char>& g, std::vector<unsigned char>& h) {
  const int n = static_cast<int>(line.size());
  const int k = 2 * r + 1;
  const int padded = n + 2 * r;
  // Rounded up to whole blocks: n = 5 and r = 1 give k = 3, 7 padded samples, 3 blocks and a total
  // of 9.
  const int blocks = (padded + k - 1) / k;
  const int total = blocks * k;
  g.assign(static_cast<std::size_t>(total), neutral);
  h.assign(static_cast<std::size_t>(total), neutral);
  auto at = [&](int i) {
    return i >= r && i < r + n ? line[static_cast<std::size_t>(i - r)] : neutral;
  };
  for (int b = 0; b < blocks; ++b) {
    const int start = b * k;
    unsigned char acc = neutral;
    // g[i] holds the extremum from the block's start to i, and h[i] the one from i to the block's
    // end. A window of k samples touches at most two blocks, so one h and one g cover it.
    for (int i = start; i < start + k; ++i) g[static_cast<std::size_t>(i)] = acc = pick(acc, at(i));
    acc = neutral;
    for (int i = start + k - 1; i >= start; --i)
      h[static_cast<std::size_t>(i)] = acc = pick(acc, at(i));
  }
  // Output x covers padded positions x .. x + 2r.
  for (int x = 0; x < n; ++x)
    line[static_cast<std::size_t>(x)] =
        pick(h[static_cast<std::size_t>(x)], g[static_cast<std::size_t>(x + 2 * r)]);
}

template <class Pick>
void filter(Image<unsigned char>& image, int r, unsigned char neutral, Pick pick) {
  if (r <= 0 || image.empty()) return;
  const int w = image.width(), h = image.height();
  std::vector<unsigned char> line, g, hh;
  line.resize(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) line[static_cast<std::size_t>(x)] = image(x, y);
    filterLine(line, r, neutral, pick, g, hh);
    for (int x = 0; x < w; ++x) image(x, y) = line[static_cast<std::size_t>(x)];
  }
  // The column pass must read the finished row pass, or the window would not be square.
  line.resize(static_cast<std::size_t>(h));
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) line[static_cast<std::size_t>(y)] = image(x, y);
    filterLine(line, r, neutral, pick, g, hh);
    for (int y = 0; y < h; ++y) image(x, y) = line[static_cast<std::size_t>(y)];
  }
}

}  // namespace

void dilate(Image<unsigned char>& image, int radius) {
  filter(image, radius, 0, [](unsigned char a, unsigned char b) { return std::max(a, b); });
}

void erode(Image<unsigned char>& image, int radius) {
  // 255 never lowers a minimum, so the image border does not erode the mask.
  filter(image, radius, 255, [](unsigned char a, unsigned char b) { return std::min(a, b); });
}

}  // namespace KVT
