/*
 * Exports the photos and control points of a small block as KML and checks the written files as
 * text. The fixture builds a new project, block and temporary folder for each test, so a test may
 * change levels, poses or points freely. Documents are read back, cut into placemarks and searched
 * for exact fragments, which ties the tests to the exporter's spacing, escaping and number format.
 * The photo altitude is compared with the result of PROJ's cs2cs, so that test needs the tool on
 * the path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "geodesy/ellipsoid.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::addPhotogroup;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using MasterKernel::Block;
using MasterKernel::ControlPoint;
using MasterKernel::ImageSize;
using MasterKernel::PositioningLevel;
using MasterKernel::Project;

constexpr double kDegree = 3.141592653589793 / 180;

// Takes degrees and scales them, since geodeticToECEF works on latitude and longitude in radians;
// the height is in metres above the ellipsoid.
KVT::Vec3 ecefOf(double latitudeDegrees, double longitudeDegrees, double height) {
  return KVT::Ellipsoid().geodeticToECEF(
      {latitudeDegrees * kDegree, longitudeDegrees * kDegree, height});
}

// PROJ's own EGM96 height of an ellipsoidal point, from its command-line tool.
std::optional<double> cs2csOrthometricHeight(double latitude, double longitude, double height) {
  char command[256];
  // Latitude goes first because both EPSG systems list it first. Error output is discarded, so a
  // failing tool shows only as a line that is absent or cannot be parsed.
  std::snprintf(command, sizeof command,
                "echo '%.10f %.10f %.6f' | cs2cs -f '%%.6f' EPSG:4979 EPSG:4326+5773 2>/dev/null",
                latitude, longitude, height);
  // A popen stream must be closed with pclose; the deleter does so on every return below and is
  // not called for a null pipe.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
  if (!pipe) return std::nullopt;
  char line[256] = {};
  if (!std::fgets(line, sizeof line, pipe.get())) return std::nullopt;
  std::istringstream in(line);
  // The first two numbers are read only to reach the height behind them. Text in place of a number
  // stops the extraction and gives no height.
  double a = 0, b = 0, h = 0;
  if (!(in >> a >> b >> h)) return std::nullopt;
  return h;
}

// The text of each placemark of a document, in order.
std::vector<std::string> placemarks(const std::string& document) {
  std::vector<std::string> found;
  // Searching on from at + 1 steps past the tag just found; from at itself the loop would find the
  // same one forever.
  for (std::size_t at = document.find("<Placemark>"); at != std::string::npos;
       at = document.find("<Placemark>", at + 1))
    found.push_back(document.substr(at, document.find("</Placemark>", at) - at));
  return found;
}

double altitudeOf(const std::string& placemark) {
  // 13 is the length of the opening coordinates tag, brackets included. KML writes longitude,
  // latitude, altitude, so for "2.29,48.86,7.5" the text after the last comma gives 7.5. The
  // placemark must contain the element.
  const std::size_t start = placemark.find("<coordinates>") + 13;
  const std::string text = placemark.substr(start, placemark.find("</coordinates>") - start);
  return std::stod(text.substr(text.rfind(',') + 1));
}

// Photos 1 to 5 in three photogroups cover the cases of the export: a full pose, a centre alone,
// no centre, and a focal length in millimetres, in pixels or absent.
class BlockKml : public ::testing::Test {
 protected:
  void SetUp() override {
    block = project.addBlock(std::make_unique<Block>(&project, ""));
    block->setPositioningLevel(PositioningLevel::Georeferenced);
    // Photos near Paris, 50 m above the ellipsoid.
    auto* withFocal = addPhotogroup(*block, 1, ImageSize{4000, 3000}, std::nullopt, {1, 2, 3});
    withFocal->focalLength = 24;
    auto& photos = withFocal->photos();
    photos[0]->imagePath = "/data/set/IMG_1.JPG";
    photos[0]->poseCenter = ecefOf(48.8583701, 2.2944813, 50);
    // No other photo gets a rotation, so this is the one expected with the complete-pose style.
    photos[0]->poseRotation = KVT::Matrix_3::identity();
    photos[0]->component = 2;
    photos[0]->imageDimensions = ImageSize{4000, 3000};
    photos[0]->exif.model = "Model <X>";
    // Quotes, spaces, an ampersand and a percent sign need different escaping in the name, the
    // link target and the visible path.
    photos[1]->imagePath = "/data/set/a \"b\" & c%.jpg";
    photos[1]->poseCenter = ecefOf(48.8584, 2.2946, 52);
    photos[2]->imagePath = "/data/set/IMG_3.JPG";  // no centre
    auto* inPixels = addPhotogroup(*block, 2, ImageSize{4000, 3000}, 3500.0, {4});
    inPixels->photos()[0]->imagePath = "/data/set/IMG_4.JPG";
    inPixels->photos()[0]->poseCenter = ecefOf(48.86, 2.29, 60);
    auto* noFocal = addPhotogroup(*block, 3, std::nullopt, std::nullopt, {5});
    noFocal->photos()[0]->imagePath = "/data/set/IMG_5.JPG";
    noFocal->photos()[0]->poseCenter = ecefOf(48.86, 2.3, 60);
  }

  Project project;
  // Borrowed: the project holds the block, so the pointer is good only while the project lives.
  Block* block = nullptr;
  TempDir dir;
};

TEST_F(BlockKml, OnlyAGeoreferencedBlockWithPhotoCentresIsExported) {
  for (const PositioningLevel level : {PositioningLevel::Relative, PositioningLevel::Absolute}) {
    block->setPositioningLevel(level);
    EXPECT_FALSE(block->exportToKml(dir / "photos.kml"));
    EXPECT_FALSE(fs::exists(dir / "photos.kml"));
  }
  // The level is restored before the centres go, so this second refusal can only come from the
  // missing centres.
  block->setPositioningLevel(PositioningLevel::Georeferenced);
  for (const auto& photogroup : block->photogroups().list())
    for (const auto& photo : photogroup->photos()) photo->poseCenter.reset();
  EXPECT_FALSE(block->exportToKml(dir / "photos.kml"));
  EXPECT_FALSE(fs::exists(dir / "photos.kml"));
}

TEST_F(BlockKml, PhotosWithTheirStylesBalloonsAndHeightsAboveTheGeoid) {
  ASSERT_TRUE(block->exportToKml(dir / "photos.kml"));
  const auto found = placemarks(readFile(dir / "photos.kml"));
  // The indices below rely on this count: with photo 3 left out, found[2] is photo 4 and found[3]
  // is photo 5. ASSERT ends the test before an index could run out of range.
  ASSERT_EQ(found.size(), 4u);  // the photo without centre is absent

  const std::string& complete = found[0];
  EXPECT_NE(complete.find("<name>IMG_1.JPG</name>"), std::string::npos);
  // The space behind the style name is part of the expected text.
  EXPECT_NE(complete.find("<styleUrl>#completePose </styleUrl>"), std::string::npos);
  // Coordinates appear with six significant digits, so 48.8583701 reads 48.8584 and 2.2944813
  // reads 2.29448. The model's angle brackets are escaped even inside CDATA, because the balloon's
  // content is itself HTML.
  EXPECT_NE(complete.find("<![CDATA[<a href=\"/data/set/IMG_1.JPG\">/data/set/IMG_1.JPG</a><br/>"
                          "Component: main component<br/>Photogroup: Photogroup 1<br/>"
                          "Image dimensions: 4000x3000<br/>Camera model: Model &lt;X&gt;<br/>"
                          "Focal length: 24 mm<br/>Position (WGS84): 48.8584&deg ; 2.29448&deg"
                          "<br/>Ellipsoid height: 50 m]]>"),
            std::string::npos)
      << complete;
  // The balloon tells the ellipsoidal height, the point stands at its height above the geoid.
  if (const auto expected = cs2csOrthometricHeight(48.8583701, 2.2944813, 50))
    EXPECT_NEAR(altitudeOf(complete), *expected, 0.01);
  else
    ADD_FAILURE() << "cs2cs (package proj-bin) gave no height";

  // A centre only: red style, no component; the link cannot be broken by the path's quotes.
  const std::string& positionOnly = found[1];
  EXPECT_NE(positionOnly.find("<styleUrl>#positionOnly </styleUrl>"), std::string::npos);
  EXPECT_NE(positionOnly.find("<name>a &quot;b&quot; &amp; c%.jpg</name>"), std::string::npos);
  // The link target is percent-encoded (space %20, quote %22, ampersand %26, percent %25), while
  // the visible path uses HTML entities and keeps its percent sign.
  EXPECT_NE(positionOnly.find("<a href=\"/data/set/a%20%22b%22%20%26%20c%25.jpg\">/data/set/a "
                              "&quot;b&quot; &amp; c%.jpg</a>"),
            std::string::npos)
      << positionOnly;
  EXPECT_NE(positionOnly.find("Component: None<br/>"), std::string::npos);

  EXPECT_NE(found[2].find("Focal length: 3500 pixel<br/>"), std::string::npos);
  // Without a focal length the whole entry is left out, not written with an empty value.
  EXPECT_EQ(found[3].find("Focal length"), std::string::npos);
}

TEST_F(BlockKml, GeoidFailureFailsThePhotoExportAndDropsControlPoints) {
  const std::int32_t ecef = project.spatialReferenceSystems().findOrAdd("EPSG:4978", "ECEF");
  ControlPoint point;
  point.name = "GCP";
  point.srsId = ecef;
  point.position = ecefOf(45, 6, 100);
  block->controlPoints().points.push_back(point);

  lvx::testing::writeFile(dir / "file", "x");
  // "file" is a regular file, so no folder can be created beneath it and TEMP names a place that
  // cannot exist. The exports themselves go to dir, which stays writable.
  lvx::testing::ScopedVariable blocked("TEMP", (dir / "file" / "temp").c_str());
  const auto photos = lvx::testing::capture([&] { return block->exportToKml(dir / "p.kml"); });
  EXPECT_FALSE(photos.ok);
  const auto points =
      lvx::testing::capture([&] { return block->exportControlPointsToKml(dir / "c.kml"); });
  // The block's only control point is dropped, which leaves nothing to write, so this export fails
  // as well.
  EXPECT_FALSE(points.ok);
  EXPECT_FALSE(fs::exists(dir / "p.kml"));
  EXPECT_FALSE(fs::exists(dir / "c.kml"));
}

TEST_F(BlockKml, ControlPointsInAGlobalSystemWithTheirMeasurementCounts) {
  auto& systems = project.spatialReferenceSystems();
  const std::int32_t ecef = systems.findOrAdd("EPSG:4978", "ECEF");
  const std::int32_t local = systems.findOrAdd("Local:site", "Site");
  struct Case {
    const char* name;
    std::int32_t srs;
    int measurements;
  };
  // Only the two points in the earth-centred system are expected in the file, in list order: the
  // measured one as found[0], the unmeasured one as found[1]. The local system has no place on the
  // globe, and 777 is no id obtained from the project.
  for (const Case& c : {Case{"measured & <named>", ecef, 3}, Case{"local", local, 2},
                        Case{"unknown system", 777, 1}, Case{"unmeasured", ecef, 0}}) {
    ControlPoint point;
    point.name = c.name;
    point.srsId = c.srs;
    point.position = ecefOf(45.5, 6.25, 1000);
    // Default measurements are enough, as the balloon is checked only for their number.
    point.measurements.resize(static_cast<std::size_t>(c.measurements));
    block->controlPoints().points.push_back(point);
  }
  ASSERT_TRUE(block->exportControlPointsToKml(dir / "points.kml"));
  const std::string document = readFile(dir / "points.kml");
  const auto found = placemarks(document);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].find("<name>measured &amp; &lt;named&gt;</name>"), std::string::npos);
  EXPECT_NE(found[0].find("<![CDATA[Lat 45.5&deg Lon 6.25&deg<br/>Ellipsoid height: 1000 "
                          "m<br/>3 measurement(s).]]>"),
            std::string::npos)
      << found[0];
  EXPECT_NE(found[1].find("<br/>No measurement.]]>"), std::string::npos);
  EXPECT_NE(found[1].find("<styleUrl>#default </styleUrl>"), std::string::npos);
  EXPECT_NE(document.find("ylw-pushpin.png"), std::string::npos);
  EXPECT_LT(std::abs(altitudeOf(found[0]) - 1000), 100);  // a geoid height, not the ellipsoid's

  // Nothing left to export: false and no file.
  block->controlPoints().points.erase(block->controlPoints().points.begin());
  // The first and last points are now gone, but the local one and the one of unknown system
  // remain: a list that is not empty but has no exportable point must also be refused.
  block->controlPoints().points.pop_back();
  EXPECT_FALSE(block->exportControlPointsToKml(dir / "none.kml"));
  EXPECT_FALSE(fs::exists(dir / "none.kml"));
}

}  // namespace
