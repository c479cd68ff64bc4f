#include "data/tiff_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

namespace KVT {
namespace {

void tiffErrorHandler(const char* module, const char* format, va_list args) {
  char message[1024];
  std::vsnprintf(message, sizeof message, format, args);
  std::cerr << "TIFF error: " << (module ? module : "") << ": " << message << std::endl;
}

// Process-wide in libtiff; every call installs the same values.
void installTiffHandlers() {
  TIFFSetErrorHandler(tiffErrorHandler);
  TIFFSetWarningHandler(nullptr);
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// libtiff sizes its buffers from tags, so a few bytes of a damaged file can claim gigabytes. No
// single buffer of a read may exceed one byte per pixel of the largest image the readers accept.
class ReadOptions {
 public:
  ReadOptions() : options_(TIFFOpenOptionsAlloc()) {
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_, static_cast<tmsize_t>(kMaxImagePixels));
  }
  ~ReadOptions() { TIFFOpenOptionsFree(options_); }
  ReadOptions(const ReadOptions&) = delete;
  ReadOptions& operator=(const ReadOptions&) = delete;
  TIFFOpenOptions* get() const { return options_; }

 private:
  TIFFOpenOptions* options_;
};

// A TIFF file held in memory, read through libtiff's client interface.
struct MemoryFile {
  const std::uint8_t* bytes;
  std::uint64_t size;
  std::uint64_t offset;
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t count) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (count <= 0 || file->offset >= file->size) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(count), file->size - file->offset);
  std::memcpy(buffer, file->bytes + file->offset, n);
  file->offset += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t writeMemory(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  // Offsets are unsigned: a step back arrives wrapped, and the sum wraps back as intended.
  const std::uint64_t base = whence == SEEK_CUR   ? file->offset
                             : whence == SEEK_END ? file->size
                                                  : 0;
  file->offset = base + offset;
  return file->offset;
}

int closeMemory(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }
int mapMemory(thandle_t, void**, toff_t*) { return 0; }
void unmapMemory(thandle_t, void*, toff_t) {}

template <typename T>
bool tag(TIFF* tiff, ttag_t id, T& value) {
  return TIFFGetField(tiff, id, &value) == 1;
}

// libtiff's RGBA reader, one band (a strip or a row of tiles) at a time so that progress can be
// asked before each band. Bands come out bottom-up; they are turned upright into `pixels`.
bool readTiffRGBA(TIFF* tiff, int width, int height, std::uint8_t* pixels,
                  ImageProgressCallback callback, void* userData) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff, message)) {
    TIFFErrorExt(TIFFClientdata(tiff), TIFFFileName(tiff), "%s", message);
    return false;
  }
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) {
    TIFFErrorExt(TIFFClientdata(tiff), TIFFFileName(tiff), "%s", message);
    return false;
  }
  struct ImageEnd {
    TIFFRGBAImage* image;
    ~ImageEnd() { TIFFRGBAImageEnd(image); }
  } end{&image};
  image.req_orientation = ORIENTATION_BOTLEFT;
  // libtiff flips each band vertically for files stored from the top; files stored from the
  // bottom come out in file order, so their rows count from the bottom of the picture.
  const int orientation = image.orientation;
  const bool fromBottom = orientation == ORIENTATION_BOTRIGHT ||
                          orientation == ORIENTATION_BOTLEFT ||
                          orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;

  std::uint32_t bandRows = 0;
  if (TIFFIsTiled(tiff))
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &bandRows);
  else
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &bandRows);
  if (bandRows == 0 || bandRows > std::uint32_t(height)) bandRows = std::uint32_t(height);
  // A file stored as one strip would otherwise need its whole picture in RGBA at once.
  const std::uint32_t bandLimit = std::max<std::uint32_t>(1, (std::uint32_t(1) << 24) / width);
  bandRows = std::min(bandRows, bandLimit);

  std::vector<std::uint32_t> band;
  band.reserve(std::size_t(width) * bandRows);
  for (std::uint32_t row = 0; row < std::uint32_t(height); row += bandRows) {
    const auto percent = static_cast<unsigned>(std::uint64_t(row) * 100 / std::uint32_t(height));
    if (!pollImageProgress(callback, userData, static_cast<int>(percent))) return false;
    const std::uint32_t rows = std::min(bandRows, std::uint32_t(height) - row);
    band.assign(std::size_t(width) * rows, 0);
    image.row_offset = static_cast<int>(row);
    image.col_offset = 0;
    // With stop-on-error off a band that cannot be read stays black; the reader goes on.
    TIFFRGBAImageGet(&image, band.data(), std::uint32_t(width), rows);
    for (std::uint32_t k = 0; k < rows; ++k) {
      const std::uint32_t out =
          fromBottom ? std::uint32_t(height) - 1 - (row + k) : row + rows - 1 - k;
      const std::uint32_t* word = band.data() + std::size_t(k) * width;
      std::uint8_t* dst = pixels + std::size_t(out) * width * 3;
      for (int x = 0; x < width; ++x, dst += 3) {
        dst[0] = static_cast<std::uint8_t>(TIFFGetR(word[x]));
        dst[1] = static_cast<std::uint8_t>(TIFFGetG(word[x]));
        dst[2] = static_cast<std::uint8_t>(TIFFGetB(word[x]));
      }
    }
  }
  return true;
}

bool readTiffImage(TIFF* tiff, const std::string& name, PixelBuffer& pixels, int& width,
                   int& height, bool dimensionsOnly, ImageProgressCallback callback,
                   void* userData) {
  std::uint32_t w = 0, h = 0;
  if (!tag(tiff, TIFFTAG_IMAGEWIDTH, w) || !tag(tiff, TIFFTAG_IMAGELENGTH, h)) {
    std::cerr << "TIFF without image size: " << name << std::endl;
    return false;
  }
  if (w > std::uint32_t(INT32_MAX) || h > std::uint32_t(INT32_MAX)) {
    std::cerr << "Invalid image size " << w << "x" << h << " in " << name << std::endl;
    return false;
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  if (dimensionsOnly) return true;

  PixelBuffer buffer;
  if (!allocatePixels(buffer, w, h, name)) return false;

  std::uint16_t orientation = 0, samples = 0, bits = 0, planar = 0, photometric = 0;
  const bool direct = !TIFFIsTiled(tiff) && tag(tiff, TIFFTAG_ORIENTATION, orientation) &&
                      orientation == ORIENTATION_TOPLEFT &&
                      tag(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) && samples == 3 &&
                      tag(tiff, TIFFTAG_BITSPERSAMPLE, bits) && bits == 8 &&
                      tag(tiff, TIFFTAG_PLANARCONFIG, planar) && planar == PLANARCONFIG_CONTIG &&
                      tag(tiff, TIFFTAG_PHOTOMETRIC, photometric) && photometric == PHOTOMETRIC_RGB;
  if (direct && TIFFScanlineSize64(tiff) == std::uint64_t(w) * 3) {
    for (std::uint32_t row = 0; row < h; ++row) {
      if (TIFFReadScanline(tiff, pixelBytes(buffer) + std::size_t(row) * w * 3, row) < 0) {
        std::cerr << "Can't read TIFF " << row << std::endl;
        return false;
      }
      const unsigned percent = static_cast<unsigned>(std::uint64_t(row) * 100 / h);
      if (!pollImageProgress(callback, userData, static_cast<int>(percent))) return false;
    }
  } else if (!readTiffRGBA(tiff, width, height, pixelBytes(buffer), callback, userData)) {
    return false;
  }
  pixels = std::move(buffer);
  return true;
}

}  // namespace

bool readTiff(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
              bool dimensionsOnly, ImageProgressCallback callback, void* userData) {
  pixels.reset();
  installTiffHandlers();
  const ReadOptions options;
  TiffHandle tiff(TIFFOpenExt(path.c_str(), "r", options.get()));
  if (!tiff) {
    std::cerr << "Can't open " << path.string() << std::endl;
    return false;
  }
  return readTiffImage(tiff.get(), path, pixels, width, height, dimensionsOnly, callback, userData);
}

bool readTiffFromMemory(const std::uint8_t* bytes, std::size_t byteCount, PixelBuffer& pixels,
                        int& width, int& height, bool dimensionsOnly,
                        ImageProgressCallback callback, void* userData) {
  pixels.reset();
  installTiffHandlers();
  MemoryFile file{bytes, byteCount, 0};
  const ReadOptions options;
  TiffHandle tiff(TIFFClientOpenExt("MemTIFF", "r", &file, readMemory, writeMemory, seekMemory,
                                    closeMemory, memorySize, mapMemory, unmapMemory,
                                    options.get()));
  if (!tiff) {
    std::cerr << "Can't open memTIFF" << std::endl;
    return false;
  }
  return readTiffImage(tiff.get(), "MemTIFF", pixels, width, height, dimensionsOnly, callback,
                       userData);
}

bool writeTiff(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
               ImageProgressCallback callback, void* userData, int channels) {
  const int samples = channels == 1 ? 1 : 3;
  if (!pixels || width <= 0 || height <= 0) {
    std::cerr << "Cannot write an empty image to " << path.string() << std::endl;
    return false;
  }
  installTiffHandlers();
  TiffHandle tiff(TIFFOpen(path.c_str(), "w"));
  if (!tiff) {
    std::cerr << "Can't open " << path.string() << std::endl;
    return false;
  }
  TIFF* t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  // Deflate under its code 32946 (not Adobe's 8), as the suite's TIFF outputs are tagged.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
  TIFFSetField(t, TIFFTAG_ZIPQUALITY, 9);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, std::uint32_t(-1)));
  for (int row = 0; row < height; ++row) {
    if (!pollImageProgress(callback, userData, int(std::int64_t(row) * 100 / height))) return false;
    auto* line = const_cast<std::uint8_t*>(pixels + std::size_t(row) * width * samples);
    if (TIFFWriteScanline(t, line, std::uint32_t(row), 0) == -1) return false;
  }
  // Buffered strips reach the file here; a full disk shows now.
  return TIFFFlush(t) == 1;
}

}  // namespace KVT
