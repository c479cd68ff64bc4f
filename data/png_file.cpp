/*
 * Reads and writes PNG images through libpng, one state record per call carrying the open file,
 * the libpng structs and the progress callback. The public functions open the file and create the
 * structs, then hand over to a decode or encode function that arms setjmp before any further
 * libpng call. File bytes pass through the read and write callbacks, which poll for progress
 * before each transfer. A failed transfer or a refused poll jumps back to that setjmp, and the
 * record's destructor releases everything on each way out.
 */
#include "data/png_file.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <vector>

namespace KVT {
namespace {

// State reached from libpng's callbacks. It lives on the heap: libpng leaves by longjmp, which
// must find nothing changed in the frame that called setjmp.
struct PngFile {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool writing = false;
  ImageProgressCallback callback = nullptr;
  void* userData = nullptr;
  // An exception raised inside a callback (thread interruption, allocation failure) cannot cross
  // libpng's C frames; it is kept here and raised again once libpng has let go.
  std::exception_ptr pending;
  // One pointer per image row: into `pixels` when reading, into the caller's buffer when writing.
  // Kept here because a longjmp over a local vector would skip its destructor.
  std::vector<png_bytep> rows;
  PixelBuffer pixels;

  // `writing` must match the kind of struct in `png`, since it picks the destroy call. `info` is
  // still null if its creation failed, and `png` is null if the file never opened.
  ~PngFile() {
    if (png && writing)
      png_destroy_write_struct(&png, info ? &info : nullptr);
    else if (png)
      png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file) std::fclose(file);
  }
};

// Asks the progress callback whether to go on, and leaves through png_error when it says no or
// threw. The messages are literals: nothing may own memory across png_error's longjmp.
void pollProgress(png_structp png, PngFile& state, const char* interrupted, const char* aborted) {
  bool goOn = false;
  try {
    goOn = pollImageProgress(state.callback, state.userData, 50);
  } catch (...) {
    state.pending = std::current_exception();
  }
  // Raised after the catch block has ended, so the jump does not leave an active handler. A throw
  // also leaves `goOn` false, hence `pending` is tested first to pick the right message.
  if (state.pending) png_error(png, interrupted);
  if (!goOn) png_error(png, aborted);
}

void readCallback(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngFile*>(png_get_io_ptr(png));
  pollProgress(png, *state, "Load PNG interrupted", "Load PNG aborted");
  if (std::fread(data, 1, length, state->file) != length) png_error(png, "PNG read error!");
}

void writeCallback(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngFile*>(png_get_io_ptr(png));
  pollProgress(png, *state, "Save PNG interrupted", "Save PNG aborted");
  if (std::fwrite(data, 1, length, state->file) != length) png_error(png, "PNG write error!");
}

// Does nothing, but has to be passed: given a null flush function, libpng installs its own, which
// takes the io pointer for a FILE*, and here that is a PngFile. writePng flushes once at the end.
void flushCallback(png_structp) {}

bool decodePng(PngFile& state, const std::filesystem::path& path, PixelBuffer& pixels, int& width,
               int& height, bool dimensionsOnly) {
  // Errors raised by the libpng calls below land here with a nonzero value. A kept exception goes
  // on to the caller; other errors become a message and false.
  if (setjmp(png_jmpbuf(state.png))) {
    if (state.pending) std::rethrow_exception(state.pending);
    std::cerr << "Can't read PNG file " << path.string() << std::endl;
    return false;
  }
  png_set_read_fn(state.png, &state, readCallback);
  // readPng has already consumed the 8 signature bytes, so libpng must start at the first chunk.
  png_set_sig_bytes(state.png, 8);
  png_read_info(state.png, state.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(state.png, state.info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  const bool grey = colorType == PNG_COLOR_TYPE_GRAY;
  if ((colorType != PNG_COLOR_TYPE_RGB && !grey) || depth != 8 || interlace != PNG_INTERLACE_NONE) {
    std::cerr << "Non handled PNG color/depth/interlace " << path.string() << std::endl;
    return false;
  }
  // Grey files, which the suite writes for one-channel data, are read as RGB like the others.
  if (grey) png_set_gray_to_rgb(state.png);
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  if (dimensionsOnly) return true;
  if (!allocatePixels(state.pixels, w, h, path)) return false;
  state.rows.resize(h);
  // Rows are packed at 3 bytes a pixel: with w = 100, row 2 starts at byte 600. The size_t cast
  // keeps large images from wrapping in 32 bits.
  for (png_uint_32 y = 0; y < h; ++y)
    state.rows[y] = pixelBytes(state.pixels) + std::size_t(y) * w * 3;
  png_read_image(state.png, state.rows.data());
  png_read_end(state.png, nullptr);
  // Handed over only after the whole file has decoded, so a failed read never gives the caller a
  // partial image. Width and height are set earlier.
  pixels = std::move(state.pixels);
  return true;
}

bool encodePng(PngFile& state, const std::filesystem::path& path, const std::uint8_t* pixels,
               int width, int height, int channels) {
  if (setjmp(png_jmpbuf(state.png))) {
    if (state.pending) std::rethrow_exception(state.pending);
    std::cerr << "Can't write PNG file " << path.string() << std::endl;
    return false;
  }
  png_set_write_fn(state.png, &state, writeCallback, flushCallback);
  png_set_filter(state.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(state.png, 1);
  png_set_compression_strategy(state.png, Z_HUFFMAN_ONLY);
  png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(width),
               static_cast<png_uint_32>(height), 8,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(state.png, state.info);
  state.rows.resize(std::size_t(height));
  // Input rows are packed too: at width 100, row 2 starts at byte 200 for one channel and at 600
  // otherwise. Any `channels` other than 1 is taken as RGB. The const_cast is there because
  // libpng's row type is not const.
  for (int y = 0; y < height; ++y)
    state.rows[y] =
        const_cast<png_bytep>(pixels + std::size_t(y) * width * (channels == 1 ? 1 : 3));
  png_write_image(state.png, state.rows.data());
  png_write_end(state.png, nullptr);
  return true;
}

}  // namespace

bool readPng(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
             bool dimensionsOnly, ImageProgressCallback callback, void* userData) {
  // Emptied first, so failures and size-only reads leave no earlier image behind.
  pixels.reset();
  std::unique_ptr<PngFile> state(new PngFile);
  state->callback = callback;
  state->userData = userData;
  state->file = std::fopen(path.c_str(), "rbe");
  if (!state->file) {
    std::cerr << "Can't open " << path.string() << std::endl;
    return false;
  }
  png_byte signature[8] = {};
  // A file shorter than 8 bytes fails on the count, before its signature is compared.
  if (std::fread(signature, 1, 8, state->file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    std::cerr << "Bad PNG file " << path.string() << std::endl;
    return false;
  }
  // With null handlers libpng uses its default error handling, which prints the message and then
  // jumps to the setjmp point.
  state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (state->png) state->info = png_create_info_struct(state->png);
  if (!state->png || !state->info) {
    std::cerr << "Can't read PNG file " << path.string() << std::endl;
    return false;
  }
  return decodePng(*state, path, pixels, width, height, dimensionsOnly);
}

bool writePng(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
              ImageProgressCallback callback, void* userData, int channels) {
  // Tested before the file is opened, because opening for writing would truncate an existing
  // image.
  if (!pixels || width <= 0 || height <= 0) {
    std::cerr << "Cannot write an empty image to " << path.string() << std::endl;
    return false;
  }
  std::unique_ptr<PngFile> state(new PngFile);
  state->writing = true;
  state->callback = callback;
  state->userData = userData;
  state->file = std::fopen(path.c_str(), "wbe");
  if (!state->file) {
    std::cerr << "Can't open " << path.string() << std::endl;
    return false;
  }
  state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (state->png) state->info = png_create_info_struct(state->png);
  if (!state->png || !state->info) {
    std::cerr << "Can't write PNG file " << path.string() << std::endl;
    return false;
  }
  if (!encodePng(*state, path, pixels, width, height, channels)) return false;
  // Forces buffered bytes out while a failure, such as a full disk, can still be returned; the
  // destructor ignores the result of fclose.
  if (std::fflush(state->file) != 0 || std::ferror(state->file)) {
    std::cerr << "Can't write PNG file " << path.string() << std::endl;
    return false;
  }
  return true;
}

}  // namespace KVT
