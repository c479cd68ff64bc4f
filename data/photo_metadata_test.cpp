/*
 * Tests photo metadata reading at two levels. The pure functions for capture time, description
 * lines, lens data and preview choice get values built in memory, while PhotoMetadata itself opens
 * files that each test writes to a temporary folder, plus a shared set of real photos when it is
 * present. Most tests walk a table of named cases, and SCOPED_TRACE puts the case into any failure
 * message. Expected values are mostly written as the arithmetic they come from, so a wrong unit,
 * sign or rounding shows up as a number. Absent values are tested as carefully as present ones,
 * because accessors answer broken tags with an empty optional.
 */
#include "data/photo_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>

#include "data/image_file.h"
#include "data/raw_file_testing.h"
#include "testing/allocation_watch.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::capture;
using lvx::testing::fakeTags;
using lvx::testing::Printed;
using lvx::testing::TempDir;

// The photo's own size, which previews are cut to, as the image cache gives it.
std::function<std::optional<std::pair<int, int>>()> sizeOf(const std::filesystem::path& photo) {
  // The path is captured by value, so the returned function stays valid after the caller's
  // argument is gone. An unreadable photo yields an empty size, not 0 x 0.
  return [photo]() -> std::optional<std::pair<int, int>> {
    int width = 0, height = 0;
    if (!KVT::readImageDimensions(photo, width, height)) return std::nullopt;
    return std::make_pair(width, height);
  };
}

// A small JPEG photo to carry EXIF tags.
std::string writePhoto(const TempDir& dir, const std::string& name, int width = 64,
                       int height = 48) {
  KVT::RgbImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image(x, y) = KVT::Rgb8{100, 120, 140};
  const std::string path = (dir / name).string();
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a string. The saved file carries no EXIF data (FilesWithoutExifDoNotOpen
  // relies on that), so a test that writes the same name again for each case starts without the
  // tags of the case before.
  EXPECT_TRUE(KVT::saveImage(image, path, 90));
  return path;
}

TEST(PhotoMetadata, RealPhotosGiveMakeModelFocalLengthSizeAndPreview) {
  const auto datasets = lvx::testing::datasetsDir();
  // A machine without the photo sets reports this test as skipped, not failed.
  if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
  const auto folder = *datasets / "sceaux-castle" / "images";
  // Counted so that an empty folder or a changed extension cannot let the loop pass without
  // checking a single photo; the total is compared after the loop.
  int photos = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".JPG") continue;
    ++photos;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    KVT::PhotoMetadata metadata;
    ASSERT_TRUE(metadata.open(path));
    EXPECT_EQ(metadata.text("Exif.Image.Make"), "EASTMAN KODAK COMPANY");
    EXPECT_EQ(metadata.text("Exif.Image.Model"), "KODAK Z612 ZOOM DIGITAL CAMERA");
    EXPECT_EQ(metadata.focalLength(), 5.85);
    EXPECT_EQ(metadata.number("Exif.Photo.FocalLengthIn35mmFilm"), 35.0);
    EXPECT_EQ(metadata.number("Exif.Photo.PixelXDimension"), 2832.0);
    EXPECT_EQ(metadata.number("Exif.Photo.PixelYDimension"), 2128.0);
    EXPECT_FALSE(metadata.imageWidth());  // these files carry no IFD0 size tags
    EXPECT_FALSE(metadata.gpsLatitude());
    EXPECT_TRUE(metadata.dateTimeOriginal());
    int width = 0, height = 0;
    ASSERT_TRUE(KVT::readImageDimensions(path, width, height));
    EXPECT_EQ(width, 2832);
    EXPECT_EQ(height, 2128);
    EXPECT_EQ(metadata.largestPreviewSize(), std::make_pair(160, 120));
    // At the photo's ratio, 160 columns need 160 * 2128 / 2832 = 120.2 rows, which rounds down to
    // the 120 the thumbnail has, so the cut must leave it whole.
    const auto preview = metadata.previewImage(160, sizeOf(path));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width(), 160);
    EXPECT_EQ(preview->height(), 120);
  }
  EXPECT_EQ(photos, 11);
}

TEST(PhotoMetadata, CaptureTimeIsReadAsLocalTime) {
  {
    // tzset() has to follow each change of TZ, since the C library takes over the variable's new
    // value there.
    const lvx::testing::ScopedVariable utc("TZ", "UTC");
    tzset();
    // Midnight of that day is 1286841600, and 14:43:07 adds 14 * 3600 + 43 * 60 + 7 = 52987
    // seconds.
    EXPECT_EQ(KVT::parseExifDateTime("2010:10:12 14:43:07"), 1286894587);
    EXPECT_EQ(KVT::parseExifDateTime("2010:10:12"), 1286841600);  // no time: midnight
    EXPECT_FALSE(KVT::parseExifDateTime("    :  :     :  :  "));
    EXPECT_FALSE(KVT::parseExifDateTime(""));
    // Fields outside the calendar count as no time.
    for (const char* text :
         {"-2147483648:01:01 00:00:00", "2147483647:01:01 00:00:00", "0000:00:00 00:00:00",
          "2010:13:01 00:00:00", "2010:10:32 00:00:00", "2010:10:12 24:00:00",
          "2010:10:12 14:60:00", "2010:10:12 14:43:61", "2010:10:12 -1:00:00"})
      EXPECT_FALSE(KVT::parseExifDateTime(text)) << text;
    // Declared after `utc` in the same block, so it is destroyed first: TZ goes back to UTC and
    // then to the value it had before the test.
    const lvx::testing::ScopedVariable paris("TZ", "Europe/Paris");
    tzset();
    // Paris is on summer time in October, two hours ahead of UTC, so the same clock reading is an
    // instant 7200 seconds earlier.
    EXPECT_EQ(KVT::parseExifDateTime("2010:10:12 14:43:07"), 1286894587 - 2 * 3600);
  }
  tzset();  // the saved zone is back
}

TEST(PhotoMetadata, GpsTagsGiveSignedDegreesAndAltitudes) {
  // Gives all three values, each different from those in the tags, so a result shows which source
  // it came from.
  const std::string ultraCam =
      "UltraCam Eagle\nGPS_LATITUDE: S 33.9\nGPS_LONGITUDE: E 18.4\nGPS_ALTITUDE: 1520.5\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> tags;
    std::optional<double> latitude, longitude, altitude;
  };
  // The description fills in value by value, not all or nothing. In "tags win over the
  // description" the latitude and altitude come from the tags while the longitude, which has no
  // tag, is 18.4 from the text. In the zero-denominator case good degrees and minutes do not save
  // the latitude: one unusable part discards the whole tag, and -33.9 is taken instead. A missing
  // reference leaves the value positive.
  const Case cases[] = {
      {"north",
       {{"Exif.GPSInfo.GPSLatitude", "47/1 30/1 0/1"}, {"Exif.GPSInfo.GPSLatitudeRef", "N"}},
       47.5,
       std::nullopt,
       std::nullopt},
      {"south",
       {{"Exif.GPSInfo.GPSLatitude", "47/1 30/1 0/1"}, {"Exif.GPSInfo.GPSLatitudeRef", "S"}},
       -47.5,
       std::nullopt,
       std::nullopt},
      {"lower-case reference stays positive",
       {{"Exif.GPSInfo.GPSLatitude", "47/1 30/1 0/1"}, {"Exif.GPSInfo.GPSLatitudeRef", "n"}},
       47.5,
       std::nullopt,
       std::nullopt},
      {"west and seconds",
       {{"Exif.GPSInfo.GPSLongitude", "2/1 17/1 36/1"}, {"Exif.GPSInfo.GPSLongitudeRef", "W"}},
       std::nullopt,
       -(2 + 17 / 60.0 + 36 / 3600.0),
       std::nullopt},
      {"altitude above sea level",
       {{"Exif.GPSInfo.GPSAltitude", "1523/10"}, {"Exif.GPSInfo.GPSAltitudeRef", "0"}},
       std::nullopt,
       std::nullopt,
       152.3},
      {"altitude below sea level",
       {{"Exif.GPSInfo.GPSAltitude", "1523/10"}, {"Exif.GPSInfo.GPSAltitudeRef", "1"}},
       std::nullopt,
       std::nullopt,
       -152.3},
      {"altitude without reference",
       {{"Exif.GPSInfo.GPSAltitude", "20/1"}},
       std::nullopt,
       std::nullopt,
       20.0},
      {"zero-denominator seconds fall back to the description",
       {{"Exif.GPSInfo.GPSLatitude", "47/1 30/1 0/0"},
        {"Exif.GPSInfo.GPSLatitudeRef", "N"},
        {"Exif.Image.ImageDescription", ultraCam}},
       -33.9,
       18.4,
       1520.5},
      {"tags win over the description",
       {{"Exif.GPSInfo.GPSLatitude", "10/1 0/1 0/1"},
        {"Exif.GPSInfo.GPSAltitude", "5/1"},
        {"Exif.Image.ImageDescription", ultraCam}},
       10.0,
       18.4,
       5.0},
      {"no GPS at all", {{"Exif.Image.Make", "Testcam"}}, std::nullopt, std::nullopt, std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writePhoto(dir, "gps.jpg");
    lvx::testing::writeExifTags(path, c.tags);
    KVT::PhotoMetadata metadata;
    ASSERT_TRUE(metadata.open(path));
    // Two absent values count as equal, and `!a` stops the evaluation before either is
    // dereferenced. The small tolerance absorbs rounding from dividing minutes by 60 and seconds
    // by 3600.
    auto near = [](std::optional<double> a, std::optional<double> b) {
      return a.has_value() == b.has_value() && (!a || std::fabs(*a - *b) < 1e-12);
    };
    EXPECT_TRUE(near(metadata.gpsLatitude(), c.latitude)) << metadata.gpsLatitude().value_or(-1);
    EXPECT_TRUE(near(metadata.gpsLongitude(), c.longitude));
    EXPECT_TRUE(near(metadata.gpsAltitude(), c.altitude)) << metadata.gpsAltitude().value_or(-1);
  }
}

TEST(PhotoMetadata, GpsIsReadFromAnXmpSidecar) {
  TempDir dir;
  const std::string path = (dir / "photo.xmp").string();
  {
    // The writer lives only in this block, so it is gone before PhotoMetadata opens the same file.
    auto sidecar = Exiv2::ImageFactory::create(Exiv2::ImageType::xmp, path);
    // XMP keeps a coordinate as text, degrees and decimal minutes followed by the hemisphere
    // letter: "47,30.0N" is 47 + 30 / 60 = 47.5, and "2,15.0W" is -(2 + 15 / 60) = -2.25. No EXIF
    // tag is written here, yet open() must succeed and the ordinary GPS accessors must answer.
    sidecar->xmpData()["Xmp.exif.GPSLatitude"] = "47,30.0N";
    sidecar->xmpData()["Xmp.exif.GPSLongitude"] = "2,15.0W";
    sidecar->xmpData()["Xmp.exif.GPSAltitude"] = "1523/10";
    sidecar->writeMetadata();
  }
  KVT::PhotoMetadata metadata;
  ASSERT_TRUE(metadata.open(path));
  ASSERT_TRUE(metadata.gpsLatitude());
  EXPECT_NEAR(*metadata.gpsLatitude(), 47.5, 1e-9);
  ASSERT_TRUE(metadata.gpsLongitude());
  EXPECT_NEAR(*metadata.gpsLongitude(), -2.25, 1e-9);
  EXPECT_EQ(metadata.gpsAltitude(), 152.3);
}

TEST(PhotoMetadata, DescriptionPositionLines) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool present;
    std::optional<double> latitude, longitude, altitude;
  };
  // `present` depends only on the opening word, whose case matters: "Ultracam" is refused even
  // with a position line after it, while a bare "UltraCam" is present with no values. A keyword
  // must be separated from its value by a blank, may be indented, and overrides an earlier line
  // with the same keyword.
  const Case cases[] = {
      {"missing", std::nullopt, false, {}, {}, {}},
      {"other camera", std::string("Ultracam\nGPS_LATITUDE: N 1"), false, {}, {}, {}},
      {"all three",
       std::string("UltraCamXp\nGPS_LATITUDE: S 33.9\nGPS_LONGITUDE: E 18.4\nGPS_ALTITUDE: 1520.5"),
       true, -33.9, 18.4, 1520.5},
      {"no hemisphere letter reads the first digit as one",
       std::string("UltraCam\nGPS_LATITUDE: 33.9"),
       true,
       -3.9,
       {},
       {}},
      {"keyword glued to its value is another word",
       std::string("UltraCam\nGPS_LATITUDE:N33.9\nGPS_LONGITUDE: W 4"),
       true,
       {},
       -4.0,
       {}},
      {"later line wins",
       std::string("UltraCam\nGPS_ALTITUDE: 1\n  GPS_ALTITUDE: 2"),
       true,
       {},
       {},
       2.0},
      {"only the header", std::string("UltraCam"), true, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KVT::DescriptionPosition p = KVT::parseDescriptionPosition(c.text);
    // Compared exactly, since a decimal read from text and the same decimal in the source give the
    // same double.
    EXPECT_EQ(p.present, c.present);
    EXPECT_EQ(p.latitude, c.latitude);
    EXPECT_EQ(p.longitude, c.longitude);
    EXPECT_EQ(p.altitude, c.altitude);
  }
}

TEST(PhotoMetadata, FocalLengthFallsBackToMakerLensData) {
  const std::string canon = "Exif.Canon.FocalLength", ld3 = "Exif.NikonLd3.FocalLength";
  struct Case {
    const char* name;
    std::map<std::string, std::vector<double>> tags;
    std::optional<double> focal;
  };
  // The first of the four Canon values selects how the third is read: code 1 takes it as
  // millimetres, codes 2 and 3 as thousandths of an inch, so 500 becomes 500 / 1000 * 25.4 = 12.7.
  // Code 4 stops the search without an answer although Nikon data is there; code 0 and unknown
  // codes go on to it. The Nikon pairs, 24 to 10 mm and 48 to 20 mm, fit 5 * 2^(v / 24).
  // Converting a double outside int's range to int is undefined, so the code has to be checked
  // while it is still a double.
  const Case cases[] = {
      {"standard tag first", {{"Exif.Photo.FocalLength", {24}}, {ld3, {48}}}, 24.0},
      {"canon type 1: third value", {{canon, {1, 50, 35, 0}}}, 35.0},
      {"canon type 2: in thousandths of an inch", {{canon, {2, 50, 1000, 0}}}, 25.4},
      {"canon type 3", {{canon, {3, 50, 500, 0}}}, 12.7},
      {"canon type 4 ends the search", {{canon, {4, 50, 35, 0}}, {ld3, {48}}}, std::nullopt},
      {"canon type 0 goes on to nikon", {{canon, {0, 50, 35, 0}}, {ld3, {48}}}, 20.0},
      {"canon list of three values is ignored", {{canon, {1, 50, 35}}, {ld3, {48}}}, 20.0},
      // -2147483648/-1 as a signed rational, and codes the rule does not know.
      {"canon code beyond int", {{canon, {2147483648.0, 50, 35, 0}}, {ld3, {48}}}, 20.0},
      {"canon code below int", {{canon, {-1e300, 50, 35, 0}}, {ld3, {48}}}, 20.0},
      {"canon code not an integer", {{canon, {1.5, 50, 35, 0}}, {ld3, {48}}}, 20.0},
      {"nikon older lens data", {{"Exif.NikonLd2.FocalLength", {24}}}, 10.0},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule only needs a tag lookup, so tags held in memory replace a file with maker notes.
    const auto focal = KVT::focalLengthFromTags(fakeTags(c.tags));
    // ASSERT, because the comparison below dereferences the expected value whenever a result
    // exists.
    ASSERT_EQ(focal.has_value(), c.focal.has_value());
    if (focal) {
      EXPECT_NEAR(*focal, *c.focal, 1e-12);
    }
  }
}

TEST(PhotoMetadata, FocalPlaneUnitsAndPixelSize) {
  struct Case {
    const char* unit;  // nullptr: no unit tag
    double length;
  };
  // Units 3, 4 and 5 are centimetre, millimetre and micrometre. The other codes listed, and a
  // missing unit tag, count as inches.
  const Case cases[] = {{"1", 25.4},  {"2", 25.4}, {"3", 10},      {"4", 1},
                        {"5", 0.001}, {"7", 25.4}, {nullptr, 25.4}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit ? c.unit : "none");
    const std::string path = writePhoto(dir, "plane.jpg");
    // Only the X resolution is written, so the Y pixel size must stay absent instead of borrowing
    // the X value.
    std::vector<std::pair<std::string, std::string>> tags = {
        {"Exif.Image.FocalPlaneXResolution", "4000/1"}};
    if (c.unit) tags.push_back({"Exif.Image.FocalPlaneResolutionUnit", c.unit});
    lvx::testing::writeExifTags(path, tags);
    KVT::PhotoMetadata metadata;
    ASSERT_TRUE(metadata.open(path));
    EXPECT_DOUBLE_EQ(metadata.focalPlaneUnitLength(), c.length);
    ASSERT_TRUE(metadata.focalPlanePixelSizeX());
    // The resolution counts pixels per unit, so the pixel size is its inverse times the unit
    // length: for inches 25.4 / 4000 = 0.00635 mm.
    EXPECT_DOUBLE_EQ(*metadata.focalPlanePixelSizeX(), c.length / 4000);
    EXPECT_FALSE(metadata.focalPlanePixelSizeY());
  }
  // A broken resolution gives no pixel size rather than an infinite or negative one.
  for (const char* resolution : {"0/1", "4000/0", "-4000/1"}) {
    SCOPED_TRACE(resolution);
    const std::string path = writePhoto(dir, "plane.jpg");
    lvx::testing::writeExifTags(path, {{"Exif.Image.FocalPlaneYResolution", resolution}});
    KVT::PhotoMetadata metadata;
    ASSERT_TRUE(metadata.open(path));
    EXPECT_FALSE(metadata.focalPlanePixelSizeY());
  }
}

// Cameras write the focal plane in the Exif IFD; the first IFD's TIFF-EP tags are the fallback.
TEST(PhotoMetadata, FocalPlaneOfTheExifIfdFirst) {
  using Tags = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Tags tags;
    std::optional<double> x, y;  // millimetres per pixel
  };
  // The numbers are chosen so that mixing the two sets shows. In the fallback case the first IFD's
  // 250 per millimetre gives 0.004 mm; with the unit of the broken Exif set, centimetres, it would
  // be 0.04. In the case with both sets, 2500 per centimetre is 0.004 mm, and the other set's unit
  // would make it 0.0004.
  const Case cases[] = {
      {"exif ifd only, centimetres",
       {{"Exif.Photo.FocalPlaneXResolution", "2500/1"},
        {"Exif.Photo.FocalPlaneYResolution", "2000/1"},
        {"Exif.Photo.FocalPlaneResolutionUnit", "3"}},
       10.0 / 2500,
       10.0 / 2000},
      {"exif ifd only, inches by default",
       {{"Exif.Photo.FocalPlaneXResolution", "5080/1"},
        {"Exif.Photo.FocalPlaneYResolution", "5080/1"}},
       25.4 / 5080,
       25.4 / 5080},
      {"both: the exif ifd's with its own unit",
       {{"Exif.Photo.FocalPlaneXResolution", "2500/1"},
        {"Exif.Photo.FocalPlaneYResolution", "2500/1"},
        {"Exif.Photo.FocalPlaneResolutionUnit", "3"},
        {"Exif.Image.FocalPlaneXResolution", "4000/1"},
        {"Exif.Image.FocalPlaneYResolution", "4000/1"},
        {"Exif.Image.FocalPlaneResolutionUnit", "4"}},
       10.0 / 2500,
       10.0 / 2500},
      {"a broken exif ifd resolution falls back to the first ifd's",
       {{"Exif.Photo.FocalPlaneXResolution", "0/1"},
        {"Exif.Photo.FocalPlaneYResolution", "-3/1"},
        {"Exif.Photo.FocalPlaneResolutionUnit", "3"},
        {"Exif.Image.FocalPlaneXResolution", "250/1"},
        {"Exif.Image.FocalPlaneYResolution", "250/1"},
        {"Exif.Image.FocalPlaneResolutionUnit", "4"}},
       1.0 / 250,
       1.0 / 250},
      {"only broken values", {{"Exif.Photo.FocalPlaneXResolution", "0/1"}}, {}, {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writePhoto(dir, "plane.jpg");
    lvx::testing::writeExifTags(path, c.tags);
    KVT::PhotoMetadata metadata;
    ASSERT_TRUE(metadata.open(path));
    const auto x = metadata.focalPlanePixelSizeX();
    const auto y = metadata.focalPlanePixelSizeY();
    // Presence is settled first, so that the expected value can be dereferenced below.
    ASSERT_EQ(x.has_value(), c.x.has_value());
    ASSERT_EQ(y.has_value(), c.y.has_value());
    if (x) {
      EXPECT_DOUBLE_EQ(*x, *c.x);
    }
    if (y) {
      EXPECT_DOUBLE_EQ(*y, *c.y);
    }
  }
}

TEST(PhotoMetadata, ImageSizeTagsAndBrokenSizes) {
  struct Case {
    const char* width;
    const char* height;
    std::optional<int> expectedWidth, expectedHeight;
  };
  // Width and height are judged separately: a zero width leaves the height of 480 usable.
  // 4000000000 does not fit an int and must come back absent, not wrapped to a negative size.
  const Case cases[] = {{"640", "480", 640, 480},
                        {"0", "480", std::nullopt, 480},
                        {"4000000000", "0", std::nullopt, std::nullopt}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string path = writePhoto(dir, "size.jpg");
    // The file really is 64 x 48, so the results show that the accessors report the tags and not
    // the picture.
    lvx::testing::writeExifTags(
        path, {{"Exif.Image.ImageWidth", c.width}, {"Exif.Image.ImageLength", c.height}});
    KVT::PhotoMetadata metadata;
    ASSERT_TRUE(metadata.open(path));
    EXPECT_EQ(metadata.imageWidth(), c.expectedWidth);
    EXPECT_EQ(metadata.imageHeight(), c.expectedHeight);
  }
}

TEST(PhotoMetadata, FilesWithoutExifDoNotOpen) {
  TempDir dir;
  KVT::RgbImage image(8, 8);
  const std::string png = (dir / "plain.png").string();
  ASSERT_TRUE(KVT::saveImage(image, png, 0));
  const std::string jpeg = writePhoto(dir, "plain.jpg");
  // Starts with the JPEG start-of-image marker, so it looks like a JPEG until its contents are
  // read. The blank after \xD8 also ends the escape, which would otherwise take in the "b" as
  // another hex digit.
  const std::string garbage =
      lvx::testing::writeFile(dir / "garbage.jpg", "\xFF\xD8 broken").string();
  for (const std::string& path : {png, jpeg, garbage, (dir / "missing.jpg").string()}) {
    SCOPED_TRACE(path);
    KVT::PhotoMetadata metadata;
    // A photo without EXIF data is an ordinary case, so open() must report it by its return value
    // alone and print nothing.
    const Printed p = capture([&] { return metadata.open(path); });
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
    // The object stays usable after a failed open(): its accessors answer with absent values.
    EXPECT_FALSE(metadata.text("Exif.Image.Make"));
    EXPECT_FALSE(metadata.previewImage(100, sizeOf(path)));
  }
}

TEST(PhotoMetadata, PreviewChoice) {
  using P = KVT::PreviewDescription;
  // Sorted from small to large, the order choosePreview expects.
  const std::vector<P> nef = {{".jpg", 160, 120}, {".jpg", 1620, 1080}};
  struct Case {
    const char* name;
    std::vector<P> previews;
    int m;
    std::string extension;
    std::pair<int, int> photo;
    std::optional<std::size_t> choice;
  };
  // With m = 300 the 160-pixel preview is too small, and 1620 is within 8 * 300 = 2400, so index 1
  // wins. The TIFF pair sits on either side of its limit: 300 is allowed at m = 150 and 301 is
  // not. The choice is an index into the whole list, so previews of other kinds still count, as in
  // the case that skips a PNG and returns 1.
  const Case cases[] = {
      {"m=300 walks on to the large one", nef, 300, "nef", {4000, 3000}, 1},
      {"m=100 stops at the small one", nef, 100, "nef", {4000, 3000}, 0},
      {"m=150: the small one already reaches m", nef, 150, "nef", {4000, 3000}, 0},
      {"portrait preview of a landscape photo",
       {{".jpg", 120, 160}},
       100,
       "nef",
       {4000, 3000},
       std::nullopt},
      {"square preview fits any photo", {{".jpg", 160, 160}}, 100, "jpg", {30, 40}, 0},
      {"cr2 with TIFF previews only", {{".tif", 300, 200}}, 200, "cr2", {4000, 3000}, std::nullopt},
      {"TIFF within 2 m", {{".tif", 300, 200}}, 150, "dng", {4000, 3000}, 0},
      {"TIFF beyond 2 m", {{".tif", 301, 200}}, 150, "dng", {4000, 3000}, std::nullopt},
      {"other kinds are passed over",
       {{".png", 300, 200}, {".jpg", 200, 100}},
       200,
       "nef",
       {4000, 3000},
       1},
      // Sides near 2^31 (a width of 2^31 read as an int): their differences multiplied would
      // overflow even in 64 bits.
      {"sizes near 2^31",
       {{".jpg", -2147483647 - 1, 2147483647}},
       100,
       "nef",
       {2147483647, -2147483647 - 1},
       std::nullopt},
      {"sizes near 2^31, same orientation",
       {{".jpg", 2147483647, -2147483647 - 1}},
       100,
       "nef",
       {2147483647, -2147483647 - 1},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Finding the photo's size may mean reading its file, so the callback's calls are counted: one
    // at most, however many previews are walked.
    int asked = 0;
    const auto choice = KVT::choosePreview(c.previews, c.m, c.extension, [&] {
      ++asked;
      return std::optional<std::pair<int, int>>(c.photo);
    });
    EXPECT_EQ(choice, c.choice);
    EXPECT_LE(asked, 1);
  }
  // Without the photo's size there is no preview.
  EXPECT_FALSE(KVT::choosePreview(nef, 100, "nef", [] { return std::nullopt; }));
}

TEST(PhotoMetadata, PreviewsAreDecodedAndCutToThePhotoAspect) {
  TempDir dir;
  // A square JPEG thumbnail of a 4:3 photo loses 20 rows at the top and 20 at the bottom.
  const std::string photo = writePhoto(dir, "photo.jpg", 640, 480);
  // 160 columns at 640 : 480 leave 120 rows, so 40 go. The red bands cover exactly the 20 rows at
  // each end that must disappear.
  KVT::RgbImage thumb(160, 160);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x)
      thumb(x, y) = y < 20 || y >= 140 ? KVT::Rgb8{250, 0, 0} : KVT::Rgb8{0, 0, 250};
  const std::string thumbPath = (dir / "thumb.jpg").string();
  ASSERT_TRUE(KVT::saveImage(thumb, thumbPath, 95));
  lvx::testing::writeExifTags(photo, {{"Exif.Image.Make", "Testcam"}});
  lvx::testing::writeExifThumbnail(photo, lvx::testing::readFile(thumbPath));
  KVT::PhotoMetadata metadata;
  ASSERT_TRUE(metadata.open(photo));
  EXPECT_EQ(metadata.largestPreviewSize(), std::make_pair(160, 160));
  auto preview = metadata.previewImage(100, sizeOf(photo));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width(), 160);
  EXPECT_EQ(preview->height(), 120);
  // Rows 2 and 117 of the result are rows 22 and 137 of the thumbnail, both blue. Taking all 40
  // rows from one end would leave one of the two samples in a red band near 250; the limit of 60
  // leaves room for JPEG smearing at the edges.
  EXPECT_LT((*preview)(80, 2).r, 60);  // the red bands are gone
  EXPECT_LT((*preview)(80, 117).r, 60);
  // A small minimum size decodes the JPEG preview reduced (160 -> 40 at 1/4), then cuts it.
  preview = metadata.previewImage(40, sizeOf(photo));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width(), 40);
  EXPECT_EQ(preview->height(), 30);

  // A DNG's preview is cut from the top: the 32 x 32 preview of a 52 x 40 photo keeps rows 8-31
  // (each preview row carries its number in green).
  lvx::testing::DngLayout layout;
  // 32 columns at 52 : 40 allow 24.6 rows, rounded down to 24, so 8 rows are removed.
  layout.previewWidth = layout.previewHeight = 32;
  const std::string dng = (dir / "photo.dng").string();
  ASSERT_TRUE(lvx::testing::writeTestDng(dng, layout));
  KVT::PhotoMetadata raw;
  ASSERT_TRUE(raw.open(dng));
  // No extension is passed, so "dng" is taken from the path and selects the cut from the top.
  preview = raw.previewImage(16, sizeOf(dng));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width(), 32);
  ASSERT_EQ(preview->height(), 24);
  EXPECT_EQ((*preview)(0, 0).g, 8);
  EXPECT_EQ((*preview)(0, 23).g, 31);
  // Asked as another kind of photo, the rows are cut half at the top, half at the bottom.
  preview = raw.previewImage(16, sizeOf(dng), "nef");
  ASSERT_TRUE(preview);
  // Of the 8 surplus rows 4 go at the top, so the first row kept is number 4.
  EXPECT_EQ((*preview)(0, 0).g, 4);
}

}  // namespace

namespace {

// The JPEG's frame header (SOF0) set to another size.
std::string withFrameSize(std::string jpeg, int width, int height) {
  // After the two marker bytes come a two-byte length and one byte of sample precision, which puts
  // the height at offset 5 and the width at offset 7, high byte first: 30000 is 0x7530, stored as
  // 0x75 0x30. The compressed data is untouched, so only the header claims the new size.
  const std::size_t sof = jpeg.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

TEST(PhotoMetadata, APreviewIsDecodedOnlyAtTheSizeItWasChosenBy) {
  TempDir dir;
  KVT::RgbImage small(200, 24);
  ASSERT_TRUE(KVT::saveImage(small, (dir / "preview.jpg").string(), 90));
  ASSERT_TRUE(KVT::saveImage(small, (dir / "preview.tif").string(), 90));
  const std::string jpeg = lvx::testing::readFile(dir / "preview.jpg");
  const std::string tiff = lvx::testing::readFile(dir / "preview.tif");
  struct Case {
    const char* what;
    std::string bytes;
    KVT::PreviewDescription description;
    bool decoded;
  };
  // A mismatch is refused in both directions, whether the description is larger or smaller than
  // the image, and one differing side is enough: the TIFF case has the right height and only its
  // width is wrong.
  const Case cases[] = {
      {"JPEG as described", jpeg, {".jpg", 200, 24}, true},
      {"TIFF as described", tiff, {".tif", 200, 24}, true},
      {"JPEG whose header says 30000 x 30000",
       withFrameSize(jpeg, 30000, 30000),
       {".jpg", 200, 24},
       false},
      {"JPEG described larger", jpeg, {".jpg", 400, 48}, false},
      {"TIFF described smaller", tiff, {".tif", 100, 24}, false},
      {"no image", "not an image", {".jpg", 200, 24}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KVT::PixelBuffer pixels;
    int width = 0, height = 0;
    lvx::testing::Quiet quiet;
    lvx::testing::AllocationWatch watch;
    // With a minimum size of 0 the JPEG is expected at its full 200 x 24, not reduced.
    EXPECT_EQ(KVT::decodePreview(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                 c.bytes.size(), c.description, 0, pixels, width, height),
              c.decoded);
    // At three bytes per pixel the described image needs 14400 bytes, while 30000 x 30000 would
    // need 2.7 GB. The 1 MiB limit lies far from both, so it leaves the decoders room for working
    // memory and still catches a buffer sized from the forged header.
    EXPECT_LT(watch.largest(), 1u << 20) << "nothing beyond the described size is allocated";
    if (c.decoded) {
      EXPECT_EQ(width, 200);
      EXPECT_EQ(height, 24);
    }
  }
}

}  // namespace
