/*
 * Checks reading, writing and size queries of PNG, TIFF and JPEG files that the tests make
 * themselves in a temporary directory. The pictures come from a repeatable noise generator or a
 * small gradient, and layouts that the writers under test do not produce are built with libpng,
 * with libtiff or byte by byte. Many failures are checked by the text they print, which a Quiet
 * object gathers until finish is called. The last test instead reads the times that the run log
 * prints when a run ends.
 */
#include "data/image_file.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/run_log.h"
#include "data/png_file.h"
#include "data/tiff_file.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::capture;
using lvx::testing::Quiet;
using lvx::testing::TempDir;

std::vector<std::uint8_t> noise(int width, int height, unsigned seed = 7) {
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * 3);
  // A linear congruential generator: unsigned arithmetic wraps by definition, so one seed gives
  // the same bytes in each run. The byte is taken from bit 16 up, because the lowest bits of such
  // a generator repeat after very short periods.
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

// An empty buffer counts as different and never reaches memcmp. The comparison runs over
// expected.size() bytes, so a test has to make sure of the width and height itself.
bool samePixels(const KVT::PixelBuffer& pixels, const std::vector<std::uint8_t>& expected) {
  return pixels && std::memcmp(KVT::pixelBytes(pixels), expected.data(), expected.size()) == 0;
}

TEST(ImageFile, PngAndTiffRoundTripsAreBitExact) {
  TempDir dir;
  // Rows of 37 pixels take 111 bytes, which is no multiple of 4, so a codec that padded its rows
  // would fail the comparison.
  const auto source = noise(37, 23);
  for (const char* name : {"a.png", "a.tif", "a.TIFF"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    ASSERT_TRUE(KVT::writeImage(path, source.data(), 37, 23, 90));
    KVT::PixelBuffer pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(KVT::readImage(path, pixels, width, height));
    EXPECT_EQ(width, 37);
    EXPECT_EQ(height, 23);
    EXPECT_TRUE(samePixels(pixels, source));
    ASSERT_TRUE(KVT::readImageDimensions(path, width, height));
    EXPECT_EQ(width, 37);
    EXPECT_EQ(height, 23);
  }
  // The memory form of the TIFF reader gives the same pixels.
  const std::string bytes = lvx::testing::readFile(dir / "a.tif");
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(KVT::readTiffFromMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size(), pixels, width, height, false));
  EXPECT_TRUE(samePixels(pixels, source));
}

TEST(ImageFile, FormatComesFromTheCaseSensitiveNameOrTheLowerCasedExtension) {
  TempDir dir;
  const auto source = noise(8, 8);
  const std::string upper = (dir / "photo.JPG").string();
  ASSERT_TRUE(KVT::writeImage(upper, source.data(), 8, 8, 90));
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  EXPECT_TRUE(KVT::readImage(upper, pixels, width, height));
  // A cache file without extension is read by format name.
  const std::string bare = (dir / "ABCDEF").string();
  ASSERT_TRUE(KVT::writeImage(bare, source.data(), 8, 8, 90, "jpg"));
  EXPECT_TRUE(KVT::readImage(bare, pixels, width, height, false, "jpg"));

  struct Case {
    std::string path, format, readLine, sizeLine, writeLine;
  };
  // The first case has a format name in the wrong case, the second neither name nor extension, the
  // third an extension without a branch. The file of the third does not exist, yet its lines speak
  // of the format, because the key is judged before a file is opened.
  const Case cases[] = {
      {upper, "JPG", "Load image: unknown format JPG\n",
       "Read image dimensions: unknown format JPG\n", "Save image: unknown format JPG\n"},
      {bare, "", "Load image: unknown format \n", "Read image dimensions: unknown format \n",
       "Save image: unknown format \n"},
      {(dir / "x.bmp").string(), "", "Load image: unknown format bmp\n",
       "Read image dimensions: unknown format bmp\n", "Save image: unknown format bmp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " / " + c.format);
    Quiet quiet;
    EXPECT_FALSE(KVT::readImage(c.path, pixels, width, height, false, c.format));
    EXPECT_EQ(quiet.finish(), c.readLine);
    // In the first case the buffer still holds the picture of the last successful read, so null
    // here shows that the failed call emptied it.
    EXPECT_EQ(pixels, nullptr);
    Quiet quiet2;
    EXPECT_FALSE(KVT::readImageDimensions(c.path, width, height, c.format));
    EXPECT_EQ(quiet2.finish(), c.sizeLine);
    Quiet quiet3;
    EXPECT_FALSE(KVT::writeImage(c.path, source.data(), 8, 8, 90, c.format));
    EXPECT_EQ(quiet3.finish(), c.writeLine);
  }
}

// Writes a PNG of any layout libpng supports, filled with one byte value.
void writeOddPng(const std::string& path, int colorType, int depth, int interlace) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // A fatal assertion leaves only the function it stands in, and that function must return void.
  // The calling test would go on and fail at its own checks.
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, 6, 4, depth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // One palette entry is enough, as the pixel data are zeros and each index therefore points to
  // entry 0.
  png_color palette[1] = {{1, 2, 3}};
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 1);
  png_write_info(png, info);
  // Room for the largest pixel: 6 pixels x 4 channels x 2 bytes = 48 bytes. Layouts with smaller
  // pixels use only the front of the row.
  std::vector<png_byte> row(6 * 4 * 2, 0);
  // The four row pointers all name the same row. png_write_image wants a table of the whole
  // picture because an interlaced file passes over the rows several times.
  std::vector<png_bytep> rows(4, row.data());
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

TEST(ImageFile, PngLayoutsOtherThanRgb8OrGrey8AreRefusedSizeIncluded) {
  TempDir dir;
  struct Case {
    const char* name;
    int colorType, depth, interlace;
  };
  // Every case departs from the accepted layouts by its depth, its colour type or its interlacing,
  // so a refusal points to that one property.
  const Case cases[] = {
      {"grey16", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE},
      {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE},
      {"interlaced", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / (std::string(c.name) + ".png")).string();
    writeOddPng(path, c.colorType, c.depth, c.interlace);
    KVT::PixelBuffer pixels;
    int width = 0, height = 0;
    Quiet quiet;
    EXPECT_FALSE(KVT::readImage(path, pixels, width, height));
    EXPECT_EQ(quiet.finish(), "Non handled PNG color/depth/interlace " + path + "\n");
    EXPECT_EQ(pixels, nullptr);
    Quiet quiet2;
    // The size query must refuse these layouts as well, or a caller would get a size for a picture
    // that cannot be read.
    EXPECT_FALSE(KVT::readImageDimensions(path, width, height));
    quiet2.finish();
  }
  // The reference layouts themselves are accepted, so the table above tests the layouts.
  for (const int type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_GRAY}) {
    const std::string path = (dir / "accepted.png").string();
    writeOddPng(path, type, 8, PNG_INTERLACE_NONE);
    int width = 0, height = 0;
    EXPECT_TRUE(KVT::readImageDimensions(path, width, height)) << type;
  }
}

// The channels a written file declares: PNG's colour type, TIFF's samples per pixel, the
// component count of JPEG's frame header.
int declaredChannels(const std::string& path) {
  const std::string file = lvx::testing::readFile(path);
  // The colour type is byte 25: 8 bytes of signature, 4 of chunk length, 4 of "IHDR", 4 each of
  // width and height, then the depth at 24. Type 0 is grey and 2 is RGB; other types answer 0,
  // which equals no expected count.
  if (file.compare(1, 3, "PNG") == 0) return file[25] == 0 ? 1 : file[25] == 2 ? 3 : 0;
  if (file.compare(0, 2, "\xFF\xD8") == 0) {
    // FF C0 marks a baseline frame header. The component count lies 9 bytes on, after the marker
    // (2), the length (2), the precision (1), the height (2) and the width (2).
    const std::size_t frame = file.find("\xFF\xC0");
    return frame == std::string::npos ? 0 : int(file[frame + 9]);
  }
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  // Stays 0 when the file cannot be opened or has no such tag, so the caller's comparison fails
  // instead of using an unset value.
  std::uint16_t samples = 0;
  if (tiff) TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (tiff) TIFFClose(tiff);
  return samples;
}

// One-channel images are written as one-channel files, which read back as RGB of three equal
// channels (JPEG within its loss).
TEST(ImageFile, GreyImagesAreOneChannelFilesReadAsRgb) {
  TempDir dir;
  KVT::Image<unsigned char> grey(37, 23);
  const auto values = noise(37, 23);
  // Halving and adding 64 maps 0..255 to 64..191. The greys stay clear of both ends of the range,
  // where the loss of JPEG would be clipped.
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) grey(x, y) = values[std::size_t(y) * 37 + x] / 2 + 64;
  for (const char* name : {"g.png", "g.tif", "g.jpg"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    ASSERT_TRUE(KVT::saveImage(grey, path, 100));
    EXPECT_EQ(declaredChannels(path), 1);
    KVT::RgbImage rgb;
    ASSERT_TRUE(KVT::loadImage(rgb, path));
    ASSERT_EQ(rgb.width(), 37);
    ASSERT_EQ(rgb.height(), 23);
    // PNG and TIFF must return the exact values. JPEG rounds even at quality 100, so its greys may
    // be off by up to 8.
    const int tolerance = std::string(name) == "g.jpg" ? 8 : 0;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        ASSERT_EQ(rgb(x, y).r, rgb(x, y).g);
        ASSERT_EQ(rgb(x, y).r, rgb(x, y).b);
        ASSERT_LE(std::abs(int(rgb(x, y).r) - int(grey(x, y))), tolerance) << x << " " << y;
      }
  }
  // RGB images keep their three channels.
  const std::string rgb = (dir / "c.jpg").string();
  ASSERT_TRUE(KVT::writeImage(rgb, noise(8, 8).data(), 8, 8, 90));
  EXPECT_EQ(declaredChannels(rgb), 3);
}

// Answer 1 means cancel, so the codec is told to stop at its first question.
int cancelAtOnce(void*, int) { return 1; }

TEST(ImageFile, PngCancelAndDamagedFilesFailWithTheirLines) {
  TempDir dir;
  const auto source = noise(64, 40);
  const std::string path = (dir / "a.png").string();
  ASSERT_TRUE(KVT::writePng(path, source.data(), 64, 40));
  const std::string whole = lvx::testing::readFile(path);

  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  Quiet quiet;
  EXPECT_FALSE(KVT::readPng(path, pixels, width, height, false, cancelAtOnce, nullptr));
  // A cancel comes out through libpng's error handling: first the libpng message, then the
  // reader's own line with the path. The damaged file below gives the same pair with another
  // message.
  EXPECT_EQ(quiet.finish(), "libpng error: Load PNG aborted\nCan't read PNG file " + path + "\n");

  const std::string damaged = (dir / "damaged.png").string();
  // Noise hardly compresses, so the file is far longer than 200 bytes. The cut takes the closing
  // chunk and the end of the image data but leaves the header, and the read fails in the middle of
  // the picture.
  lvx::testing::writeFile(damaged, whole.substr(0, whole.size() - 200));
  Quiet quiet2;
  EXPECT_FALSE(KVT::readPng(damaged, pixels, width, height, false));
  EXPECT_EQ(quiet2.finish(),
            "libpng error: PNG read error!\nCan't read PNG file " + damaged + "\n");
  EXPECT_EQ(pixels, nullptr);

  // The fourth byte breaks the PNG signature. The file is turned down with a single line, without
  // a libpng message before it.
  lvx::testing::writeFile(damaged, "\x89PNX not a png");
  Quiet quiet3;
  EXPECT_FALSE(KVT::readPng(damaged, pixels, width, height, false));
  EXPECT_EQ(quiet3.finish(), "Bad PNG file " + damaged + "\n");

  // A header claiming 100000 x 100000 pixels (valid CRC) is refused before any allocation.
  std::string huge = whole;
  const std::size_t ihdr = huge.find("IHDR");
  ASSERT_NE(ihdr, std::string::npos);
  // The width follows the four letters of the chunk type and the height follows the width. Both
  // are stored high byte first: 00 01 86 A0 is 65536 + 134 x 256 + 160 = 100000.
  for (std::size_t at : {ihdr + 4, ihdr + 8}) {
    const unsigned char size[4] = {0x00, 0x01, 0x86, 0xA0};
    std::memcpy(&huge[at], size, 4);
  }
  // A chunk's CRC covers its type and its data, here 4 + 13 = 17 bytes, and is stored right behind
  // them, high byte first. With the old CRC libpng would reject the header and the size check
  // would not be reached.
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(&huge[ihdr]), 17);
  for (int i = 0; i < 4; ++i) huge[ihdr + 17 + i] = static_cast<char>(crc >> (24 - 8 * i));
  lvx::testing::writeFile(damaged, huge);
  Quiet quiet4;
  EXPECT_FALSE(KVT::readPng(damaged, pixels, width, height, false));
  EXPECT_EQ(quiet4.finish(), "Image too large: 100000x100000 in " + damaged + "\n");
  // The same file still answers its size, since the pixel limit guards the allocation and a size
  // query needs none.
  ASSERT_TRUE(KVT::readImageDimensions(damaged, width, height));
  EXPECT_EQ(width, 100000);

  Quiet quiet5;
  EXPECT_FALSE(KVT::writePng(path, source.data(), 64, 40, cancelAtOnce, nullptr));
  EXPECT_EQ(quiet5.finish(), "libpng error: Save PNG aborted\nCan't write PNG file " + path + "\n");
}

// The picture the TIFF fixtures show, upright: a 5 x 3 gradient with distinct pixels.
std::vector<std::uint8_t> uprightPicture() {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // Red grows by 40 with x, green by 70 with y, and blue by 5 with each pixel, so a mirrored
      // row shows in red and a swapped row order in green. The last pixel, (4, 2), is 170, 160,
      // 70, and nothing overflows a byte.
      rgb.push_back(static_cast<std::uint8_t>(10 + 40 * x));
      rgb.push_back(static_cast<std::uint8_t>(20 + 70 * y));
      rgb.push_back(static_cast<std::uint8_t>(5 * (x + 5 * y)));
    }
  return rgb;
}

// One file layout for writeTiffFixture; the name serves only to label a failing case.
struct TiffLayout {
  const char* name;
  int orientation;  // 0: no tag
  int samples;      // 1 grey (of the red channel), 3 RGB, 4 RGBA
  int bits;
  bool tiled;
};

// Stores uprightPicture() as the layout asks, rows and columns in the orientation's file order.
void writeTiffFixture(const std::string& path, const TiffLayout& layout) {
  const auto picture = uprightPicture();
  const int width = 5, height = 3;
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  if (layout.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               layout.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  // TIFF wants samples beyond the three colours declared. Unassociated alpha means that the
  // colours are not multiplied by it, so dropping the fourth sample leaves them as they are.
  if (layout.samples == 4) {
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // Orientations 2 and 3 begin at the right edge, 3 and 4 at the bottom. Those above 4, which swap
  // rows and columns, are not handled here and would be stored as if upright.
  const bool fromBottom = layout.orientation == 3 || layout.orientation == 4;
  const bool fromRight = layout.orientation == 2 || layout.orientation == 3;
  const int bytesPerSample = layout.bits / 8;
  const std::size_t rowBytes = std::size_t(width) * layout.samples * bytesPerSample;
  std::vector<std::uint8_t> rows(rowBytes * height);
  for (int fy = 0; fy < height; ++fy)
    for (int fx = 0; fx < width; ++fx) {
      // fy and fx count positions in the file, y and x positions in the upright picture. With
      // orientation 3 the file's first pixel is the picture's last: (0, 0) takes (4, 2).
      const int y = fromBottom ? height - 1 - fy : fy;
      const int x = fromRight ? width - 1 - fx : fx;
      const std::uint8_t* p = &picture[(std::size_t(y) * width + x) * 3];
      const std::uint8_t values[4] = {p[0], p[1], p[2], 255};
      for (int s = 0; s < layout.samples; ++s) {
        std::uint8_t* out =
            &rows[fy * rowBytes + (std::size_t(fx) * layout.samples + s) * bytesPerSample];
        if (bytesPerSample == 2) {
          // Multiplying by 257 repeats the byte in both halves: 10 (0x0A) becomes 2570 (0x0A0A),
          // so scaling back to 8 bits gives exactly 10. memcpy stores it in the machine's byte
          // order, the one libtiff takes samples in, and needs no alignment.
          const std::uint16_t wide = values[s] * 257;
          std::memcpy(out, &wide, 2);
        } else {
          *out = values[s];
        }
      }
    }
  if (layout.tiled) {
    // TIFF tile sides are multiples of 16, so a single tile holds the whole 5 x 3 picture and the
    // rest of it stays zero.
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    std::vector<std::uint8_t> tile(16 * 16 * layout.samples * bytesPerSample, 0);
    // Rows in the tile lie 16 pixels apart whatever the picture's width: for 8-bit RGB, 15 bytes
    // of picture are placed every 48 bytes.
    for (int fy = 0; fy < height; ++fy)
      std::memcpy(&tile[fy * 16 * layout.samples * bytesPerSample], &rows[fy * rowBytes], rowBytes);
    ASSERT_GE(TIFFWriteTile(tiff, tile.data(), 0, 0, 0, 0), 0);
  } else {
    // Two rows a strip split the three rows into a full strip and a short one, so the reader has
    // to cope with both.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    for (int fy = 0; fy < height; ++fy)
      ASSERT_EQ(TIFFWriteScanline(tiff, &rows[fy * rowBytes], fy, 0), 1);
  }
  // Closing writes the directory with the tags; until then the file cannot be read back.
  TIFFClose(tiff);
}

TEST(ImageFile, TiffLayoutsComeOutUprightAsRgb8) {
  const TiffLayout layouts[] = {
      {"rgb top-left (direct path)", 1, 3, 8, false},
      {"rgb without orientation", 0, 3, 8, false},
      {"rgb top-right", 2, 3, 8, false},
      {"rgb bottom-right", 3, 3, 8, false},
      {"rgb bottom-left", 4, 3, 8, false},
      {"rgb tiled", 1, 3, 8, true},
      {"rgb 16 bits", 1, 3, 16, false},
      {"rgba, alpha dropped", 1, 4, 8, false},
  };
  TempDir dir;
  const auto picture = uprightPicture();
  for (const TiffLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // All layouts use the same path, each file replacing the one before, so a layout must be read
    // before the next is written.
    const std::string path = (dir / "f.tif").string();
    writeTiffFixture(path, layout);
    KVT::PixelBuffer pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(KVT::readImage(path, pixels, width, height));
    ASSERT_EQ(width, 5);
    ASSERT_EQ(height, 3);
    EXPECT_TRUE(samePixels(pixels, picture));
  }
  // Grey: each pixel repeats the grey value (the red channel of the picture).
  const std::string path = (dir / "grey.tif").string();
  writeTiffFixture(path, {"grey", 1, 1, 8, false});
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(KVT::readImage(path, pixels, width, height));
  for (std::size_t i = 0; i < picture.size(); i += 3)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(KVT::pixelBytes(pixels)[i + c], picture[i]);
}

struct Percents {
  std::vector<int> seen;
};

// userData must point to a Percents that lives as long as the read or write. The answer 0 lets the
// codec run to its end, so the whole sequence is recorded.
int recordPercent(void* userData, int percent) {
  static_cast<Percents*>(userData)->seen.push_back(percent);
  return 0;
}

TEST(ImageFile, ProgressQuestionsOfPngAndTiff) {
  TempDir dir;
  const auto source = noise(4, 8);
  // TIFF: the direct path asks after each row; the RGBA path before each band (3-row strips).
  const std::string direct = (dir / "direct.tif").string();
  const std::string bands = (dir / "bands.tif").string();
  Percents written;
  ASSERT_TRUE(KVT::writeTiff(direct, source.data(), 4, 8, recordPercent, &written));
  // The percentages are row x 100 / 8 rounded down: row 3 gives 37 and row 7 gives 87, so 100 is
  // not asked.
  EXPECT_EQ(written.seen, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87}));
  {
    TIFF* tiff = TIFFOpen(bands.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);  // no orientation tag: the RGBA path
    // A row is 4 pixels x 3 bytes = 12 bytes. The cast is needed because libtiff takes the row
    // through a pointer to non-const data.
    for (int row = 0; row < 8; ++row)
      ASSERT_EQ(TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(&source[row * 12]), row, 0), 1);
    TIFFClose(tiff);
  }
  // With strips of 3 rows the bands begin at rows 0, 3 and 6 of 8, hence 0, 37 and 75. The pixels
  // must be the same on both paths.
  for (const auto& [path, expected] :
       {std::make_pair(direct, std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87}),
        std::make_pair(bands, std::vector<int>{0, 37, 75})}) {
    Percents read;
    KVT::PixelBuffer pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(KVT::readTiff(path, pixels, width, height, false, recordPercent, &read));
    EXPECT_EQ(read.seen, expected) << path;
    EXPECT_TRUE(samePixels(pixels, source)) << path;
  }

  // PNG: every read or write of the data asks with 50.
  const std::string png = (dir / "p.png").string();
  Percents pngWrite, pngRead;
  ASSERT_TRUE(KVT::writePng(png, source.data(), 4, 8, recordPercent, &pngWrite));
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(KVT::readPng(png, pixels, width, height, false, recordPercent, &pngRead));
  for (const Percents* p : {&pngWrite, &pngRead}) {
    // An empty list would pass the count below as 0 == 0, so it is ruled out first. The number of
    // questions itself is left open, as it depends on how the library splits its data.
    EXPECT_FALSE(p->seen.empty());
    EXPECT_EQ(std::count(p->seen.begin(), p->seen.end(), 50), long(p->seen.size()));
  }
}

TEST(ImageFile, TiffErrorsPassThroughTheHandler) {
  TempDir dir;
  const std::string path = (dir / "bad.tif").string();
  lvx::testing::writeFile(path, "II*\0garbage that is no directory");
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  Quiet quiet;
  EXPECT_FALSE(KVT::readImage(path, pixels, width, height));
  const std::string lines = quiet.finish();
  // rfind with position 0 can match only at the very start, so this asks for the prefix. libtiff's
  // own wording after it is left open, and only the line naming the path is looked for.
  EXPECT_EQ(lines.rfind("TIFF error: ", 0), 0u) << lines;
  EXPECT_NE(lines.find("Can't open " + path + "\n"), std::string::npos) << lines;

  // A TIFF whose compressed rows are damaged: the scanline that cannot be read is named.
  const std::string cut = (dir / "cut.tif").string();
  const auto source = noise(200, 100);
  ASSERT_TRUE(KVT::writeImage(cut, source.data(), 200, 100, 0));
  std::string damaged = lvx::testing::readFile(cut);
  // The first 8 bytes are the TIFF header with the offset of the directory, and libtiff writes the
  // directory behind the image data. Sparing both the header and the second half keeps the tags
  // readable, so the failure comes from the rows.
  for (std::size_t i = 8; i < damaged.size() / 2; ++i) damaged[i] = static_cast<char>(0xA5);
  lvx::testing::writeFile(cut, damaged);
  Quiet quiet2;
  EXPECT_FALSE(KVT::readImage(cut, pixels, width, height));
  const std::string cutLines = quiet2.finish();
  EXPECT_NE(cutLines.find("Can't read TIFF "), std::string::npos) << cutLines;
  EXPECT_EQ(pixels, nullptr);

  const std::string missing = (dir / "missing.tif").string();
  Quiet quiet3;
  EXPECT_FALSE(KVT::readImageDimensions(missing, width, height));
  EXPECT_NE(quiet3.finish().find("Can't open " + missing), std::string::npos);
}

// The rows of a PNG file as stored: each starts with its filter type byte.
std::string inflatedPngRows(const std::string& file) {
  std::string compressed;
  // The chunks start behind the 8 signature bytes. Each has 4 bytes of length, 4 of type, its data
  // and 4 of CRC, so the next one begins 12 + length further on. The condition makes sure that
  // length and type lie within the file.
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(&file[at]);
    // The first byte is widened before its shift, since 128 or more shifted by 24 does not fit an
    // int.
    const std::size_t length = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    // A PNG may spread its image data over several IDAT chunks. They form one zlib stream and have
    // to be joined in file order before inflating.
    if (file.compare(at + 4, 4, "IDAT") == 0) compressed += file.substr(at + 8, length);
    at += 12 + length;
  }
  // uncompress cannot grow its output and fails when the buffer is too small, which ends in an
  // empty answer that the caller's size check catches. The picture here needs 20 x 91 = 1820
  // bytes.
  std::string rows(1 << 20, '\0');
  uLongf size = rows.size();
  if (uncompress(reinterpret_cast<Bytef*>(&rows[0]), &size,
                 reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK)
    return {};
  rows.resize(size);
  return rows;
}

TEST(ImageFile, WrittenTiffAndPngCarryTheirLayout) {
  TempDir dir;
  const auto source = noise(30, 20);
  const std::string tif = (dir / "a.tif").string();
  ASSERT_TRUE(KVT::writeImage(tif, source.data(), 30, 20, 0));
  TIFF* tiff = TIFFOpen(tif.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  struct Tag {
    ttag_t id;
    std::uint16_t expected;
  };
  // libtiff returns these tags through a pointer to a 16-bit value, so one variable type serves
  // the loop. A tag with a wider type must not be added to the list, as it would be written past
  // the variable.
  for (const Tag& t : {Tag{TIFFTAG_COMPRESSION, 32946}, Tag{TIFFTAG_ORIENTATION, 1},
                       Tag{TIFFTAG_SAMPLESPERPIXEL, 3}, Tag{TIFFTAG_BITSPERSAMPLE, 8},
                       Tag{TIFFTAG_PLANARCONFIG, 1}, Tag{TIFFTAG_PHOTOMETRIC, 2}}) {
    std::uint16_t value = 0;
    EXPECT_EQ(TIFFGetField(tiff, t.id, &value), 1) << t.id;
    EXPECT_EQ(value, t.expected) << t.id;
  }
  EXPECT_FALSE(TIFFIsTiled(tiff));
  TIFFClose(tiff);

  // PNG: 8-bit RGB without interlacing, every row stored with the Sub filter (type 1).
  const std::string png = (dir / "a.png").string();
  ASSERT_TRUE(KVT::writeImage(png, source.data(), 30, 20, 0));
  const std::string file = lvx::testing::readFile(png);
  // The highest offset read below is 28, so this check must come before them.
  ASSERT_GT(file.size(), 29u);
  EXPECT_EQ(file.substr(12, 4), "IHDR");
  EXPECT_EQ(int(file[24]), 8);  // bit depth
  EXPECT_EQ(int(file[25]), 2);  // colour type RGB
  EXPECT_EQ(int(file[28]), 0);  // no interlace
  const std::string rows = inflatedPngRows(file);
  ASSERT_EQ(rows.size(), 20u * (1 + 30 * 3));
  // A stored row is one filter byte and 30 x 3 bytes of pixels, 91 in all, so the filter type of
  // row y lies at y x 91.
  for (int y = 0; y < 20; ++y) EXPECT_EQ(int(rows[std::size_t(y) * 91]), 1) << "row " << y;
}

TEST(ImageFile, TiffClaimingAHugeSizeIsRefusedBeforeAllocation) {
  TempDir dir;
  const std::string path = (dir / "huge.tif").string();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 100000u);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 100000u);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // With all rows in one strip, a single strip completes the file, however small its data.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 100000u);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  unsigned char strip[8] = {0x78, 0x9c, 3, 0, 0, 0, 0, 1};  // a few bytes stand for 30 GB
  // The raw call stores the bytes as given instead of compressing them, so no picture of the
  // claimed size has to exist.
  ASSERT_EQ(TIFFWriteRawStrip(tiff, 0, strip, sizeof strip), tmsize_t(sizeof strip));
  TIFFClose(tiff);

  KVT::RgbImage image(2, 2);
  // The same address after the failed load shows that the image kept its old buffer.
  const KVT::Rgb8* before = image.data();
  Quiet quiet;
  EXPECT_FALSE(KVT::loadImage(image, path));
  EXPECT_EQ(quiet.finish(), "Image too large: 100000x100000 in " + path + "\n");
  EXPECT_EQ(image.data(), before);
  int width = 0, height = 0;
  // 10^10 pixels are far over the limit of 2^30, but each side fits an int, so the size can be
  // answered.
  ASSERT_TRUE(KVT::readImageDimensions(path, width, height));
  EXPECT_EQ(width, 100000);
  EXPECT_EQ(height, 100000);
}

// A little-endian TIFF of one strip whose tags claim the given layout; its 16 bytes of data are
// zeros.
std::string claimedTiff(std::uint32_t width, std::uint32_t height, std::uint16_t samples,
                        std::uint16_t compression) {
  // TIFF wants its entries in ascending order of tag. The data begin behind the header (8), the
  // entry count (2), nine entries of 12 bytes and the next directory's offset (4), at 122; with 16
  // bytes of data the file has 138. A new entry changes the 9 here and also the count in the
  // literal below.
  const std::pair<std::uint16_t, std::uint32_t> entries[] = {
      {256, width},       {257, height}, {258, 8},
      {259, compression}, {262, 2},      {273, 8 + 2 + 9 * 12 + 4},
      {277, samples},     {278, height}, {279, 16}};
  // The length is given because the text contains null bytes, at which a plain literal would end.
  // It holds the little-endian mark, the TIFF number 42 ('*'), the directory offset 8 and the
  // entry count 9.
  std::string bytes("II*\0\x08\0\0\0\x09\0", 10);
  // Appends the low byte first, as the "II" mark demands: put(256, 2) gives 00 01.
  auto put = [&](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  for (const auto& [tag, value] : entries) {
    // Type 3 is a 16-bit value and type 4 a 32-bit one. A short fills the front of the 4-byte
    // value field, which in little-endian order is the same as writing it with 4 bytes.
    const bool isShort = tag == 258 || tag == 259 || tag == 262 || tag == 277;
    put(tag, 2);
    put(isShort ? 3 : 4, 2);
    put(1, 4);
    put(value, 4);
  }
  // A next-directory offset of 0 ends the list of directories.
  put(0, 4);
  return bytes + std::string(16, '\0');
}

TEST(ImageFile, TiffTagsBeyondTheLimitsFailWithoutTheirBuffers) {
  TempDir dir;
  // Sizes of 2^31 or more are no int: the size query fails instead of answering a negative.
  for (std::uint32_t width : {2147483648u, 4294967295u}) {
    const std::string bytes = claimedTiff(width, 10, 3, 1);
    const auto path = lvx::testing::writeFile(dir / "wide.tif", bytes);
    int w = 7, h = 7;
    const std::string size = std::to_string(width) + "x10";
    Quiet quiet;
    EXPECT_FALSE(KVT::readImageDimensions(path, w, h));
    KVT::PixelBuffer pixels;
    EXPECT_FALSE(KVT::readTiffFromMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size(), pixels, w, h, true));
    // Both calls print the same refusal; the read from memory has no path and names MemTIFF
    // instead. The width is printed unsigned, as the file states it.
    EXPECT_EQ(quiet.finish(), "Invalid image size " + size + " in " + path.string() +
                                  "\nInvalid image size " + size + " in MemTIFF\n");
  }
  // 138 bytes claiming 65280 samples per pixel in one compressed strip would have libtiff ask for
  // 20 GB; no single buffer may exceed a byte per pixel of the largest accepted image.
  const std::string bytes = claimedTiff(560, 560, 65280, COMPRESSION_ADOBE_DEFLATE);
  const auto path = lvx::testing::writeFile(dir / "samples.tif", bytes);
  // The figure is 560 x 560 pixels x 65280 samples of one byte, as the single strip covers all
  // rows.
  const std::string refusal = "Memory allocation of 20471808000 bytes is beyond the " +
                              std::to_string(KVT::kMaxImagePixels) + " byte limit";
  KVT::RgbImage image;
  Quiet quiet;
  // The answers of the two reads are not checked; what counts is that the refusal is printed
  // twice, once for the file and once for the memory form.
  KVT::loadImage(image, path);
  KVT::PixelBuffer pixels;
  int w = 0, h = 0;
  KVT::readTiffFromMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), pixels,
                          w, h, false);
  const std::string err = quiet.finish();
  const size_t first = err.find(refusal);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find(refusal, first + 1), std::string::npos) << err;
}

TEST(ImageFile, LoadReplacesTheImageOnlyOnSuccessAndSaveNeedsGaplessRows) {
  TempDir dir;
  const auto source = noise(9, 7);
  const std::string path = (dir / "a.png").string();
  ASSERT_TRUE(KVT::writeImage(path, source.data(), 9, 7, 0));

  KVT::RgbImage image(3, 2);
  image(1, 1) = KVT::Rgb8{1, 2, 3};
  const KVT::Rgb8* before = image.data();
  Quiet quiet;
  EXPECT_FALSE(KVT::loadImage(image, (dir / "missing.png").string()));
  quiet.finish();
  EXPECT_EQ(image.data(), before);
  EXPECT_EQ(image.width(), 3);
  EXPECT_EQ(image(1, 1), (KVT::Rgb8{1, 2, 3}));

  // A second holder of the old buffer, to show that a successful load gives the image a new one
  // instead of overwriting the shared pixels.
  KVT::RgbImage shared = image;
  ASSERT_TRUE(KVT::loadImage(image, path));
  EXPECT_EQ(image.width(), 9);
  EXPECT_EQ(image.height(), 7);
  // A stride equal to the width means rows without gaps, which the single memcmp over the whole
  // picture relies on.
  EXPECT_EQ(image.rowStride(), 9);
  EXPECT_EQ(image.array().useCount(), 1);
  EXPECT_EQ(std::memcmp(image.data(), source.data(), source.size()), 0);
  EXPECT_EQ(shared(1, 1), (KVT::Rgb8{1, 2, 3}));  // the old buffer lives on in its other holder

  const std::string copy = (dir / "copy.tif").string();
  ASSERT_TRUE(KVT::saveImage(image, copy, 0));
  KVT::RgbImage again;
  ASSERT_TRUE(KVT::loadImage(again, copy));
  EXPECT_EQ(std::memcmp(again.data(), source.data(), source.size()), 0);
}

}  // namespace

namespace {

// Finds the number behind "- slot: " in the printed profile. A slot that is not printed gives -1,
// so a test for 0 also shows that the slot is there.
double profileSeconds(const std::string& out, const std::string& slot) {
  const std::string label = "- " + slot + ": ";
  const std::size_t at = out.find(label);
  return at == std::string::npos ? -1 : std::stod(out.substr(at + label.size()));
}

TEST(ImageFile, LoadAndSaveAddTheirTimeToTheRunLog) {
  TempDir dir;
  // The times are read back from printed text, so the work must last long enough not to print as
  // zero; this picture has 6.75 MB of pixels.
  const int size = 1500;
  const auto source = noise(size, size);
  const std::string png = (dir / "big.png").string();
  ASSERT_TRUE(KVT::writeImage(png, source.data(), size, size, 0));
  KVT::RgbImage image;

  // A failed load adds nothing.
  const auto failedLoad = [&] {
    // The profile is taken from the text captured around all three calls, so the load has to lie
    // between the start and the end of the run.
    KVT::pushRunRecord("imagetest");
    EXPECT_FALSE(KVT::loadImage(image, (dir / "missing.png").string()));
    KVT::endRun();
  };
  std::string out = capture(failedLoad).out;
  EXPECT_EQ(profileSeconds(out, "Reading images"), 0) << out;

  // A successful load and a save cancelled at its end both count.
  auto cancelLate = [](void*, int percent) { return percent >= 99 ? 1 : 0; };
  Quiet quiet;
  KVT::pushRunRecord("imagetest");
  ASSERT_TRUE(KVT::loadImage(image, png));
  // savePixels adds its time after either outcome, so the cancelled save still counts, whereas
  // loadImage returns before adding anything when it fails.
  EXPECT_FALSE(KVT::saveImage(image, (dir / "out.jpg").string(), 100, {}, cancelLate, nullptr));
  KVT::endRun();
  quiet.finish();
  out = quiet.out;
  EXPECT_GT(profileSeconds(out, "Reading images"), 0) << out;
  EXPECT_GT(profileSeconds(out, "Writing images"), 0) << out;
}

}  // namespace
