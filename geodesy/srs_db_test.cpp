#include "geodesy/srs_db.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "geodesy/epsg_csv.h"
#include "geodesy/gdal_data.h"
#include "geodesy/srs.h"
#include "geodesy/srs_db_cache.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::Quiet;

TEST(EpsgCsv, OverrideRowsWinAndHeadersAreSkipped) {
  lvx::testing::TempDir dir;
  const std::string over =
      lvx::testing::writeFile(dir / "t.override.csv",
                              "COORD_REF_SYS_CODE,COORD_REF_SYS_NAME,DATUM_CODE,DATUM_NAME\n"
                              "# a comment row\n"
                              "100,Override name,1,Override name\n")
          .string();
  const std::string main =
      lvx::testing::writeFile(dir / "t.csv",
                              "COORD_REF_SYS_CODE,COORD_REF_SYS_NAME,DATUM_CODE,DATUM_NAME\n"
                              "100,Main name,1,Main datum\n"
                              "200,\"Quoted, name\",2,Some datum\n"
                              "300,Same,3,Same\n"
                              "#400,Commented,4,x\n")
          .string();
  std::map<int, std::string> codes;
  ASSERT_TRUE(KVT::readEpsgCsvTable(over, main, codes, true));
  const std::map<int, std::string> expected{
      {100, "Override name"}, {200, "Quoted, name - Some datum"}, {300, "Same"}};
  EXPECT_EQ(codes, expected);

  std::map<int, std::string> plain;
  ASSERT_TRUE(KVT::readEpsgCsvTable(over, main, plain, false));
  EXPECT_EQ(plain.at(200), "Quoted, name");

  // No override file: nothing is read. No main file: the override rows stay.
  std::map<int, std::string> none;
  EXPECT_FALSE(KVT::readEpsgCsvTable((dir / "missing.csv").string(), main, none, false));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(KVT::readEpsgCsvTable(over, (dir / "missing.csv").string(), none, false));
  EXPECT_EQ(none.size(), 1u);
}

// Describes definitions with an install whose GDAL folder has no tables, so that building the
// catalogue shows as its message: only the EPSG code must build it.
void describeWithoutTables() {
  bool described = false;
  {
    const lvx::testing::TempDir install;  // gone before the exit
    std::filesystem::create_directories(install / "data/gdal");
    setenv("LVX_QORV", install.path().c_str(), 1);
    const bool others =
        KVT::builtinSRSDescription("ENU:45.5,-3.25") ==
            "Local East-North-Up (ENU); origin: 45.500000N 3.250000W" &&
        KVT::builtinSRSDescription("BINGMAPS:3") == "Bing Maps, level of detail 3" &&
        KVT::builtinSRSDescription("WGS84") == "WGS 84 (EPSG:4326)" &&
        KVT::builtinSRSDescription("ENU:x") == "Local East-North-Up (ENU)";
    std::cerr << "described" << std::endl;
    // Without a catalogue the code is described by its OGR name.
    described = others && KVT::builtinSRSDescription("EPSG:32631") == "WGS 84 / UTM zone 31N";
  }
  std::exit(described ? 0 : 1);
}

TEST(SrsDbDeathTest, OnlyEpsgCodesBuildTheCatalogue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(describeWithoutTables(), testing::ExitedWithCode(0),
              "^described\nUnable to load Gdal csv files\\. Please check software "
              "installation\\.\n$");
}

// In a process of its own (the catalogue is built once per process), with its own cache folder:
// the catalogue as built from what is there, described by the codes it lacks among 2154 (in
// "pcs") and 3855 (a vertical system whose grid is not installed).
void describeCatalogue(const fs::path& cacheHome) {
  ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
  const KVT::SRS_DB& db = KVT::SRS_DB::instance();
  std::cerr << "2154 " << (db.projected.count(2154) ? "listed" : "left out") << ", 3855 "
            << (db.vertical().count(3855) ? "listed" : "left out") << std::endl;
  std::exit(fs::is_regular_file(KVT::srsCatalogueCacheFile()) ? 0 : 1);
}

TEST(SrsDbDeathTest, TheCatalogueIsCheckedOnceThenTakenFromItsCache) {
  // Forked where it stands, so that each child shares this test's cache folder; this process has
  // no catalogue and no other thread yet.
  GTEST_FLAG_SET(death_test_style, "fast");
  lvx::testing::TempDir home;
  const lvx::testing::ScopedVariable cacheHome("XDG_CACHE_HOME", home.path().c_str());
  // Checked through GDAL, and the codes it cannot build written down.
  EXPECT_EXIT(describeCatalogue(home.path()), testing::ExitedWithCode(0),
              "^2154 listed, 3855 left out\n$");
  const fs::path file = KVT::srsCatalogueCacheFile();
  const fs::path verticalFile = KVT::srsVerticalCacheFile();
  ASSERT_EQ(file.string().rfind(home.path().string(), 0), 0u) << file;
  ASSERT_EQ(verticalFile.parent_path(), file.parent_path()) << verticalFile;
  std::istringstream written(lvx::testing::readFile(file));
  std::string header, fingerprint;
  std::getline(written, header);
  std::getline(written, fingerprint);
  ASSERT_EQ(KVT::readDroppedCodes(verticalFile, fingerprint)->at("vertcs").count(3855), 1u);

  // The next process takes the caches as they are, without asking GDAL.
  ASSERT_TRUE(KVT::writeDroppedCodes(file, fingerprint, {{"pcs", {2154}}}));
  ASSERT_TRUE(KVT::writeDroppedCodes(verticalFile, fingerprint, {}));
  EXPECT_EXIT(describeCatalogue(home.path()), testing::ExitedWithCode(0),
              "^2154 left out, 3855 listed\n$");

  // Made for another PROJ database, they are checked again.
  ASSERT_TRUE(KVT::writeDroppedCodes(file, fingerprint + " older", {{"pcs", {2154}}}));
  ASSERT_TRUE(KVT::writeDroppedCodes(verticalFile, fingerprint + " older", {}));
  EXPECT_EXIT(describeCatalogue(home.path()), testing::ExitedWithCode(0),
              "^2154 listed, 3855 left out\n$");
}

// Builds the whole catalogue once, with a cache folder of its own: no cache of the user's is read
// or written.
class SrsDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const lvx::testing::TempDir cacheHome;
    ::setenv("XDG_CACHE_HOME", cacheHome.path().c_str(), 1);
    Quiet quiet;
    KVT::SRS_DB::instance();
    constructionErrors = new std::string(quiet.finish());
  }
  static void TearDownTestSuite() { delete constructionErrors; }
  static std::string* constructionErrors;
};
std::string* SrsDbTest::constructionErrors = nullptr;

TEST_F(SrsDbTest, ListsTheSystemsGdalCanBuild) {
  const KVT::SRS_DB& db = KVT::SRS_DB::instance();
  EXPECT_EQ(*constructionErrors, "");
  EXPECT_GT(db.projected.size(), 4000u);
  EXPECT_GT(db.geographic.size(), 400u);
  EXPECT_GT(db.vertical().size(), 50u);
  EXPECT_EQ(db.projected.at(2154), "RGF93 v1 / Lambert-93");
  EXPECT_EQ(db.projected.at(32631), "WGS 84 / UTM zone 31N");
  EXPECT_TRUE(db.isProjected(2154));
  EXPECT_FALSE(db.isProjected(4326));
  EXPECT_EQ(db.vertical().at(5773), "EGM96 height");
  // A vertical system whose geoid grid is not installed is left out.
  EXPECT_EQ(db.vertical().count(3855), 0u);
  EXPECT_TRUE(db.verticalGridsAvailable(5773));
  EXPECT_FALSE(db.verticalGridsAvailable(3855));
  EXPECT_FALSE(db.verticalGridsAvailable(4326));
  // Geographic names carry their datum when it differs.
  EXPECT_EQ(db.geographic.at(4171), "RGF93 v1 - Reseau Geodesique Francais 1993 v1");
}

// The catalogue lists exactly the codes of the tables that GDAL builds, each asked here one by
// one (every system of the tables, several seconds).
TEST_F(SrsDbTest, ListsTheCodesThatGdalBuildsOneByOne) {
  const KVT::SRS_DB& db = KVT::SRS_DB::instance();
  const std::pair<const char*, const std::map<int, std::string>*> tables[] = {
      {"pcs", &db.projected}, {"gcs", &db.geographic}, {"vertcs", &db.vertical()}};
  for (const auto& [table, listed] : tables) {
    SCOPED_TRACE(table);
    std::map<int, std::string> codes;
    const fs::path folder = KVT::gdalDataFolder();
    const std::string name(table);
    ASSERT_TRUE(KVT::readEpsgCsvTable((folder / (name + ".override.csv")).string(),
                                      (folder / (name + ".csv")).string(), codes,
                                      listed == &db.geographic));
    std::vector<int> wrong;
    KVT::SRS_DB::silenceErrorOutput();
    for (const auto& entry : codes)
      if (KVT::SRS::isValidDefinition("EPSG:" + std::to_string(entry.first)) !=
          (listed->count(entry.first) == 1))
        wrong.push_back(entry.first);
    KVT::SRS_DB::restoreErrorOutput();
    EXPECT_EQ(wrong, std::vector<int>());
  }
}

TEST_F(SrsDbTest, LookupsByCode) {
  const KVT::SRS_DB& db = KVT::SRS_DB::instance();
  struct Family {
    int code;
    bool known;
    std::string name;
  } families[] = {{32631, true, "Universal Transverse Mercator (UTM) WGS84"},
                  {32760, true, "Universal Transverse Mercator (UTM) WGS84"},
                  {32661, true, "Polar Stereographic"},
                  {2154, true, "Lambert Conformal Conic"},
                  {27700, true, "Transverse Mercator"},
                  {4326, false, ""},
                  {99999, false, ""}};
  for (const Family& f : families) {
    std::string name;
    EXPECT_EQ(db.projectionFamily(f.code, name), f.known) << f.code;
    EXPECT_EQ(name, f.name) << f.code;
  }
  EXPECT_EQ(db.datumName(2154), "Reseau Geodesique Francais 1993 v1");
  EXPECT_EQ(db.datumName(4326), "");
  EXPECT_FALSE(db.isDeprecated(2154));
  EXPECT_TRUE(db.isDeprecated(2036));  // deprecated, still listed
  EXPECT_EQ(db.projected.count(2036), 1u);
  EXPECT_FALSE(db.isDeprecated(5773));  // vertical
  std::string value;
  EXPECT_TRUE(KVT::SRS_DB::csvField("vertcs", "PARM_1_1", 5773, value));
  EXPECT_EQ(value, "egm96_15.gtx");
  EXPECT_FALSE(KVT::SRS_DB::csvField("pcs", "DEPRECATED", 1, value));
}

TEST_F(SrsDbTest, Descriptions) {
  struct Case {
    std::string definition, description;
  } cases[] = {
      {"EPSG:4978", "ECEF - Earth-Centered, Earth-Fixed (EPSG:4978)"},
      {"ECEF", "ECEF - Earth-Centered, Earth-Fixed (EPSG:4978)"},
      {"EPSG:4326", "WGS 84 (EPSG:4326)"},
      {"WGS84", "WGS 84 (EPSG:4326)"},
      {"NAD83", "NAD 83 (EPSG:4269)"},
      {"EPSG:2154", "RGF93 v1 / Lambert-93 (EPSG:2154)"},
      {"EPSG:2154+5773", "RGF93 v1 / Lambert-93 (EPSG:2154)"},
      {"EPSG:5773", "EGM96 height (EPSG:5773)"},
      {"ENU:45.5,-3.25", "Local East-North-Up (ENU); origin: 45.500000N 3.250000W"},
      {"ENU:-0.5,3", "Local East-North-Up (ENU); origin: 0.500000S 3.000000E"},
      {"ENU:12", "Local East-North-Up (ENU); origin: 12.000000N "},
      {"ENU:x", "Local East-North-Up (ENU)"},
      {"BINGMAPS:12", "Bing Maps, level of detail 12"},
      {"BINGMAPS:", "Bing Maps, level of detail "},
      {"BINGMAPS", "BINGMAPS"},
      {"+proj=utm +zone=31 +datum=WGS84", "+proj=utm +zone=31 +datum=WGS84"},
      {"not a system", "not a system"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KVT::builtinSRSDescription(c.definition), c.description) << c.definition;
  EXPECT_EQ(KVT::SRS_DB::instance().displayName("EPSG:1"), "");
  EXPECT_EQ(KVT::srsNameFromDefinition("EPSG:32631"), "WGS 84 / UTM zone 31N");
  EXPECT_EQ(KVT::srsNameFromDefinition("EPSG:4326"), "WGS 84");
}

TEST_F(SrsDbTest, SilencingAndRestoringTheErrorOutput) {
  KVT::SRS_DB& db = KVT::SRS_DB::instance();
  Quiet quiet;
  db.silenceErrorOutput();
  std::cerr << "hidden" << std::endl;
  db.restoreErrorOutput();
  std::cerr << "shown" << std::endl;
  EXPECT_EQ(quiet.finish(), "shown\n");
}

}  // namespace
