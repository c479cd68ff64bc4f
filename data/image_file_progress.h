#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/image.h"

namespace KVT {

// The decoded photo form: 8-bit RGB pixels.
using Rgb8 = RGB<std::uint8_t>;
using RgbImage = Image<Rgb8>;

// Asked by long reads and writes. Answers: 0 go on, 1 cancel, 2 pause 300 ms and ask again with
// the same percentage, anything else ask again at once.
using ImageProgressCallback = int (*)(void* userData, int percent);

// Decoded pixels: width x height interleaved 8-bit RGB, rows from the top, no row padding. The
// storage is not cleared first: a decoder writes every pixel before it hands the buffer out.
using PixelBuffer = OverwriteBuffer<Rgb8>;

inline std::uint8_t* pixelBytes(const PixelBuffer& pixels) {
  return reinterpret_cast<std::uint8_t*>(pixels.get());
}

// Decoders refuse images with more pixels than this (3 GiB of RGB) instead of trying to allocate
// what a damaged or hostile header claims.
constexpr std::uint64_t kMaxImagePixels = std::uint64_t(1) << 30;

// True when the caller may go on (always without a callback), false when it cancelled. The pause
// sleeps are interruption points of Boost threads.
bool pollImageProgress(ImageProgressCallback callback, void* userData, int percent);

// Allocates width x height x 3 bytes, left unwritten. Refuses non-positive sizes and sizes above
// kMaxImagePixels with a line naming the path on the error stream; false then and `pixels` is
// left empty.
bool allocatePixels(PixelBuffer& pixels, std::int64_t width, std::int64_t height,
                    const std::filesystem::path& path);

}  // namespace KVT
