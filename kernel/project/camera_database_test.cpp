/*
 * Checks how camera tables are parsed, loaded from files and generated from lensfun data, by
 * looking up sensor widths and focal lengths under a make and a model. The first tests feed text
 * to a database directly or through files with different extensions. The later ones run the
 * build's generator as a separate process through a shared helper, which writes the input tables
 * to a temporary folder and reads the resulting container back. The generator turns crop factors
 * into widths, so the expected numbers depend on the aspect ratio too. Two tests also look into
 * the installed database and need its table to be present.
 */
#include "kernel/project/camera_database.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "testing/capture.h"
#include "testing/container.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::CameraDatabase;

TEST(CameraDatabase, ReadsSensorSizesAndNonZeroFocalLengths) {
  CameraDatabase db;
  // Each row pins one parsing rule: CRLF and LF endings, absent or zero focal lengths, a line
  // without a separator, a width that is not a number, surplus fields, blanks around the key, a
  // unit after the number, a repeated key and a last line without a newline.
  std::istringstream table(
      "ABC X1;23.5;18\r\n"
      "ABC X2;6.17\n"
      "ABC X3;6.17;0\n"
      "no separator\n"
      "ABC X4;big;12;ignored;more\n"
      "  ABC X5 ; 7.5mm\n"
      "ABC X2;6.2\n"
      "Last;1");
  db.readTable(table);
  struct Case {
    const char* make;
    const char* model;
    std::optional<double> sensor, focal;
  };
  // A lookup joins make and model with one blank and compares exactly, case and outer blanks
  // included. So "  ABC" and "X5 " give the key "  ABC X5 " and find 7.5, while "ABC" and "X5"
  // find nothing. The repeated X2 yields the later 6.2, and "big" reads as a width of 0.0 without
  // losing the focal length 12.
  const Case cases[] = {
      {"ABC", "X1", 23.5, 18.0},
      {"ABC", "X2", 6.2, std::nullopt},
      {"ABC", "X3", 6.17, std::nullopt},
      {"ABC", "x1", std::nullopt, std::nullopt},
      {"ABC", "X4", 0.0, 12.0},
      {"  ABC", "X5 ", 7.5, std::nullopt},
      {"ABC", "X5", std::nullopt, std::nullopt},
      {"Last", "", std::nullopt, std::nullopt},
      {"no", "separator", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.make) + "|" + c.model);
    // Comparing optionals tells a missing entry from a stored zero: X4 must return 0.0, not an
    // empty result.
    EXPECT_EQ(db.findSensorSize(c.make, c.model), c.sensor);
    EXPECT_EQ(db.findFocalLength(c.make, c.model), c.focal);
  }
  // "Last;1" has its key "Last" made of make "Last" and an empty model only through the blank.
  EXPECT_FALSE(db.findSensorSize("Last", ""));
  // Reading a table replaces the entries of the one before, so an empty table leaves nothing to
  // find.
  std::istringstream empty("");
  db.readTable(empty);
  EXPECT_FALSE(db.findSensorSize("ABC", "X1"));
}

TEST(CameraDatabase, AVeryLongLineIsOneEntry) {
  CameraDatabase db;
  // The first key is 10 << 20 = 10,485,760 characters long. If the reader split such a line, its
  // remainder could disturb the entry after it, which is why the short second line is the one
  // looked up.
  std::istringstream table(std::string(10 << 20, 'x') + ";4.5\nABC X1;2\n");
  db.readTable(table);
  EXPECT_EQ(db.findSensorSize("ABC", "X1"), 2.0);
}

TEST(CameraDatabase, FileFormsByExtension) {
  TempDir dir;
  const std::string table = "ABC X1;23.5;18\n";
  writeFile(dir / "cams.CSV", table);
  writeFile(dir / "cams.txt", table);
  // Both containers hold the same valid table and differ only in the payload type they declare, so
  // the refusal of xml.bin can come only from that type.
  lvx::testing::writeContainer(dir / "cams.bin", table, "csv");
  lvx::testing::writeContainer(dir / "xml.bin", table, "xml");
  writeFile(dir / "plain.bin", table);
  struct Case {
    const char* name;
    bool read;
  };
  // The extension chooses the form, whatever its case: the same text is accepted as cams.CSV but
  // refused as cams.txt, and plain.bin fails because it is not a container.
  const Case cases[] = {{"cams.CSV", true}, {"cams.bin", true},   {"cams.txt", false},
                        {"xml.bin", false}, {"plain.bin", false}, {"missing.csv", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraDatabase db;
    // Entries loaded beforehand show what a read does to existing data: success replaces them,
    // failure leaves them in place.
    std::istringstream previous("Old X;1\n");
    db.readTable(previous);
    const auto printed = lvx::testing::capture([&] { return db.readFile(dir / c.name); });
    EXPECT_EQ(printed.ok, c.read);
    EXPECT_EQ(db.findFocalLength("ABC", "X1"), c.read ? std::optional<double>(18) : std::nullopt);
    // The old entry must survive exactly when the read fails, hence the negation.
    EXPECT_EQ(db.findSensorSize("Old", "X").has_value(), !c.read);
  }
}

TEST(CameraDatabase, TheInstallationShipsItsTable) {
  // Asserted first, so that a missing installation file is reported as such and not as a failed
  // lookup.
  ASSERT_TRUE(std::filesystem::exists(CameraDatabase::installedFilePath()));
  EXPECT_EQ(CameraDatabase::instance().findSensorSize("EASTMAN KODAK COMPANY",
                                                      "KODAK Z612 ZOOM DIGITAL CAMERA"),
            5.76);
}

// The build's generator of the installation's table, run on the given tables and lensfun folder
// (with a makers table of a few makers unless one is given); the database it wrote is read into
// `db`. What it printed, and its success in `ok`.
std::string generate(const TempDir& dir, const std::string& kept,
                     const std::filesystem::path& lensfun, CameraDatabase& db, bool& ok,
                     std::filesystem::path makers = {}) {
  writeFile(dir / "kept.csv", kept);
  if (makers.empty()) {
    makers = dir / "makers.csv";
    // Columns are lensfun's maker, the maker as photos spell it, and a case rule for the model.
    // "first-upper" turns "Nikon D800" into "NIKON D800" and "upper" changes the whole name. An
    // empty second column drops the maker's bodies, and a maker listed twice gets its bodies under
    // both spellings.
    writeFile(makers,
              "# comment\n"
              "Generic;;\n"
              "Nikon Corporation;NIKON CORPORATION;first-upper\n"
              "Eastman Kodak Company;EASTMAN KODAK COMPANY;upper\n"
              "Samsung;SAMSUNG;\n"
              "Samsung;samsung;\n");
  }
  using lvx::testing::shellQuoted;
  // Paths are quoted one by one because the command passes through a shell. The argument order is
  // kept table, makers table, lensfun folder, output file.
  const std::string printed = lvx::testing::runShellCommand(
      shellQuoted(CAMERA_DATABASE_TOOL) + " " + shellQuoted(dir / "kept.csv") + " " +
          shellQuoted(makers) + " " + shellQuoted(lensfun) + " " +
          shellQuoted(dir / "CameraDB.bin"),
      &ok);
  // The result of this read is not passed on. After a failed run an output file from an earlier
  // run may be what gets loaded, so callers check `ok` before they rely on `db`.
  db.readFile(dir / "CameraDB.bin");
  return printed;
}

// The texts go into the XML unescaped, so arguments must not contain bare markup characters.
// `more` is the exception: it holds complete elements such as the crop factor.
std::string camera(const std::string& maker, const std::string& model, const std::string& more) {
  return "<camera><maker>" + maker + "</maker><model>" + model + "</model>" + more + "</camera>";
}

// The added lens has a maker but is no camera, so the generator meets an element other than a body
// in each file.
std::string lensfunFile(const std::string& cameras) {
  return "<lensdatabase version=\"1\">" + cameras +
         "<lens><maker>Nikon</maker></lens></lensdatabase>";
}

TEST(CameraDatabase, LensfunBodiesGetTheKeysOfTheirPhotos) {
  TempDir dir;
  std::filesystem::create_directories(dir / "lensfun");
  writeFile(
      dir / "lensfun" / "slr.xml",
      lensfunFile(camera("Nikon Corporation", "Nikon D800",
                         "<model lang=\"en\">D800</model><mount>Nikon F AF</mount>"
                         "<cropfactor>1</cropfactor>") +
                  camera("Nikon Corporation", "Nikon D7500", "<cropfactor> 1.534 </cropfactor>") +
                  camera("Eastman Kodak Company", "Kodak CX6330 Zoom Digital Camera",
                         "<cropfactor>6.593</cropfactor>") +
                  camera("Olympus Imaging Corp.", "E-M5",
                         "<mount>Micro 4/3 System</mount><cropfactor>2</cropfactor>") +
                  camera("Fujifilm", "GFX 50R", "<cropfactor>0.8</cropfactor>")));
  // The G7 X states its aspect in the English model name, its 4:3 twin in the model itself and the
  // LX1 in a variant element. The two LX1 bodies share one key, so their order in the file decides
  // which is kept.
  writeFile(
      dir / "lensfun" / "compact.xml",
      lensfunFile(
          camera("Samsung", "SM-G950F", "<cropfactor>6.19</cropfactor>") +
          camera("DJI", "FC6310", "<cropfactor>2.73</cropfactor>") +
          camera("Canon", "Canon PowerShot G7 X",
                 "<model lang=\"en\">PowerShot G7 X (3:2)</model><cropfactor>2.72</cropfactor>") +
          camera("Canon", "Canon PowerShot G7 X 4:3", "<cropfactor>2.94</cropfactor>") +
          camera("Panasonic", "DMC-LX1", "<variant>16:9</variant><cropfactor>4.45</cropfactor>") +
          camera("Panasonic", "DMC-LX1", "<variant>4:3</variant><cropfactor>5.40</cropfactor>") +
          camera("Generic", "Crop-factor 1.0 (Full Frame)", "<cropfactor>1</cropfactor>") +
          // Bodies without a usable crop factor, and one the table cannot hold.
          camera("Acme", "No crop", "") + camera("Acme", "Zero", "<cropfactor>0</cropfactor>") +
          camera("Acme", "Negative", "<cropfactor>-1.5</cropfactor>") +
          camera("Acme", "Word", "<cropfactor>big</cropfactor>") +
          camera("Acme", "Number and word", "<cropfactor>1.5x</cropfactor>") +
          camera("Acme", "Semi;colon", "<cropfactor>1.5</cropfactor>") +
          camera("", "No maker", "<cropfactor>1.5</cropfactor>")));
  // Broken XML would fail the whole run, so success also shows that files with other extensions
  // are left alone.
  writeFile(dir / "lensfun" / "notes.txt", "not a database");
  CameraDatabase db;
  bool ok = false;
  // FC6310 is both kept by hand and in lensfun. Its crop factor 2.73 would give 13.19 at 3:2 or
  // 12.68 at 4:3, so finding 13.2 proves that the kept line won.
  const std::string printed =
      generate(dir, "DJI FC6310;13.2\nABC X1;23.5;18\n", dir / "lensfun", db, ok);
  ASSERT_TRUE(ok) << printed;
  struct Case {
    const char* make;
    const char* model;
    std::optional<double> sensor;
  };
  // The width is the full-frame diagonal, sqrt(36² + 24²) = 43.27 mm, divided by the crop factor
  // and multiplied by the aspect's share of the diagonal, then rounded to two decimals. At 3:2
  // this is 36 / crop: 36 / 1.534 = 23.47. At 4:3 it is 34.61 / crop: 34.61 / 2 = 17.31.
  const Case cases[] = {
      // Makers and models as the photos spell them; 3:2 for full frame and APS-C.
      {"NIKON CORPORATION", "NIKON D800", 36.00},
      {"Nikon Corporation", "Nikon D800", std::nullopt},
      {"NIKON CORPORATION", "NIKON D7500", 23.47},
      {"EASTMAN KODAK COMPANY", "KODAK CX6330 ZOOM DIGITAL CAMERA", 5.25},
      {"SAMSUNG", "SM-G950F", 5.59},
      {"samsung", "SM-G950F", 5.59},
      // 4:3 for the Four Thirds mounts, small sensors and medium format.
      {"Olympus Imaging Corp.", "E-M5", 17.31},
      {"Fujifilm", "GFX 50R", 43.27},
      // The aspect the names state; the first body of a key wins.
      {"Canon", "Canon PowerShot G7 X", 13.24},
      {"Canon", "Canon PowerShot G7 X 4:3", 11.77},
      {"Panasonic", "DMC-LX1", 8.47},
      // Kept by hand: the hand's value and focal length win.
      {"DJI", "FC6310", 13.2},
      {"ABC", "X1", 23.5},
      {"Generic", "Crop-factor 1.0 (Full Frame)", std::nullopt},
      {"Acme", "No crop", std::nullopt},
      {"Acme", "Zero", std::nullopt},
      {"Acme", "Negative", std::nullopt},
      {"Acme", "Word", std::nullopt},
      {"Acme", "Number and word", std::nullopt},
      {"Acme", "Semi", std::nullopt},
      {"", "No maker", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.make) + " " + c.model);
    const auto sensor = db.findSensorSize(c.make, c.model);
    // Must stop the test on a mismatch, because both optionals are dereferenced below.
    ASSERT_EQ(sensor.has_value(), c.sensor.has_value());
    if (sensor) {
      EXPECT_NEAR(*sensor, *c.sensor, 1e-9);
    }
  }
  EXPECT_EQ(db.findFocalLength("ABC", "X1"), 18.0);
  // A search with rfind from position 0 can match only at the start, so this is a prefix test that
  // allows generated lines to follow.
  EXPECT_EQ(lvx::testing::readContainer(dir / "CameraDB.bin", "csv")
                .rfind("DJI FC6310;13.2\nABC X1;23.5;18\n", 0),
            0u)
      << "the hand-kept lines come first, as written";
}

TEST(CameraDatabase, ABrokenLensfunFileKeepsTheOldDatabase) {
  TempDir dir;
  std::filesystem::create_directories(dir / "lensfun");
  // This valid file stays beside the broken one, so a generator that merely skipped bad files
  // would succeed and be caught.
  writeFile(dir / "lensfun" / "a.xml",
            lensfunFile(camera("DJI", "FC6310", "<cropfactor>2.73</cropfactor>")));
  CameraDatabase db;
  bool ok = false;
  generate(dir, "", dir / "lensfun", db, ok);
  ASSERT_TRUE(ok);
  const std::string before = lvx::testing::readContainer(dir / "CameraDB.bin", "csv");
  // The first text is not well-formed XML; the second is, but has the wrong root element.
  for (const char* broken : {"<lensdatabase><camera>", "<other/>"}) {
    SCOPED_TRACE(broken);
    writeFile(dir / "lensfun" / "b.xml", broken);
    const std::string printed = generate(dir, "", dir / "lensfun", db, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(printed.find((dir / "lensfun" / "b.xml").string()), std::string::npos) << printed;
    EXPECT_EQ(lvx::testing::readContainer(dir / "CameraDB.bin", "csv"), before);
  }
  // Clearing the folder removes the valid file too: a folder without any database must be an
  // error, not an empty result.
  std::filesystem::remove_all(dir / "lensfun");
  std::filesystem::create_directories(dir / "lensfun");
  EXPECT_NE(generate(dir, "", dir / "lensfun", db, ok).find("No lensfun database"),
            std::string::npos);
  EXPECT_FALSE(ok);
}

// lensfun's own bodies against the sizes kept by hand: the crop factor and the chosen aspect give
// the sensor within 2 %.
TEST(CameraDatabase, LensfunSizesAgreeWithTheKnownOnes) {
  TempDir dir;
  CameraDatabase db;
  bool ok = false;
  // The kept table is empty, so every size in `db` is derived from lensfun and cannot come from a
  // hand-kept line.
  const std::string printed =
      generate(dir, "", LVX_LENSFUN_DIR, db, ok,
               std::filesystem::path(LVX_TEST_SOURCE_DIR) / "camera_makers.csv");
  ASSERT_TRUE(ok) << printed;
  struct Known {
    const char* make;
    const char* model;
    double sensor;
  };
  CameraDatabase& installed = CameraDatabase::instance();
  const Known known[] = {{"Canon", "Canon EOS 5D Mark II", 36},
                         {"NIKON CORPORATION", "NIKON D800", 35.9},
                         {"SONY", "ILCE-7RM2", 35.9},
                         {"DJI", "FC6310", 13.2}};
  for (const Known& k : known) {
    SCOPED_TRACE(std::string(k.make) + " " + k.model);
    EXPECT_EQ(installed.findSensorSize(k.make, k.model), k.sensor) << "kept by hand";
    const auto derived = db.findSensorSize(k.make, k.model);
    ASSERT_TRUE(derived);
    // Relative deviation with its sign: 36 mm derived against 35.9 mm kept gives 0.0028, printed
    // as about +0.28 %.
    const double off = *derived / k.sensor - 1;
    std::cout << k.make << " " << k.model << ": " << *derived << " mm from lensfun, " << k.sensor
              << " mm kept, " << std::showpos << 100 * off << std::noshowpos << " %" << std::endl;
    EXPECT_LT(std::abs(off), 0.02);
  }
  // Guards the reason for the hand-kept line: once lensfun has this body, the check fails and the
  // line can be reconsidered.
  EXPECT_FALSE(db.findSensorSize("EASTMAN KODAK COMPANY", "KODAK Z612 ZOOM DIGITAL CAMERA"))
      << "kept by hand because lensfun lacks it";
}

}  // namespace
