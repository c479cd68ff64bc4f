/*
 * Parses definitions of reference systems and checks what an SRS object then holds: either an OGR
 * object or a local frame, with unit and axis names, or neither after a failure. Bad definitions
 * are tried on an object that already holds a system, to see that it is kept. The helpers that
 * write and parse definitions are tested by themselves, and the last test runs in a child process
 * because it needs an install folder that does not exist.
 */
#include "geodesy/srs.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cstdlib>

#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::Quiet;

TEST(SRS, LocalEnuFrames) {
  // The stored text is written anew from the parsed numbers: 45.123456789012 becomes 45.12345679,
  // ten significant digits, and the spaces go.
  struct Case {
    std::string definition, stored;
  } cases[] = {{"ENU:45.5,3.25", "ENU:45.5,3.25"},
               {"ENU: 45.123456789012, 3", "ENU:45.12345679,3"},
               {"ENU:-10,-179.5", "ENU:-10,-179.5"}};
  for (const Case& c : cases) {
    KVT::SRS srs(c.definition);
    ASSERT_TRUE(srs.localFrame) << c.definition;
    EXPECT_FALSE(srs.spatialReference);
    EXPECT_EQ(srs.definition, c.stored);
    EXPECT_EQ(srs.unitX + srs.unitY + srs.unitZ, "metermetermeter");
    EXPECT_EQ(srs.axisX + srs.axisY + srs.axisZ, "XYZ");
  }
  // The frame maps the ENU origin to the ECEF point of the ellipsoid at the given place.
  KVT::SRS srs("ENU:0,90");
  // The definition gives latitude, then longitude. At latitude 0 and longitude 90 the ECEF point
  // lies on the Y axis, one semi-major axis (6378137 m) from the centre.
  const KVT::Vec3 origin = srs.localFrame->apply({0, 0, 0});
  EXPECT_NEAR(origin[0], 0.0, 1e-6);
  EXPECT_NEAR(origin[1], 6378137.0, 1e-6);
  EXPECT_NEAR(origin[2], 0.0, 1e-6);
}

TEST(SRS, UnitsAndAxesOfOgrSystems) {
  struct Case {
    std::string definition, units, axes;
  } cases[] = {
      {"EPSG:4326", "degree degree meter", "Longitude Latitude Height"},
      {"WGS84", "degree degree meter", "Longitude Latitude Height"},
      {"EPSG:32631", "meter meter meter", "X Y Z"},
      {"EPSG:4978", "meter meter meter", "X Y Z"},
      {"EPSG:2249", "us survey foot us survey foot us survey foot", "X Y Z"},
      {"BINGMAPS:3", "unit unit meter", "X Y Z"},
  };
  for (const Case& c : cases) {
    KVT::SRS srs(c.definition);
    ASSERT_TRUE(srs.spatialReference) << c.definition;
    EXPECT_EQ(srs.unitX + " " + srs.unitY + " " + srs.unitZ, c.units) << c.definition;
    EXPECT_EQ(srs.axisX + " " + srs.axisY + " " + srs.axisZ, c.axes) << c.definition;
    EXPECT_EQ(srs.definition, c.definition);
    EXPECT_FALSE(srs.hasVerticalDatum);
    // With the authority's own order EPSG:4326 would take latitude first; the traditional order
    // keeps X as longitude, as the axis names above say.
    EXPECT_EQ(srs.spatialReference->GetAxisMappingStrategy(), OAMS_TRADITIONAL_GIS_ORDER);
  }
}

TEST(SRS, BingMapsLevels) {
  struct Case {
    std::string definition;
    // Width of the square world map, 256 * 2^level: level 18 gives 256 * 262144 = 67108864.
    // Without a readable level the width is 512, that of level 1.
    double d;
  } cases[] = {{"BINGMAPS:18", 67108864.0},
               {"BINGMAPS:0", 256.0},
               {"BINGMAPS", 512.0},
               {"BINGMAPSfoo", 512.0},
               {"BINGMAPS:x", 512.0}};
  for (const Case& c : cases) {
    KVT::SRS srs(c.definition);
    ASSERT_TRUE(srs.spatialReference) << c.definition;
    EXPECT_TRUE(srs.isBingMaps);
    // The offsets put the map's upper left corner at the origin: at level 0, X runs from 0 to 256
    // and Y from -256 at the bottom to 0 at the top.
    EXPECT_NEAR(srs.spatialReference->GetProjParm(SRS_PP_FALSE_EASTING), c.d / 2, 1e-9);
    EXPECT_NEAR(srs.spatialReference->GetProjParm(SRS_PP_FALSE_NORTHING), -c.d / 2, 1e-9);
    // Scale factor times semi-major axis is the radius of a circle whose circumference is the map
    // width, about 40.74 for a width of 256.
    EXPECT_NEAR(srs.spatialReference->GetProjParm(SRS_PP_SCALE_FACTOR) *
                    srs.spatialReference->GetSemiMajor(),
                c.d / (2 * M_PI), 1e-6);
  }
  int level = 0;
  EXPECT_TRUE(KVT::parseBingMapsDefinition("BINGMAPS:12", level));
  EXPECT_EQ(level, 12);
  // The prefix is case-sensitive and must be complete.
  EXPECT_FALSE(KVT::parseBingMapsDefinition("BingMaps:3", level));
  EXPECT_FALSE(KVT::parseBingMapsDefinition("BINGMAP", level));
}

TEST(SRS, VerticalDatumNeedsItsGrid) {
  KVT::SRS egm96;
  ASSERT_TRUE(egm96.setDefinition("EPSG:4326+5773"));  // the EGM96 grid is installed
  EXPECT_TRUE(egm96.hasVerticalDatum);
  EXPECT_TRUE(KVT::SRS::isValidDefinition("EPSG:5773"));
  // EGM2008 needs a grid that is not installed: refused without a message.
  Quiet quiet;
  KVT::SRS egm2008;
  EXPECT_FALSE(egm2008.setDefinition("EPSG:4326+3855"));
  // The flag is set although the definition was refused, so a caller can tell that a height system
  // was asked for.
  EXPECT_TRUE(egm2008.hasVerticalDatum);
  EXPECT_EQ(quiet.finish(), "");
  EXPECT_FALSE(KVT::SRS("EPSG:4326+3855").spatialReference);
}

TEST(SRS, BadDefinitionsFailWithTheErrorLineAndReadNothing) {
  lvx::testing::TempDir dir;
  // A file holding a valid definition: naming it must not make it read.
  const std::string file = lvx::testing::writeFile(dir / "srs.wkt", "EPSG:4326").string();
  // A level that is a number out of range (31, -1) is an error, unlike the unreadable level "x",
  // which falls back to level 1.
  const std::string cases[] = {
      "ENU:45",      "EPSG:abc",    "BingMaps:3", file, "http://127.0.0.1:9/srs.wkt",
      "BINGMAPS:31", "BINGMAPS:-1", "ENU:45;3"};
  for (const std::string& def : cases) {
    // Starting from a valid system makes it visible if a failed call clears or half overwrites the
    // object.
    KVT::SRS srs("EPSG:32631");
    Quiet quiet;
    EXPECT_FALSE(srs.setDefinition(def)) << def;
    const std::string err = quiet.finish();
    EXPECT_NE(err.find("Error: Failed to create SRS from definition \"" + def + "\". OGR error: "),
              std::string::npos)
        << err;
    // The object is left as it was.
    EXPECT_EQ(srs.definition, "EPSG:32631");
    Quiet quiet2;
    EXPECT_FALSE(KVT::SRS::isValidDefinition(def));
    quiet2.finish();
  }
}

TEST(SRS, EmptyAndClearedStates) {
  Quiet quiet;
  KVT::SRS empty("");
  EXPECT_EQ(quiet.finish(), "");
  KVT::SRS failed;
  Quiet quiet2;
  // The constructor does not report failure by throwing: it leaves an object in the same state as
  // one made from an empty definition.
  failed = KVT::SRS("ENU:45");
  quiet2.finish();
  for (const KVT::SRS* s : {&empty, &failed}) {
    EXPECT_FALSE(s->spatialReference);
    EXPECT_FALSE(s->localFrame);
    EXPECT_FALSE(s->isBingMaps);
    EXPECT_EQ(s->definition, "");
    EXPECT_EQ(s->unitX + s->unitY + s->unitZ, "unitunitunit");
    EXPECT_EQ(s->axisX + s->axisY + s->axisZ, "XYZ");
  }
  // Copies share the OGR object.
  KVT::SRS a("EPSG:4326");
  KVT::SRS b = a;
  EXPECT_EQ(a.spatialReference.get(), b.spatialReference.get());
}

TEST(SRS, DefinitionHelpers) {
  EXPECT_EQ(KVT::makeENUDefinition(45.5, 3.25), "ENU:45.5,3.25");
  // Ten significant digits, not ten decimals: a tiny value such as 1e-20 keeps its exponent and
  // does not become 0.
  EXPECT_EQ(KVT::makeENUDefinition(-0.000012345678901, 1e-20), "ENU:-1.23456789e-05,1e-20");
  double lat = 0, lon = 0;
  EXPECT_TRUE(KVT::parseENUDefinition("ENU:1.5,-2", lat, lon));
  EXPECT_EQ(lat, 1.5);
  EXPECT_EQ(lon, -2);
  EXPECT_FALSE(KVT::parseENUDefinition("ENU:1.5", lat, lon));
  // A space before the comma is refused, though definitions with a space after the colon or the
  // comma are accepted.
  EXPECT_FALSE(KVT::parseENUDefinition("ENU:1.5 ,2", lat, lon));

  // The zone is floor((lon + 180) / 6) + 1, so longitude 3 gives 31, and latitude 0 counts as
  // north. The result is held within 1 to 60: longitude 180 stays in zone 60, and -200 gives zone
  // 1 instead of wrapping round to 160 degrees, zone 57.
  struct Utm {
    double lat, lon;
    std::string def;
  } utm[] = {{45, 3, "EPSG:32631"},       {-10, -180, "EPSG:32701"}, {0, 0, "EPSG:32631"},
             {-0.1, 179.9, "EPSG:32760"}, {10, 180, "EPSG:32660"},   {10, -200, "EPSG:32601"}};
  for (const Utm& u : utm) EXPECT_EQ(KVT::utmDefinition(u.lat, u.lon), u.def);

  struct Unit {
    std::string in, out;
  } units[] = {{"Degree", "degree"},
               {"metre", "meter"},
               {"unknown", "unit"},
               {"US survey foot", "us survey foot"},
               {"Metre", "meter"}};
  // A name that is not recognized becomes "unit", and both spellings of the metre give "meter", so
  // code can compare names exactly.
  for (const Unit& u : units) EXPECT_EQ(KVT::normalizedUnitName(u.in), u.out);
}

TEST(SRS, PrettyWktOfDefinitionsGdalReads) {
  const std::string wkt = KVT::prettyWktFromDefinition("EPSG:32632");
  EXPECT_EQ(wkt.rfind("PROJCS[\"WGS 84 / UTM zone 32N\",\n    GEOGCS[", 0), 0u) << wkt;
  OGRSpatialReference back, expected;
  ASSERT_EQ(back.importFromWkt(wkt.c_str()), OGRERR_NONE);
  expected.importFromEPSG(32632);
  // The line breaks and indents must not change the meaning: the text is parsed again and compared
  // with the system made from the code.
  EXPECT_TRUE(back.IsSame(&expected));
  for (const char* refused : {"", "PROJCS[nothing", "ENU:46.5,6.6", "/etc/passwd"})
    EXPECT_EQ(KVT::prettyWktFromDefinition(refused), "") << refused;
}

TEST(GdalData, VerticalGridsPresentChecksTheInstallFolder) {
  EXPECT_TRUE(KVT::verticalGridsPresent(""));
  // Tables stand in for grids here, as the check is for files of these names in the data folder.
  // The empty item between the two commas is skipped.
  EXPECT_TRUE(KVT::verticalGridsPresent("pcs.csv,,gcs.csv"));
  EXPECT_FALSE(KVT::verticalGridsPresent("pcs.csv,missing.gtx"));
  // Both the quote and the ampersand get an ampersand before them, which is why the folder in the
  // test below is printed with "&&".
  EXPECT_EQ(KVT::quotedPath("a\"b&c"), "\"a&\"b&&c\"");
}

// The data is registered where a definition is parsed: a cleared system and a local frame need
// none, and each parse tries again.
TEST(GdalDataDeathTest, MissingFolderWarnsAtEachDefinitionParsed) {
  // The threadsafe style starts the test program anew for the child, so no data registered by
  // earlier tests is there to hide the warning.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("LVX_QORV", "/nonexistent/lvx&install", 1);
        KVT::SRS cleared;
        KVT::SRS local(KVT::makeENUDefinition(48.0, 2.0));
        std::cerr << "no warning before this line\n";
        KVT::SRS a("EPSG:4326");
        KVT::SRS b;
        b.setDefinition("EPSG:4978");
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^no warning before this line\nWarning: cannot register OGR. Directory "
      "\"/nonexistent/lvx&&install/data/gdal\" not found\n(.|\n)*Warning: cannot register OGR");
}

}  // namespace
