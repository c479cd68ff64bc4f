// Photos of common cameras, tagged as those cameras tag them, get the focal length in pixels that
// their real sensor gives: through the installation's camera database, the focal-plane tags, or
// the 35 mm equivalent.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "kernel/project/photo_testing.h"
#include "kernel/project/photogroup.h"
#include "testing/temp_dir.h"

namespace {

using MasterKernel::Photogroups;

struct Body {
  const char* make;
  const char* model;
  double focal;      // millimetres, as the photo's FocalLength tag
  double width;      // the sensor's width in millimetres, as its maker publishes it
  bool fourByThree;  // photo aspect 4:3, else 3:2
  std::vector<std::pair<std::string, std::string>> more = {};  // further tags
};

TEST(CameraBodies, FocalLengthInPixelsFromTheRealSensorWithin2Percent) {
  const Body bodies[] = {
      // Phones: in the database, and one that only the 35 mm equivalent describes (1.4 um pixels
      // over 4032 columns, 26 mm equivalent).
      {"Apple", "iPhone XS", 4.25, 5.645, true},
      {"samsung", "SM-G950F", 4.2, 5.645, true},
      {"Apple", "iPhone 12", 4.2, 5.645, true, {{"Exif.Photo.FocalLengthIn35mmFilm", "26"}}},
      // Drones.
      {"DJI", "FC6310", 8.8, 13.2, false},
      {"DJI", "FC220", 4.73, 6.17, true},
      {"Hasselblad", "L1D-20c", 10.26, 13.2, false},
      // Compacts.
      {"SONY", "DSC-RX100M3", 8.8, 13.2, false},
      {"Canon", "Canon PowerShot G7 X Mark II", 8.8, 13.2, false},
      {"Canon", "Canon PowerShot S110", 5.2, 7.44, true},
      {"EASTMAN KODAK COMPANY", "KODAK Z612 ZOOM DIGITAL CAMERA", 5.85, 5.76, true},
      // Four Thirds and APS-C.
      {"OLYMPUS IMAGING CORP.", "E-M5", 14, 17.3, true},
      {"Panasonic", "DMC-GH4", 12, 17.3, true},
      {"Canon", "Canon EOS 80D", 18, 22.5, false},
      {"NIKON CORPORATION", "NIKON D7500", 18, 23.5, false},
      {"FUJIFILM", "X-T2", 18, 23.6, false},
      {"SONY", "ILCE-6000", 16, 23.5, false},
      // Full frame.
      {"Canon", "Canon EOS 5D Mark IV", 24, 36, false},
      {"NIKON CORPORATION", "NIKON D850", 24, 35.9, false},
      {"SONY", "ILCE-7M3", 28, 35.6, false},
      // A camera the database lacks, with the focal plane of its Exif IFD (the photo's 500
      // pixels over 23.5 mm: 212.766 per centimetre).
      {"Acme",
       "Unknown 1",
       18,
       23.5,
       false,
       {{"Exif.Photo.FocalPlaneXResolution", "212766/1000"},
        {"Exif.Photo.FocalPlaneYResolution", "212766/1000"},
        {"Exif.Photo.FocalPlaneResolutionUnit", "3"}}},
  };
  lvx::testing::TempDir dir;
  int index = 0;
  for (const Body& body : bodies) {
    const std::string name = std::string(body.make) + " " + body.model;
    SCOPED_TRACE(name);
    // Small photos of the camera's aspect: the focal length in pixels scales with the width.
    const int width = 500;
    const int height = body.fourByThree ? 375 : 333;
    std::vector<std::pair<std::string, std::string>> tags = {
        {"Exif.Image.Make", body.make},
        {"Exif.Image.Model", body.model},
        {"Exif.Photo.FocalLength", std::to_string(std::lround(body.focal * 100)) + "/100"}};
    tags.insert(tags.end(), body.more.begin(), body.more.end());
    Photogroups photogroups;
    const auto path = dir / std::to_string(index++) / "IMG_0001.JPG";
    ASSERT_TRUE(photogroups.addPhoto(lvx::testing::writeJpeg(path, width, height, tags)));
    const auto focal = photogroups.list().front()->focalLengthInPixels();
    if (!focal) {
      ADD_FAILURE() << "no focal length in pixels";
      continue;
    }
    const double expected = width * body.focal / body.width;
    std::cout << name << ": " << *focal << " pixels, the sensor gives " << expected << std::endl;
    EXPECT_LT(std::abs(*focal / expected - 1), 0.02);
  }
}

}  // namespace
