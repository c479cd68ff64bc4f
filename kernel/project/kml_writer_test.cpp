/*
 * Tests the KML writer from three sides: its exact bytes against a stored sample, its order of
 * styles and its failures, and its escaping as seen by GDAL's own KML reader. The sample
 * comparison fixes the layout, so an intended change of layout needs a new sample file. The
 * reading test instead checks that names, descriptions and coordinates survive, whatever the
 * layout. The failure test looks at the disk as well as at the result.
 */
#include "kernel/project/kml_writer.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "testing/locale.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using MasterKernel::KmlPlacemark;
using MasterKernel::KmlStyle;
using MasterKernel::KmlWriter;

const KmlStyle kPushpin{"ffffffff", "kml/pushpin/ylw-pushpin.png", 0.31, 0.03};

KmlWriter twoPlacemarks() {
  KmlWriter writer;
  // The latitude has eleven significant digits and is written with ten, as 48.85837012, so the
  // sample also pins the rounding.
  writer.addPlacemark({"Tower",
                       "Lat 48.8584&deg Lon 2.29448&deg<br/>Ellipsoid height: 83.5 m<br/>3 "
                       "measurement(s).",
                       48.858370123, 2.294481234, 35.5, "default"});
  // Negative coordinates and whole numbers: -2 is written without a decimal point.
  writer.addPlacemark({"South", "No measurement.", -33.5, -70.25, -2, "default"});
  return writer;
}

TEST(KmlWriter, WritesTheFixedLayout) {
  TempDir dir;
  // A comma as decimal separator in the global locale must not reach the numbers.
  lvx::testing::CommaDecimalLocale locale;
  ASSERT_TRUE(twoPlacemarks().writeWithDefaultStyle(dir / "two_placemarks.kml", kPushpin));
  // Compares the entire text, including tabs and line ends.
  EXPECT_EQ(readFile(dir / "two_placemarks.kml"),
            readFile(fs::path(LVX_TEST_SOURCE_DIR) / "testdata" / "two_placemarks.kml"));
  EXPECT_FALSE(fs::exists(dir / "two_placemarks.kml.part"));
}

TEST(KmlWriter, StylesInKeyOrderEachWithItsPairOfStylesAndMap) {
  TempDir dir;
  KmlWriter writer;
  writer.addPlacemark({"a", "", 0, 0, 0, "positionOnly"});
  // Given here in descending order on purpose: the map sorts "completePose" before "positionOnly",
  // and the document must follow the map.
  ASSERT_TRUE(writer.write(dir / "s.kml",
                           {{"positionOnly", {"ff0000ff", "kml/shapes/camera.png", 0.5, 0}},
                            {"completePose", {"ffffffff", "kml/shapes/camera.png", 0.5, 0}}}));
  const std::string text = readFile(dir / "s.kml");
  // Zero works as the start because the XML declaration precedes the first style, so its position
  // is greater than 0.
  std::size_t last = 0;
  for (const char* id : {"<Style id=\"completePose_default\">", "<Style id=\"completePose_hl\">",
                         "<StyleMap id=\"completePose\">", "<Style id=\"positionOnly_default\">",
                         "<Style id=\"positionOnly_hl\">", "<StyleMap id=\"positionOnly\">"}) {
    const std::size_t at = text.find(id);
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_GT(at, last) << id;
    last = at;
  }
  EXPECT_NE(text.find("<color>ff0000ff</color>"), std::string::npos);
  // The whole number 0 appears as "0", not as "0.0".
  EXPECT_NE(text.find("<hotSpot x=\"0.5\" y=\"0\" xunits=\"fraction\" yunits=\"fraction\"/>"),
            std::string::npos);
}

TEST(KmlWriter, NothingToWriteOrNowhereToWriteItGivesFalseAndKeepsWhatWasThere) {
  TempDir dir;
  EXPECT_FALSE(KmlWriter().writeWithDefaultStyle(dir / "empty.kml", kPushpin));
  EXPECT_FALSE(fs::exists(dir / "empty.kml"));

  // A folder under a file cannot be made.
  { std::ofstream(dir / "file") << "x"; }
  // The parent of the target is a regular file, so the temporary file cannot be opened either.
  EXPECT_FALSE(twoPlacemarks().writeWithDefaultStyle(dir / "file" / "out.kml", kPushpin));

  // A target that is a folder is left as it was, with no ".part" beside it.
  fs::create_directories(dir / "taken.kml" / "inside");
  // The target folder is not empty, so moving a file onto it has to fail at the last step, after
  // the text was written.
  EXPECT_FALSE(twoPlacemarks().writeWithDefaultStyle(dir / "taken.kml", kPushpin));
  EXPECT_TRUE(fs::is_directory(dir / "taken.kml" / "inside"));
  EXPECT_FALSE(fs::exists(dir / "taken.kml.part"));
}

// Names, keys and descriptions holding markup come back whole through an independent KML reader.
TEST(KmlWriter, MarkupInTextsReadsBackUnchanged) {
  GDALAllRegister();
  if (!GetGDALDriverManager()->GetDriverByName("KML")) GTEST_SKIP() << "no KML driver in GDAL";
  TempDir dir;
  struct Case {
    std::string name, description;
    double latitude, longitude, altitude;
  };
  // "]]]]>" holds the CDATA end mark from its third character on, which checks that the brackets
  // before a split are kept. The coordinates have at most ten significant digits, so writing them
  // loses nothing.
  const Case cases[] = {
      {"a < b & c", "<b>bold</b> & more", 45.25, 6.5, 1200.125},
      {"end ]]> of CDATA", "keeps ]]> and ]]]]> in the balloon", -12.75, 130.125, -3.5},
      {"quote \" and ' apostrophe", "", 0.5, -179.5, 0},
  };
  KmlWriter writer;
  for (const Case& c : cases)
    writer.addPlacemark({c.name, c.description, c.latitude, c.longitude, c.altitude, "a&b<c>"});
  // The markup in the file name ends up in the document's name element and the key in ids and
  // references; one unescaped spot would make the XML malformed.
  ASSERT_TRUE(writer.write(dir / "markup & <names>.kml", {{"a&b<c>", kPushpin}}));

  // Limits the opening to this one driver, so that no other KML driver of GDAL takes the file. The
  // null ends the list.
  const char* const drivers[] = {"KML", nullptr};
  std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(
      (dir / "markup & <names>.kml").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers));
  ASSERT_TRUE(dataset);
  ASSERT_EQ(dataset->GetLayerCount(), 1);
  OGRLayer* layer = dataset->GetLayer(0);
  std::size_t i = 0;
  for (auto& feature : *layer) {
    // Guards the index below: a surplus feature stops the test instead of reading past the table.
    ASSERT_LT(i, std::size(cases));
    const Case& c = cases[i++];
    EXPECT_EQ(feature->GetFieldAsString("Name"), c.name);
    EXPECT_EQ(feature->GetFieldAsString("Description"), c.description);
    const OGRPoint* point = feature->GetGeometryRef()->toPoint();
    // X is the longitude, so swapped coordinates would show here.
    EXPECT_DOUBLE_EQ(point->getX(), c.longitude);
    EXPECT_DOUBLE_EQ(point->getY(), c.latitude);
    EXPECT_DOUBLE_EQ(point->getZ(), c.altitude);
  }
  // Catches placemarks that were lost, which the loop alone would not notice.
  EXPECT_EQ(i, std::size(cases));
}

}  // namespace
