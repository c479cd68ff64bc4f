#pragma once

// Pictures set side by side in one PNG file, as the surveys and benchmarks show a model beside
// its photo or beside another model.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/image.h"
#include "data/png_file.h"

namespace lvx::testing {

// The pictures side by side, left to right, as one PNG: the alpha of renderings is dropped, so
// what a model leaves uncovered shows black.
template <typename... Pictures>
bool writeSideBySide(const std::filesystem::path& file, const Pictures&... pictures) {
  const int w = std::min({pictures.width()...}), h = std::min({pictures.height()...});
  const int count = int(sizeof...(pictures));
  std::vector<std::uint8_t> row(std::size_t(count * w) * std::size_t(h) * 3);
  int column = 0;
  const auto put = [&](const auto& picture) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto& p = picture(x, y);
        std::uint8_t* out =
            row.data() +
            (std::size_t(y) * std::size_t(count * w) + std::size_t(column * w + x)) * 3;
        out[0] = p.r, out[1] = p.g, out[2] = p.b;
      }
    ++column;
  };
  (put(pictures), ...);
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  return KVT::writePng(file, row.data(), count * w, h);
}

}  // namespace lvx::testing
