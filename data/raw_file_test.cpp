/*
 * Tests raw decoding at two levels. Small DNG files written by test helpers go through the public
 * image reader to check size, crop position, hot-pixel removal and failure messages. The crop
 * rules, the hot-pixel filter and the progress formula are called directly with tables of numbers
 * worked out by hand. Files go into a temporary directory, and console output is captured where a
 * message, or its absence, is part of the result.
 */
#include "data/raw_file.h"

#include <gtest/gtest.h>

#include <map>

#include "data/image_file.h"
#include "data/photo_metadata.h"
#include "data/raw_file_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::fakeTags;
using lvx::testing::Quiet;
using lvx::testing::TempDir;

TEST(RawFile, DngDecodesToItsCropAndTheSizeReadAgrees) {
  struct Case {
    const char* name;
    lvx::testing::DngLayout layout;
    int width, height;
  };
  lvx::testing::DngLayout cropped, atOrigin, tooLarge, none;
  atOrigin.cropLeft = atOrigin.cropTop = 0;
  atOrigin.cropWidth = 40;
  atOrigin.cropHeight = 30;
  tooLarge.cropLeft = 10;
  tooLarge.cropTop = 8;
  // The origin stays valid and the size is cut to what is left of the 64 x 48 picture: 64 - 10 =
  // 54 and 48 - 8 = 40.
  tooLarge.cropWidth = tooLarge.cropHeight = 100000;
  none.withCrop = false;
  const Case cases[] = {
      {"default crop", cropped, 52, 40},
      {"crop at the origin", atOrigin, 40, 30},
      {"crop beyond the mosaic is cut to it", tooLarge, 54, 40},
      {"no crop", none, 64, 48},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so the size read, both decodes and the metadata below
    // all see the current layout.
    const std::string path = (dir / "photo.dng").string();
    ASSERT_TRUE(lvx::testing::writeTestDng(path, c.layout));
    int width = 0, height = 0;
    ASSERT_TRUE(KVT::readImageDimensions(path, width, height));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // Hot-pixel removal and the other interpolation must not change the delivered size.
    for (bool highQuality : {false, true}) {
      KVT::PixelBuffer pixels;
      int w = 0, h = 0;
      ASSERT_TRUE(KVT::readImage(path, pixels, w, h, highQuality));
      EXPECT_EQ(w, c.width);
      EXPECT_EQ(h, c.height);
      ASSERT_NE(pixels, nullptr);
      // Real picture content, not an empty buffer: the mosaic is mid-grey.
      const std::uint8_t* middle = KVT::pixelBytes(pixels) + (std::size_t(h / 2) * w + w / 2) * 3;
      EXPECT_GT(int(middle[0]) + middle[1] + middle[2], 30);
    }
    // The metadata reader has to report the cropped size as well, not that of the mosaic.
    KVT::PhotoMetadata metadata;
    ASSERT_TRUE(metadata.open(path));
    EXPECT_EQ(metadata.imageWidth(), c.width);
    EXPECT_EQ(metadata.imageHeight(), c.height);
  }
}

// Column and row of the first darkest pixel (sum of the channels).
std::pair<int, int> darkest(const KVT::PixelBuffer& pixels, int width, int height) {
  std::pair<int, int> at{-1, -1};
  // One more than the sum of a white pixel, so the first pixel always replaces the (-1, -1) start.
  int best = 3 * 255 + 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = KVT::pixelBytes(pixels) + (std::size_t(y) * width + x) * 3;
      // The strict comparison keeps the first of equal pixels in row order, which makes the result
      // comparable between two decodes.
      if (p[0] + p[1] + p[2] < best) {
        best = p[0] + p[1] + p[2];
        at = {x, y};
      }
    }
  return at;
}

TEST(RawFile, CropWindowCutsAtItsOrigin) {
  // A dark spot at (30, 20) of the mosaic sits at (30 - left, 20 - top) of the cropped photo.
  lvx::testing::DngLayout whole, cropped;
  whole.spotLeft = cropped.spotLeft = 30;
  whole.spotTop = cropped.spotTop = 20;
  // The whole picture is the reference: its spot position minus that of the cropped one must be
  // the crop origin.
  whole.withCrop = false;
  cropped.cropLeft = 16;
  cropped.cropTop = 8;
  cropped.cropWidth = 40;
  cropped.cropHeight = 32;
  TempDir dir;
  std::pair<int, int> spot[2];
  int index = 0;
  // The order matters: spot[0] is the whole picture and spot[1] the cropped one.
  for (const auto& layout : {whole, cropped}) {
    const std::string path = (dir / "spot.dng").string();
    ASSERT_TRUE(lvx::testing::writeTestDng(path, layout));
    KVT::PixelBuffer pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(KVT::readImage(path, pixels, width, height));
    spot[index++] = darkest(pixels, width, height);
  }
  // Interpolation decides which pixel of the spot comes out darkest, so the position is given some
  // room. The differences below must be exact, because both pictures show the same spot.
  EXPECT_GE(spot[0].first, 30);
  EXPECT_LE(spot[0].first, 33);
  EXPECT_EQ(spot[0].first - spot[1].first, 16);
  EXPECT_EQ(spot[0].second - spot[1].second, 8);
}

TEST(RawFile, HighQualityDecodeRemovesHotPixels) {
  TempDir dir;
  lvx::testing::DngLayout clean, hot;
  // The one difference between the two photos, so whatever differs in the decodes comes from the
  // hot pixel.
  hot.hotPixelValue = 4095;
  const std::string cleanPath = (dir / "clean.dng").string();
  const std::string hotPath = (dir / "hot.dng").string();
  ASSERT_TRUE(lvx::testing::writeTestDng(cleanPath, clean));
  ASSERT_TRUE(lvx::testing::writeTestDng(hotPath, hot));
  // Largest channel difference between the decodes of the two photos.
  int largest[2] = {};
  // The flag also serves as the index into largest: 0 for the normal decode, 1 for high quality.
  for (bool highQuality : {false, true}) {
    KVT::PixelBuffer a, b;
    int width = 0, height = 0;
    ASSERT_TRUE(KVT::readImage(cleanPath, a, width, height, highQuality));
    ASSERT_TRUE(KVT::readImage(hotPath, b, width, height, highQuality));
    // Compares all channels, since interpolation spreads a hot pixel into its neighbours and into
    // the other colours.
    for (std::size_t i = 0; i < std::size_t(width) * height * 3; ++i)
      largest[highQuality] = std::max(largest[highQuality],
                                      std::abs(int(KVT::pixelBytes(a)[i]) - KVT::pixelBytes(b)[i]));
  }
  EXPECT_GT(largest[0], 100);  // the normal decode shows the hot pixel
  EXPECT_LT(largest[1], 30);   // the high-quality decode has removed it
}

TEST(RawFile, CropWindowRulesPerCameraFamily) {
  const std::string X = "Exif.Photo.PixelXDimension", Y = "Exif.Photo.PixelYDimension";
  struct Case {
    const char* name;
    std::string extension;
    std::map<std::string, std::vector<double>> tags;
    std::optional<std::pair<int, int>> preview;
    // When this is false, the expected window is the whole visible size at (0, 0).
    bool applies;
    int left, top, width, height;
  };
  // All cases assume 4000 x 3000 visible pixels. The close "nef" preview gives left (4000 - 3960)
  // / 2 - 1 = 19 and top (3000 - 2980) / 2 = 10; at 3900 the difference is exactly 100, which is
  // no longer below the limit. The "rw2" borders give 4008 - 28 = 3980 and 3004 - 4 = 3000, hence
  // left 10 and top 0. The "orf" case has usable tags but matches no family, so they are ignored.
  const Case cases[] = {
      {"cr2: height 2 less, cut to the picture",
       "cr2",
       {{X, {4000}}, {Y, {2998}}},
       {},
       true,
       1,
       2,
       3999,
       2998},
      {"crw: same tags", "crw", {{X, {4000}}, {Y, {2998}}}, {}, true, 0, 1, 4000, 2998},
      {"cr2: full size still +1", "cr2", {{X, {4000}}, {Y, {3000}}}, {}, true, 1, 1, 3999, 2999},
      {"crw: full size", "crw", {{X, {4000}}, {Y, {3000}}}, {}, false, 0, 0, 4000, 3000},
      {"arw: centred", "arw", {{X, {3980}}, {Y, {3000}}}, {}, true, 10, 0, 3980, 3000},
      {"cr2: one tag missing", "cr2", {{X, {3990}}}, {}, false, 0, 0, 4000, 3000},
      {"nef: close preview", "nef", {}, std::make_pair(3960, 2980), true, 19, 10, 3960, 2980},
      {"nef: preview 100 narrower", "nef", {}, std::make_pair(3900, 2980), false, 0, 0, 4000, 3000},
      {"nef: no preview", "nef", {}, std::nullopt, false, 0, 0, 4000, 3000},
      {"dng: exact, even at 0,0",
       "dng",
       {{"Exif.SubImage1.DefaultCropOrigin", {0, 0}},
        {"Exif.SubImage1.DefaultCropSize", {3000, 2000}}},
       {},
       true,
       0,
       0,
       3000,
       2000},
      {"3fr: one value only",
       "3fr",
       {{"Exif.SubImage1.DefaultCropOrigin", {8}},
        {"Exif.SubImage1.DefaultCropSize", {3000, 2000}}},
       {},
       false,
       0,
       0,
       4000,
       3000},
      {"dng: origin outside",
       "dng",
       {{"Exif.SubImage1.DefaultCropOrigin", {5000, 0}},
        {"Exif.SubImage1.DefaultCropSize", {10, 10}}},
       {},
       false,
       0,
       0,
       4000,
       3000},
      {"rw2: borders",
       "rw2",
       {{"Exif.PanasonicRaw.ImageWidth", {4008}},
        {"Exif.PanasonicRaw.SensorLeftBorder", {28}},
        {"Exif.PanasonicRaw.ImageHeight", {3004}},
        {"Exif.PanasonicRaw.SensorTopBorder", {4}}},
       {},
       true,
       10,
       0,
       3980,
       3000},
      {"unknown family", "orf", {{X, {10}}, {Y, {10}}}, {}, false, 0, 0, 4000, 3000},
      // Sizes a damaged file claims: a preview width of 2^31 read as an int, a preview beyond
      // 2^30 pixels, borders whose difference leaves 32 bits.
      {"nef: preview width 2^31", "nef", {}, {{-2147483647 - 1, 3000}}, false, 0, 0, 4000, 3000},
      {"nef: huge preview", "nef", {}, {{2147483647, 2147483647}}, false, 0, 0, 4000, 3000},
      {"nef: no pixels", "nef", {}, {{0, 2990}}, false, 0, 0, 4000, 3000},
      {"rw2: borders beyond 32 bits",
       "rw2",
       {{"Exif.PanasonicRaw.ImageWidth", {1e9}},
        {"Exif.PanasonicRaw.SensorLeftBorder", {-1e9}},
        {"Exif.PanasonicRaw.ImageHeight", {-1e9}},
        {"Exif.PanasonicRaw.SensorTopBorder", {1e9}}},
       {},
       false,
       0,
       0,
       4000,
       3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from values no case expects, so an output the function failed to set would show up.
    int left = -9, top = -9, width = -9, height = -9;
    EXPECT_EQ(KVT::rawCropWindowFromTags(c.extension, 4000, 3000, fakeTags(c.tags), c.preview, left,
                                         top, width, height),
              c.applies);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST(RawFile, HotPixelsAreReplacedByTheirSameColourNeighbours) {
  // 7 x 7 mosaic of 100 with a candidate at the centre (3, 3).
  struct Case {
    const char* name;
    std::uint16_t centre;
    std::uint16_t oneNeighbour;  // value of the neighbour at (1, 1)
    std::uint16_t expected;
  };
  // The halves are 100 for 200, 99 for 199 and 500 for 1000, so the second and last pairs of cases
  // stand right at the limit: a neighbour equal to half still counts as hot, one above it does
  // not.
  const Case cases[] = {
      {"hot: all neighbours at most half", 200, 100, 100},
      {"hot: mean truncated", 1000, 107, 100},  // (7 * 100 + 107) >> 3
      {"not hot: one neighbour above half", 199, 100, 199},
      {"not hot: a bright neighbour", 1000, 501, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In a 7 x 7 mosaic the filter examines rows and columns 2 to 4. The centre has its neighbours
    // at 1, 3 and 5, so the value placed at (1, 1) is one of the eight.
    std::vector<std::uint16_t> mosaic(7 * 7, 100);
    mosaic[3 * 7 + 3] = c.centre;
    mosaic[1 * 7 + 1] = c.oneNeighbour;
    ASSERT_TRUE(KVT::removeRawHotPixels(mosaic.data(), 7, 7, 7));
    EXPECT_EQ(mosaic[3 * 7 + 3], c.expected);
  }
  // Values within two pixels of the border are never changed.
  std::vector<std::uint16_t> border(7 * 7, 0);
  // Among zeros this value would count as hot if row 1 were examined.
  border[1 * 7 + 3] = 5000;
  ASSERT_TRUE(KVT::removeRawHotPixels(border.data(), 7, 7, 7));
  EXPECT_EQ(border[1 * 7 + 3], 5000);

  // With 7 rows the percentage is 5 * r / 7 + 5, which first reaches 7 at row 3 (15 / 7 = 2), so
  // the cancel comes in the middle of the pass.
  auto cancel = [](void*, int percent) { return percent >= 7 ? 1 : 0; };
  EXPECT_FALSE(KVT::removeRawHotPixels(border.data(), 7, 7, 7, cancel, nullptr));
}

TEST(RawFile, ProgressPercentagesPerStage) {
  struct Case {
    bool highQuality;
    int stage, iteration, expected, percent;
  };
  // Divisions truncate: high quality stage 4 at 2 of 4 gives 10 / 4 + 20 = 22. Stage 0, before any
  // stage has started, falls into the same branch and gives 2. With an expected count of 0,
  // iteration 3 is clamped to 1 of 1, so stage 2 ends at 20 + 40 - 20 = 40.
  const Case cases[] = {
      {false, 1, 0, 10, 0},  {false, 1, 5, 10, 10}, {false, 3, 10, 10, 60}, {false, 5, 1, 2, 90},
      {false, 6, 0, 1, 100}, {true, 1, 1, 2, 2},    {true, 2, 0, 4, 10},    {true, 4, 2, 4, 22},
      {true, 5, 1, 2, 60},   {true, 6, 1, 1, 100},  {true, 7, 0, 1, 100},   {true, 0, 2, 4, 2},
      {false, 2, 3, 0, 40},  // no expected count: treated as one step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.highQuality << " s=" << c.stage << " i=" << c.iteration);
    EXPECT_EQ(KVT::rawProgressPercent(c.highQuality, c.stage, c.iteration, c.expected), c.percent);
  }
}

TEST(RawFile, DamagedOrCancelledRawFilesFailCleanly) {
  TempDir dir;
  const std::string path = (dir / "photo.dng").string();
  ASSERT_TRUE(lvx::testing::writeTestDng(path));
  // Kept in memory, so that the shortened copies below come from a file known to be well formed.
  const std::string whole = lvx::testing::readFile(path);

  // A cancel at the first question fails without a line of its own.
  auto cancel = [](void*, int) { return 1; };
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  Quiet quiet;
  EXPECT_FALSE(KVT::readImage(path, pixels, width, height, false, {}, cancel, nullptr));
  // An empty capture shows that a cancel is not reported as an error.
  EXPECT_EQ(quiet.finish(), "");
  EXPECT_EQ(pixels, nullptr);

  // The bytes are those of a DNG, but the name ends in ".nef", so the crop rule for previews
  // applies.
  const std::string damaged = (dir / "damaged.nef").string();
  for (const std::string& bytes : {std::string("not a raw photo at all"),
                                   whole.substr(0, whole.size() / 2), whole.substr(0, 200)}) {
    lvx::testing::writeFile(damaged, bytes);
    Quiet quiet2;
    const bool read = KVT::readImage(damaged, pixels, width, height);
    const std::string lines = quiet2.finish();
    // A shortened file may fail or still decode, so both outcomes are accepted. What is fixed is
    // that a failure names its step and the path and leaves no buffer, and that a success delivers
    // one.
    if (!read) {
      EXPECT_EQ(lines.rfind("Cannot ", 0), 0u) << lines;
      EXPECT_NE(lines.find(damaged + ": "), std::string::npos) << lines;
      EXPECT_EQ(pixels, nullptr);
    } else {
      EXPECT_NE(pixels, nullptr);  // LibRaw may fill what is missing; the buffer is whole
    }
  }
  lvx::testing::writeFile(damaged, "not a raw photo at all");
  Quiet quiet3;
  EXPECT_FALSE(KVT::readImageDimensions(damaged, width, height));
  // rfind with position 0 matches at the start alone, so this is a test for the beginning of the
  // output.
  EXPECT_EQ(quiet3.finish().rfind("Cannot open " + damaged + ": ", 0), 0u);

  // Mosaics whose size is only claimed by a few bytes fail quickly, without a buffer of that size.
  struct Claim {
    int size;
    bool sizeReadable;
    std::string line;
  };
  // The larger claim is refused on opening, so even its size cannot be read. The smaller one opens
  // and reports its size, and fails when the missing pixel data is unpacked.
  for (const Claim& c :
       {Claim{100000, false, "Cannot open "}, Claim{30000, true, "Cannot unpack "}}) {
    SCOPED_TRACE(c.size);
    lvx::testing::DngLayout claimed;
    claimed.width = claimed.height = c.size;
    claimed.withCrop = false;
    claimed.claimOnly = true;
    ASSERT_TRUE(lvx::testing::writeTestDng(path, claimed));
    Quiet quiet4;
    EXPECT_EQ(KVT::readImageDimensions(path, width, height), c.sizeReadable);
    EXPECT_FALSE(KVT::readImage(path, pixels, width, height));
    // The capture spans both calls, and the larger claim fails in each, so the line is searched
    // for anywhere in the output.
    const std::string lines = quiet4.finish();
    EXPECT_NE(lines.find(c.line + path + ": "), std::string::npos) << lines;
    EXPECT_EQ(pixels, nullptr);
  }
}

}  // namespace
