/*
 * Checks `Photo` from both of its sources, image files and project XML, and the steps between
 * them. The file tests write small JPEGs and XMP side-cars and look at the size, the EXIF values
 * and the side-car's precedence. The position test compares the result with PROJ's own geoid
 * height under both altitude references. The XML tests write a photo and read it back, then feed
 * in hand-made trees with older tags, missing tags and bad values.
 */
#include "kernel/project/photo.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fstream>
#include <sstream>

#include "core/time_text.h"
#include "data/photo_metadata.h"
#include "geodesy/ellipsoid.h"
#include "kernel/project/photo_testing.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using lvx::testing::TempDir;
using lvx::testing::writeGpsSidecar;
using lvx::testing::writeJpeg;
using MasterKernel::ImageSize;
using MasterKernel::Photo;
using MasterKernel::PhotoExif;

// Resolution unit 3 is the centimetre, so 2500 pixels per centimetre make a pixel of 10 / 2500 =
// 0.004 mm.
const std::vector<std::pair<std::string, std::string>> kCameraTags = {
    {"Exif.Image.Make", "ABC"},
    {"Exif.Image.Model", "X1"},
    {"Exif.Photo.FocalLength", "18/1"},
    {"Exif.Photo.FocalLengthIn35mmFilm", "27"},
    {"Exif.Image.FocalPlaneXResolution", "2500/1"},
    {"Exif.Image.FocalPlaneYResolution", "2500/1"},
    {"Exif.Image.FocalPlaneResolutionUnit", "3"},
    {"Exif.Photo.DateTimeOriginal", "2015:02:01 09:05:07"},
};

// Each flag adds a value together with its reference tag, so a test can leave out one coordinate.
// The position is 45 + 30/60 = 45.5 north and 6 + 15/60 = 6.25 west, at 1000 m.
std::vector<std::pair<std::string, std::string>> withGps(bool latitude, bool longitude,
                                                         bool altitude) {
  auto tags = kCameraTags;
  if (latitude) {
    tags.push_back({"Exif.GPSInfo.GPSLatitudeRef", "N"});
    tags.push_back({"Exif.GPSInfo.GPSLatitude", "45/1 30/1 0/1"});
  }
  if (longitude) {
    tags.push_back({"Exif.GPSInfo.GPSLongitudeRef", "W"});
    tags.push_back({"Exif.GPSInfo.GPSLongitude", "6/1 15/1 0/1"});
  }
  if (altitude) {
    tags.push_back({"Exif.GPSInfo.GPSAltitudeRef", "0"});
    tags.push_back({"Exif.GPSInfo.GPSAltitude", "1000/1"});
  }
  return tags;
}

TEST(Photo, ReadsSizeAndExifFromTheFile) {
  TempDir dir;
  const Photo photo(writeJpeg(dir / "a.jpg", 60, 40, withGps(true, true, true)));
  ASSERT_TRUE(photo.imageDimensions);
  EXPECT_EQ(*photo.imageDimensions, (ImageSize{60, 40}));
  EXPECT_EQ(photo.exif.make, "ABC");
  EXPECT_EQ(photo.exif.model, "X1");
  EXPECT_EQ(photo.exif.focalLength, 18.0);
  EXPECT_EQ(photo.exif.focalLength35mmEq, 27.0);
  ASSERT_TRUE(photo.exif.pixelDimensions);
  EXPECT_NEAR(photo.exif.pixelDimensions->width, 0.004, 1e-12);
  EXPECT_NEAR(*photo.exif.gpsLatitude, 45.5, 1e-12);
  // West longitudes are negative.
  EXPECT_NEAR(*photo.exif.gpsLongitude, -6.25, 1e-12);
  EXPECT_EQ(photo.exif.gpsAltitude, 1000.0);
  EXPECT_TRUE(photo.hasGPSTags());
  ASSERT_TRUE(photo.exif.dateTimeOriginal);
  // The expected time goes through the same two conversion functions, so no time is spelt out here
  // in another form.
  EXPECT_EQ(*photo.exif.dateTimeOriginal,
            KVT::timeFromUnixSeconds(*KVT::parseExifDateTime("2015:02:01 09:05:07")));
  EXPECT_TRUE(photo.isImageReadable());
  EXPECT_TRUE(photo.isImageDecodable());
}

TEST(Photo, FilesThatCannotBeReadGivePhotosWithoutValues) {
  TempDir dir;
  // Large enough that the first half holds the whole header.
  writeJpeg(dir / "whole.jpg", 600, 400, kCameraTags);
  std::ifstream whole(dir / "whole.jpg", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  // Half the file keeps the header but loses pixel data. Such a photo must still count as readable
  // below.
  lvx::testing::writeFile(dir / "truncated.jpg", bytes.substr(0, bytes.size() / 2));
  lvx::testing::writeFile(dir / "garbage.jpg", std::string(5000, '\x7f'));
  writeJpeg(dir / "bare.jpg", 60, 40);
  // A resolution of 0 gives no pixel size, and a focal length of 0 must not pass for a real one.
  writeJpeg(dir / "zero.jpg", 60, 40,
            {{"Exif.Photo.FocalLength", "0/1"},
             {"Exif.Image.FocalPlaneXResolution", "0/1"},
             {"Exif.Image.FocalPlaneYResolution", "0/1"}});
  struct Case {
    const char* name;
    bool sized;
  };
  // "bare" and "zero" are valid images and have a size; the missing file and the garbage have
  // none. Constructing a photo from them must work all the same.
  for (const Case& c : {Case{"missing.jpg", false}, Case{"garbage.jpg", false},
                        Case{"bare.jpg", true}, Case{"zero.jpg", true}}) {
    SCOPED_TRACE(c.name);
    const Photo photo(dir / c.name);
    EXPECT_EQ(photo.imageDimensions.has_value(), c.sized);
    EXPECT_FALSE(photo.exif.make || photo.exif.pixelDimensions || photo.exif.gpsLatitude);
    // The focal length may be absent or 0 here; both mean unknown.
    EXPECT_FALSE(photo.exif.focalLength.value_or(0) > 0);
  }
  Photo truncated(dir / "truncated.jpg");
  EXPECT_TRUE(truncated.isImageReadable());
  Photo garbage(dir / "garbage.jpg");
  EXPECT_FALSE(garbage.isImageReadable());
  EXPECT_FALSE(garbage.isImageDecodable());
  Photo missing(dir / "missing.jpg");
  // The missing file makes `readFromImage` return false, where the constructor has no result to
  // give.
  EXPECT_FALSE(missing.readFromImage());
  EXPECT_FALSE(missing.isImageReadable());
}

TEST(Photo, SidecarsGiveAllThreeGpsValues) {
  TempDir dir;
  // Incomplete tags in the image: the side-car's three values are taken.
  writeJpeg(dir / "a.jpg", 60, 40, withGps(true, true, false));
  // XMP writes degrees, then decimal minutes: "10,30.0N" is 10 + 30/60 = 10.5, "20,15.0E" is
  // 20.25. The altitude is a fraction, 1523/10 = 152.3 m.
  writeGpsSidecar(dir / "a.xmp", "10,30.0N", "20,15.0E", "1523/10");
  const Photo a(dir / "a.jpg");
  EXPECT_NEAR(*a.exif.gpsLatitude, 10.5, 1e-9);
  EXPECT_NEAR(*a.exif.gpsLongitude, 20.25, 1e-9);
  EXPECT_NEAR(*a.exif.gpsAltitude, 152.3, 1e-9);
  // A side-car without altitude makes it absent, even though the image had one.
  writeJpeg(dir / "b.jpg", 60, 40, withGps(false, true, true));
  // The image has longitude and altitude but no latitude, so the side-car is consulted and
  // replaces the whole set. Mixing both sources could pair values of two different places.
  writeGpsSidecar(dir / "b.xmp", "10,30.0N", "20,15.0E", std::nullopt);
  const Photo b(dir / "b.jpg");
  EXPECT_TRUE(b.exif.gpsLatitude);
  EXPECT_FALSE(b.exif.gpsAltitude);
  // The upper-case extension is found when no lower-case one exists.
  writeJpeg(dir / "c.jpg", 60, 40);
  // South and west give negative values, here -1 and -2.
  writeGpsSidecar(dir / "c.XMP", "1,0.0S", "2,0.0W", "5/1");
  const Photo c(dir / "c.jpg");
  EXPECT_NEAR(*c.exif.gpsLatitude, -1, 1e-9);
  EXPECT_TRUE(c.hasGPSTags());
  // Complete tags in the image: the side-car is not read.
  writeJpeg(dir / "d.jpg", 60, 40, withGps(true, true, true));
  // The side-car's latitude would be -1, so finding 45.5 below shows that it was ignored.
  writeGpsSidecar(dir / "d.xmp", "1,0.0S", "2,0.0W", "5/1");
  EXPECT_NEAR(*Photo(dir / "d.jpg").exif.gpsLatitude, 45.5, 1e-9);
  // Latitude and longitude without altitude: no GPS tags.
  writeJpeg(dir / "e.jpg", 60, 40, withGps(true, true, false));
  EXPECT_FALSE(Photo(dir / "e.jpg").hasGPSTags());
}

// The make is left out when the model already begins with it, letter case aside, so "ABC" with
// "abc X1" stays "abc X1". An empty make counts as absent and leaves no leading space.
TEST(Photo, CameraNames) {
  struct Case {
    std::optional<std::string> make, model;
    const char* name;
  };
  const Case cases[] = {
      {"ABC", "abc X1", "abc X1"}, {"ABC", "X1", "ABC X1"}, {"ABC", std::nullopt, "ABC"},
      {std::nullopt, "X1", "X1"},  {"", "X1", "X1"},        {std::nullopt, std::nullopt, ""}};
  for (const Case& c : cases) {
    PhotoExif exif;
    exif.make = c.make;
    exif.model = c.model;
    EXPECT_EQ(exif.cameraName(), c.name);
  }
}

// The EGM96 undulation at a point straight from PROJ, in metres.
double undulation(double latitude, double longitude) {
  PJ_CONTEXT* context = proj_context_create();
  // The source is latitude and longitude with an EGM96 height, the target the same position with a
  // height above the ellipsoid. A point at sea level, height 0, therefore comes out with the
  // undulation as its height.
  PJ* raw = proj_create_crs_to_crs(context, "EPSG:4326+5773", "EPSG:4979", nullptr);
  // This puts longitude before latitude, the order `proj_coord` is given below. It returns a new
  // object, so `raw` and `transform` are both destroyed, and the context after them.
  PJ* transform = proj_normalize_for_visualization(context, raw);
  const PJ_COORD result = proj_trans(transform, PJ_FWD, proj_coord(longitude, latitude, 0, 0));
  proj_destroy(transform);
  proj_destroy(raw);
  proj_context_destroy(context);
  return result.xyz.z;
}

TEST(Photo, GpsPositionsFollowTheAltitudeReference) {
  Photo photo;
  photo.exif.gpsLatitude = 45;
  photo.exif.gpsLongitude = 6;
  // At altitude 0 the height above the ellipsoid is the undulation itself when the altitude counts
  // from sea level, and 0 when it counts from the ellipsoid.
  photo.exif.gpsAltitude = 0;
  // A rotation is set so that the test can see it dropped when the position is taken from GPS.
  photo.poseRotation = KVT::Matrix_3::identity();
  const double n = undulation(45, 6);
  // With an undulation near 0 the two altitude references would give the same height and the
  // checks below would prove nothing.
  ASSERT_GT(std::abs(n), 10) << "PROJ's EGM96 grid is missing";
  const KVT::Ellipsoid wgs84;
  {
    // The reference is process-wide, so it is set for this scope and put back at its end.
    const lvx::testing::ScopedGpsAltitudeReference seaLevel(false);
    photo.setPoseCenterFromGPS();
    ASSERT_TRUE(photo.poseCenter);
    EXPECT_FALSE(photo.poseRotation);
    const KVT::Vec3 geodetic = wgs84.ecefToGeodetic(*photo.poseCenter);
    EXPECT_NEAR(geodetic[2], n, 0.01);
    // The geodetic latitude comes in radians.
    EXPECT_NEAR(geodetic[0] * 180 / 3.14159265358979323846, 45, 1e-9);
  }
  {
    const lvx::testing::ScopedGpsAltitudeReference ellipsoid(true);
    // The position from the first block is still set, so this also shows that a second call
    // replaces it.
    photo.setPoseCenterFromGPS();
    EXPECT_NEAR(wgs84.ecefToGeodetic(*photo.poseCenter)[2], 0, 1e-6);
  }
  // Without an altitude the position stays unset, even though latitude and longitude are known.
  Photo incomplete;
  incomplete.exif.gpsLatitude = 45;
  incomplete.exif.gpsLongitude = 6;
  incomplete.setPoseCenterFromGPS();
  EXPECT_FALSE(incomplete.poseCenter);
}

TEST(Photo, PathsAreCheckedAgainstTheSize) {
  TempDir dir;
  writeJpeg(dir / "a.jpg", 60, 40);
  writeJpeg(dir / "same.jpg", 60, 40);
  // The same number of pixels with the sides exchanged is still another size.
  writeJpeg(dir / "other.jpg", 40, 60);
  Photo photo(dir / "a.jpg");
  EXPECT_FALSE(photo.setMaskPath(dir / "other.jpg", true));
  EXPECT_FALSE(photo.setMaskPath(dir / "missing.jpg", true));
  EXPECT_TRUE(photo.maskPath.empty());
  EXPECT_TRUE(photo.setMaskPath(dir / "same.jpg", true));
  // Without the check the path is taken as it is, even for a file that does not exist.
  EXPECT_TRUE(photo.setImagePath(dir / "moved.jpg", false));
  EXPECT_EQ(photo.imagePath, dir / "moved.jpg");
  Photo unsized;
  // A photo without a size has nothing to compare with, so a checked path is refused.
  EXPECT_FALSE(unsized.setImagePath(dir / "a.jpg", true));
}

// Property trees are compared as XML text, so a difference in order, name or number format shows.
std::string xmlOf(const ptree& tree) {
  std::ostringstream out;
  KVT::writePropertyTreeXml(out, tree);
  return out.str();
}

TEST(Photo, EntriesRoundTrip) {
  Photo photo;
  photo.id = 7;
  photo.imagePath = "/photos/IMG 1.jpg";
  photo.imageDimensions = ImageSize{6000, 4000};
  photo.exif.make = "ABC";
  photo.exif.focalLength35mmEq = 26.5;
  // The many digits show a loss of precision in the written text.
  photo.exif.gpsLatitude = 45.1234567890123;
  photo.exif.dateTimeOriginal = boost::posix_time::time_from_string("2015-02-01 09:05:07");
  photo.component = 1;
  photo.poseCenter = KVT::Vec3{4201234.5, 456789.25, 4764321.125};
  // A quarter turn about the third axis. Its transpose is a different matrix, so exchanged rows
  // and columns would be noticed.
  photo.poseRotation = KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1);
  photo.depth = {1.5, 20.25, 80};
  ptree node;
  KVT::WritingContext writing;
  photo.writeTree(node, writing);
  EXPECT_EQ(node.get<std::string>("Exif.DateTimeOriginal"), "2015-02-01T09:05:07");
  Photo read;
  KVT::ReadingContext context;
  // The version decides which tag holds the 35 mm equivalent, as `OlderEntries` shows.
  context.version = "1.2";
  ASSERT_TRUE(read.readTree(node, context));
  // An empty message means that no expected tag was missing.
  EXPECT_EQ(context.message, "");
  EXPECT_EQ(read.id, 7);
  EXPECT_EQ(read.imagePath, photo.imagePath);
  EXPECT_EQ(read.imageDimensions, photo.imageDimensions);
  EXPECT_EQ(read.exif, photo.exif);
  EXPECT_EQ(read.poseCenter, photo.poseCenter);
  EXPECT_EQ(read.poseRotation, photo.poseRotation);
  EXPECT_EQ(read.depth, photo.depth);
  ptree again;
  read.writeTree(again, writing);
  // Writing the photo that was read must give the same text, which also covers written fields not
  // compared one by one above.
  EXPECT_EQ(xmlOf(again), xmlOf(node));

  // Without a far depth no "Depth" element is written, and reading leaves the depths 0.
  photo.depth = {1.5, 20.25, 0};
  ptree shallow;
  photo.writeTree(shallow, writing);
  EXPECT_FALSE(shallow.get_child_optional("Depth"));
  KVT::ReadingContext noDepth;
  Photo fresh;
  fresh.readTree(shallow, noDepth);
  EXPECT_EQ(fresh.depth, Photo::Depths());
  // The absence is noted in the message and leaves the depths at their defaults.
  EXPECT_EQ(noDepth.message, "Missing tag <Depth.Far>");
}

TEST(Photo, OlderEntries) {
  ptree node;
  node.add("Id", "3");
  // Both spellings of the 35 mm equivalent are present with different values, so the result shows
  // which one was read: 35 for version 1.1, 99 for 1.2.
  node.add("Exif.35mmEqFocalLength", "35");
  node.add("Exif.FocalLength35mmEq", "99");
  node.add("Exif.DateTimeOriginal", "2014-10-03 12:04:56");
  node.add("Component", "0");
  // The position under "Navigation" is used as long as there is none under "Pose".
  node.add("Navigation.Center.X", "1");
  node.add("Navigation.Center.Y", "2");
  node.add("Navigation.Center.Z", "3");
  for (const char* key : {"M_00", "M_01", "M_02", "M_10"})
    node.add("Pose.Rotation." + std::string(key), "5");
  node.add("Pose.Rotation.M_12", "7");  // after the missing M_11: not read
  node.add("ImagePath", "a.jpg");
  node.add("MaskPath", "");
  struct Case {
    const char* version;
    double focal35;
  };
  for (const Case& c : {Case{"1.1", 35}, Case{"1.2", 99}}) {
    Photo photo;
    KVT::ReadingContext context;
    context.version = c.version;
    ASSERT_TRUE(photo.readTree(node, context));
    EXPECT_EQ(photo.exif.focalLength35mmEq, c.focal35);
    EXPECT_EQ(photo.exif.dateTimeOriginal,
              boost::posix_time::time_from_string("2014-10-03 12:04:56"));
    EXPECT_EQ(photo.poseCenter, (KVT::Vec3{1, 2, 3}));
    // The four leading elements are 5. From the missing M_11 on the identity's values remain, so
    // M_12 is 0 and not the 7 in the tree.
    EXPECT_EQ(*photo.poseRotation, KVT::Matrix_3::fromRows(5, 5, 5, 5, 1, 0, 0, 0, 1));
  }
  // With both, the "Pose" position wins.
  node.add("Pose.Center.X", "10");
  node.add("Pose.Center.Y", "20");
  node.add("Pose.Center.Z", "30");
  Photo photo;
  KVT::ReadingContext context;
  photo.readTree(node, context);
  EXPECT_EQ(photo.poseCenter, (KVT::Vec3{10, 20, 30}));
}

// The error names the last part of the key, so "Pose.Center.X" is reported as tag "X".
TEST(Photo, NonNumericValuesFailTheRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"Id", "Id"},
      {"Component", "Component"},
      {"Pose.Center.X", "X"},
      {"Exif.FocalLength", "FocalLength"},
      {"ImageDimensions.Width", "Width"},
      {"Exif.DateTimeOriginal", "DateTimeOriginal"},
  };
  // Each tree holds one bad value and nothing else. Tags that are absent do not set `error`, so
  // the text must come from that value.
  for (const auto& [key, tag] : cases) {
    ptree node;
    node.add(key, "seven");
    Photo photo;
    KVT::ReadingContext context;
    EXPECT_FALSE(photo.readTree(node, context)) << key;
    EXPECT_EQ(context.error, std::string("Bad value in tag <") + tag + ">");
  }
}

}  // namespace
