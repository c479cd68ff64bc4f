#include "kernel/project/camera_database.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::CameraDatabase;

TEST(CameraDatabase, ReadsSensorSizesAndNonZeroFocalLengths) {
  CameraDatabase db;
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
    EXPECT_EQ(db.findSensorSize(c.make, c.model), c.sensor);
    EXPECT_EQ(db.findFocalLength(c.make, c.model), c.focal);
  }
  // "Last;1" has its key "Last" made of make "Last" and an empty model only through the blank.
  EXPECT_FALSE(db.findSensorSize("Last", ""));
  std::istringstream empty("");
  db.readTable(empty);
  EXPECT_FALSE(db.findSensorSize("ABC", "X1"));
}

TEST(CameraDatabase, AVeryLongLineIsOneEntry) {
  CameraDatabase db;
  std::istringstream table(std::string(10 << 20, 'x') + ";4.5\nABC X1;2\n");
  db.readTable(table);
  EXPECT_EQ(db.findSensorSize("ABC", "X1"), 2.0);
}

TEST(CameraDatabase, FileFormsByExtension) {
  TempDir dir;
  const std::string table = "ABC X1;23.5;18\n";
  writeFile(dir / "cams.CSV", table);
  writeFile(dir / "cams.txt", table);
  lvx::testing::writeContainer(dir / "cams.bin", table, "csv");
  lvx::testing::writeContainer(dir / "xml.bin", table, "xml");
  writeFile(dir / "plain.bin", table);
  struct Case {
    const char* name;
    bool read;
  };
  const Case cases[] = {{"cams.CSV", true}, {"cams.bin", true},   {"cams.txt", false},
                        {"xml.bin", false}, {"plain.bin", false}, {"missing.csv", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraDatabase db;
    std::istringstream previous("Old X;1\n");
    db.readTable(previous);
    const auto printed = lvx::testing::capture([&] { return db.readFile(dir / c.name); });
    EXPECT_EQ(printed.ok, c.read);
    EXPECT_EQ(db.findFocalLength("ABC", "X1"), c.read ? std::optional<double>(18) : std::nullopt);
    EXPECT_EQ(db.findSensorSize("Old", "X").has_value(), !c.read);
  }
}

TEST(CameraDatabase, TheInstallationShipsItsTable) {
  ASSERT_TRUE(std::filesystem::exists(CameraDatabase::installedFilePath()));
  EXPECT_EQ(CameraDatabase::instance().findSensorSize("EASTMAN KODAK COMPANY",
                                                      "KODAK Z612 ZOOM DIGITAL CAMERA"),
            5.76);
}

}  // namespace
