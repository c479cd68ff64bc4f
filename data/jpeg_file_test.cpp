/*
 * Checks the JPEG readers and writers by encoding computed pictures and decoding them again,
 * comparing sizes, pixels, messages and progress calls. Because JPEG is lossy, pictures are
 * compared through a signal-to-noise ratio, while two paths that should do the same work are
 * compared byte for byte. Files live in a temporary folder made by each test that needs one. Error
 * output is captured so that the exact message can be checked. The later tests drive the progress
 * callback, interrupt a paused read and feed in cut or altered data.
 */
#include "data/jpeg_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/thread/latch.hpp>
#include <boost/thread/thread.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "data/image_file.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::Quiet;
using lvx::testing::TempDir;

// A smooth test picture: gradients in every channel plus a diagonal pattern.
std::vector<std::uint8_t> testPattern(int width, int height) {
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &bytes[(std::size_t(y) * width + x) * 3];
      // Runs from 0 at the left edge to 255 at the right: with width 301, x = 300 gives 300 * 255
      // / 300 = 255. The max keeps a picture one pixel wide from dividing by zero.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
      // The sine moves the value between 28 and 228, so it fits in a byte without wrapping.
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y) / 9.0));
    }
  return bytes;
}

// Peak signal-to-noise ratio in decibels, from the mean squared difference of the bytes; higher
// means closer. A mean squared difference of 1 gives about 48.
double psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  // Equal inputs have no error to divide by, so a value above any threshold stands for a perfect
  // match.
  if (sum == 0) return 1e9;
  return 10 * std::log10(255.0 * 255.0 / (sum / count));
}

// Writes a JPEG with another colour space than RGB (greyscale: 1 component, CMYK: 4).
void writeJpegInColorSpace(const std::string& path, int width, int height, int components,
                           J_COLOR_SPACE space) {
  // Calls libjpeg directly, because writeJpeg offers only RGB and grey input. The standard error
  // manager ends the process on a fatal error.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // The same row of constant bytes is written for each line; its length follows the component
  // count.
  std::vector<std::uint8_t> row(std::size_t(width) * components, 90);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

TEST(JpegFile, RoundTripStaysWithinPsnrAndMemoryDecodeAgrees) {
  TempDir dir;
  const std::string path = (dir / "pattern.jpg").string();
  const auto source = testPattern(301, 173);
  // Neither 301 nor 173 is a multiple of 8, so the partly filled blocks at the right and bottom
  // edges are covered too.
  ASSERT_TRUE(KVT::writeJpeg(path, source.data(), 301, 173, 95));

  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(KVT::readJpeg(path, pixels, width, height, false));
  EXPECT_EQ(width, 301);
  EXPECT_EQ(height, 173);
  // 38 dB corresponds to a mean squared error of about 10, or roughly 3 levels per byte.
  EXPECT_GT(psnr(source.data(), KVT::pixelBytes(pixels), source.size()), 38.0);

  const std::string bytes = lvx::testing::readFile(path);
  KVT::PixelBuffer fromMemory;
  int mw = 0, mh = 0;
  ASSERT_TRUE(KVT::readJpegFromMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size(), fromMemory, mw, mh, false));
  ASSERT_EQ(mw, 301);
  ASSERT_EQ(mh, 173);
  // File and memory input share one decoder, so the pixels must be identical and not merely close.
  EXPECT_EQ(0, std::memcmp(KVT::pixelBytes(pixels), KVT::pixelBytes(fromMemory), source.size()));

  int dw = 0, dh = 0;
  KVT::PixelBuffer none;
  ASSERT_TRUE(KVT::readJpeg(path, none, dw, dh, true));
  EXPECT_EQ(dw, 301);
  EXPECT_EQ(dh, 173);
  // A size-only read must not allocate pixels.
  EXPECT_EQ(none, nullptr);
}

TEST(JpegFile, MemoryEncoderWritesTheFileEncodersBytesFromPaddedRows) {
  const int width = 97, height = 41;
  const auto source = testPattern(width, height);
  // Rows with 5 bytes of padding that must not reach the picture.
  const std::size_t stride = std::size_t(width) * 3 + 5;
  std::vector<std::uint8_t> padded(stride * height, 0xEE);
  for (int y = 0; y < height; ++y)
    std::memcpy(&padded[stride * y], &source[std::size_t(y) * width * 3], std::size_t(width) * 3);

  // Starts with old bytes to show that the encoder replaces the vector's content and does not
  // append to it.
  std::vector<std::uint8_t> jpeg{1, 2, 3};
  ASSERT_TRUE(KVT::encodeRgbJpeg(padded.data(), width, height, stride, 75, jpeg));
  TempDir dir;
  const std::string path = (dir / "same.jpg").string();
  ASSERT_TRUE(KVT::writeJpeg(path, source.data(), width, height, 75));
  const std::string file = lvx::testing::readFile(path);
  // Both encoders use the same settings, so equal bytes prove that the padded rows, 296 bytes
  // apart instead of 291, were read as the same picture.
  EXPECT_EQ(std::string(jpeg.begin(), jpeg.end()), file);

  KVT::PixelBuffer pixels;
  int w = 0, h = 0;
  ASSERT_TRUE(KVT::readJpegFromMemory(jpeg.data(), jpeg.size(), pixels, w, h, false));
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  // The bound is lower than for quality 95: 30 dB allows a mean squared error of about 65.
  EXPECT_GT(psnr(source.data(), KVT::pixelBytes(pixels), source.size()), 30.0);
}

TEST(JpegFile, MemoryEncoderRefusesImagesWithoutPixels) {
  const std::uint8_t pixel[3] = {1, 2, 3};
  struct Case {
    const std::uint8_t* pixels;
    int width, height;
    std::size_t stride;
    std::string line;
  };
  const std::string empty = "Cannot encode an image without pixels as JPEG\n";
  const Case cases[] = {
      {pixel, 0, 0, 0, empty},
      {nullptr, 1, 1, 3, empty},
      {pixel, -1, 1, 3, empty},
      {pixel, 1, 1, 2, "Cannot encode image rows shorter than their width as JPEG\n"},
  };
  for (const Case& c : cases) {
    // Not empty beforehand, so that the check below proves a refusal clears it.
    std::vector<std::uint8_t> jpeg{1};
    const lvx::testing::Printed printed = lvx::testing::capture(
        [&] { return KVT::encodeRgbJpeg(c.pixels, c.width, c.height, c.stride, 75, jpeg); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err, c.line);
    EXPECT_TRUE(jpeg.empty());
  }
  // An encoder error (an image wider than libjpeg allows) returns instead of ending the process.
  std::vector<std::uint8_t> jpeg;
  // libjpeg stops at 65500 pixels a side and raises the error when compression starts, before any
  // row is read. The three-byte array is therefore never read past its end.
  const lvx::testing::Printed huge = lvx::testing::capture(
      [&] { return KVT::encodeRgbJpeg(pixel, 70000, 1, 3 * 70000, 75, jpeg); });
  EXPECT_FALSE(huge.ok);
  EXPECT_NE(huge.err, "");
  EXPECT_TRUE(jpeg.empty());
}

TEST(JpegFile, ReduceToPicksTheLargestHalvingThatStaysAtLeastTheTarget) {
  struct Case {
    int width, height, reduceTo, expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {4000, 3000, 500, 500, 375},  // halved three times, factor stops at 8
      {900, 600, 500, 900, 600},    // 900 < 1000: not reduced
      {1000, 600, 500, 500, 300},   // 1000 >= 1000: halved once
      {4000, 3000, 160, 500, 375},  // factor never goes beyond 8
      {640, 2000, 250, 80, 250},    // the height alone drives it
      {640, 480, 0, 640, 480},      // 0: no reduction
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                 std::to_string(c.reduceTo));
    const std::string path = (dir / "r.jpg").string();
    const auto source = testPattern(c.width, c.height);
    ASSERT_TRUE(KVT::writeJpeg(path, source.data(), c.width, c.height, 80));
    KVT::PixelBuffer pixels;
    int width = 0, height = 0;
    // For 640 x 2000 and target 250 the limit is 500: the heights 2000, 1000 and 500 are each
    // halved, which gives factor 8 and 80 x 250.
    ASSERT_TRUE(KVT::readJpeg(path, pixels, width, height, false, nullptr, nullptr, c.reduceTo));
    EXPECT_EQ(width, c.expectedWidth);
    EXPECT_EQ(height, c.expectedHeight);
    // The size-only read always answers the full size.
    ASSERT_TRUE(KVT::readImageDimensions(path, width, height));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

// Grey files, which the suite writes for one-channel data, read as RGB; CMYK is refused, its size
// still read.
TEST(JpegFile, GreyReadsAsRgbAndCmykIsRefusedButItsSizeIsRead) {
  TempDir dir;
  const std::string grey = (dir / "grey.jpg").string();
  const std::string cmyk = (dir / "cmyk.jpg").string();
  writeJpegInColorSpace(grey, 40, 30, 1, JCS_GRAYSCALE);
  writeJpegInColorSpace(cmyk, 40, 30, 4, JCS_CMYK);
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(KVT::readJpeg(grey, pixels, width, height, false));
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 30);
  const std::uint8_t* rgb = KVT::pixelBytes(pixels);
  // Grey expanded to RGB has three equal channels in each pixel.
  for (int i = 0; i < 40 * 30; ++i) {
    ASSERT_EQ(rgb[3 * i], rgb[3 * i + 1]) << i;
    ASSERT_EQ(rgb[3 * i], rgb[3 * i + 2]) << i;
  }
  Quiet quiet;
  // The buffer still holds the grey picture here, so the null check below shows that a refused
  // read drops old pixels.
  EXPECT_FALSE(KVT::readJpeg(cmyk, pixels, width, height, false));
  EXPECT_EQ(quiet.finish(), "JPEG ncomp != 3\n");
  EXPECT_EQ(pixels, nullptr);
  // The size-only path returns before the component count is looked at, so the same file succeeds.
  ASSERT_TRUE(KVT::readJpeg(cmyk, pixels, width, height, true));
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 30);
}

TEST(JpegFile, MissingAndUnwritablePathsSayCantOpen) {
  TempDir dir;
  const std::string missing = (dir / "missing.jpg").string();
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  Quiet quiet;
  EXPECT_FALSE(KVT::readJpeg(missing, pixels, width, height, false));
  EXPECT_EQ(quiet.finish(), "Can't open " + missing + "\n");

  // The folder is never created, so the open fails whatever rights the user running the test has.
  const std::string unwritable = (dir / "no-folder" / "x.jpg").string();
  const auto source = testPattern(4, 4);
  Quiet quiet2;
  EXPECT_FALSE(KVT::writeJpeg(unwritable, source.data(), 4, 4, 90));
  EXPECT_EQ(quiet2.finish(), "Can't open " + unwritable + "\n");
}

// Passed as userData to recordProgress: it collects the percentages asked and scripts the answers.
struct ProgressLog {
  std::vector<int> percents;
  int cancelAt = -1;   // answer 1 from this percentage on
  int pauseOnce = -1;  // answer 2 the first time this percentage is asked
};

// Answers 0 to go on, 1 to cancel and 2 to pause, after which the same question is asked again.
int recordProgress(void* userData, int percent) {
  auto* log = static_cast<ProgressLog*>(userData);
  log->percents.push_back(percent);
  if (percent == log->pauseOnce) {
    // Cleared so that the repeated question gets a different answer; otherwise the read would stay
    // paused for good.
    log->pauseOnce = -1;
    return 2;
  }
  return log->cancelAt >= 0 && percent >= log->cancelAt ? 1 : 0;
}

TEST(JpegFile, ProgressIsAskedPerScanlineAndCanPauseOrCancel) {
  TempDir dir;
  const std::string path = (dir / "p.jpg").string();
  const auto source = testPattern(16, 8);
  ASSERT_TRUE(KVT::writeJpeg(path, source.data(), 16, 8, 90));

  ProgressLog log;
  // Eight rows give row 4 exactly 4 * 100 / 8 = 50, so this percentage is sure to be asked.
  log.pauseOnce = 50;
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(KVT::readJpeg(path, pixels, width, height, false, recordProgress, &log));
  // One question per scanline (row * 100 / 8), the paused one asked twice.
  EXPECT_EQ(log.percents, (std::vector<int>{0, 12, 25, 37, 50, 50, 62, 75, 87}));

  ProgressLog cancel;
  cancel.cancelAt = 50;
  EXPECT_FALSE(KVT::readJpeg(path, pixels, width, height, false, recordProgress, &cancel));
  // A cancelled read hands over nothing, although half of the rows were already decoded.
  EXPECT_EQ(pixels, nullptr);
  // The cancelling question must be the last one.
  EXPECT_EQ(cancel.percents.back(), 50);

  ProgressLog writeLog;
  ASSERT_TRUE(KVT::writeJpeg(path, source.data(), 16, 8, 90, recordProgress, &writeLog));
  // The writer asks once per row as well, before writing it, so the list starts at 0 and ends at
  // 87.
  EXPECT_EQ(writeLog.percents, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87}));
}

TEST(JpegFile, PausedReadLeavesThroughInterruption) {
  TempDir dir;
  const std::string path = (dir / "p.jpg").string();
  const auto source = testPattern(16, 8);
  ASSERT_TRUE(KVT::writeJpeg(path, source.data(), 16, 8, 90));

  struct State {
    // Opened by the first progress question, so that the interrupt is sent only once the decode is
    // under way.
    boost::latch asked{1};
    std::atomic<bool> first{true};
  } state;
  auto alwaysPause = [](void* userData, int) {
    auto* s = static_cast<State*>(userData);
    // Later questions must not count down again, since the latch starts at 1 and is already open.
    if (s->first.exchange(false)) s->asked.count_down();
    return 2;
  };
  std::atomic<bool> interrupted{false};
  boost::thread reader([&] {
    KVT::PixelBuffer pixels;
    int width = 0, height = 0;
    try {
      // Each answer is a pause, so the decode cannot finish; the way out is the interruption
      // exception thrown while it waits.
      KVT::readJpeg(path, pixels, width, height, false, alwaysPause, &state);
    } catch (const boost::thread_interrupted&) {
      interrupted = true;
    }
  });
  state.asked.wait();
  reader.interrupt();
  // The join comes before the flag is read and before the state that the reader thread uses goes
  // out of scope.
  reader.join();
  EXPECT_TRUE(interrupted);
}

TEST(JpegFile, DamagedDataNeverCrashes) {
  TempDir dir;
  const std::string path = (dir / "d.jpg").string();
  const auto source = testPattern(256, 192);
  ASSERT_TRUE(KVT::writeJpeg(path, source.data(), 256, 192, 90));
  const std::string whole = lvx::testing::readFile(path);

  // Cut after the header: libjpeg pads the missing rows and warns; the size is still right.
  lvx::testing::writeFile(path, whole.substr(0, whole.size() / 2));
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  Quiet quiet;
  // Missing data is only a warning to libjpeg, which does not go through error_exit, so the read
  // still succeeds.
  EXPECT_TRUE(KVT::readJpeg(path, pixels, width, height, false));
  EXPECT_NE(quiet.finish().find("Premature end of JPEG file"), std::string::npos);
  EXPECT_EQ(width, 256);

  // Cut inside the header, and bytes that are no JPEG at all: libjpeg's message and false.
  for (const std::string& bytes : {whole.substr(0, 20), std::string("not a jpeg at all")}) {
    lvx::testing::writeFile(path, bytes);
    Quiet quiet2;
    EXPECT_FALSE(KVT::readJpeg(path, pixels, width, height, false));
    EXPECT_FALSE(quiet2.finish().empty());
    EXPECT_EQ(pixels, nullptr);
    Quiet quiet3;
    // The size-only read must refuse both inputs too: neither reaches a frame header that would
    // give a size.
    EXPECT_FALSE(KVT::readJpeg(path, pixels, width, height, true));
    quiet3.finish();
  }

  // A header that claims 60000 x 60000 pixels is refused before anything that size is allocated.
  std::string huge = whole;
  // FF C0 marks the baseline frame header. After the two marker bytes come a two-byte length and
  // one precision byte, so the height starts at offset 5 and the width at offset 7, both high byte
  // first.
  const std::size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (std::size_t offset : {sof + 5, sof + 7}) {
    huge[offset] = static_cast<char>(0xEA);  // 0xEA60 = 60000
    huge[offset + 1] = static_cast<char>(0x60);
  }
  lvx::testing::writeFile(path, huge);
  Quiet quiet4;
  EXPECT_FALSE(KVT::readJpeg(path, pixels, width, height, false));
  // 60000 is within libjpeg's own limit of 65500 a side, so the refusal has to come from the pixel
  // allocation and not from the header parser.
  EXPECT_EQ(quiet4.finish(), "Image too large: 60000x60000 in " + path + "\n");
}

}  // namespace
