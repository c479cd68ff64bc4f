/*
 * Tests of the driver's finalize step, run on small productions built by a fixture that writes
 * under the "Out" folder of its directory. Each test adds tiles by their boxes, calls finalize and
 * looks at the files left on disk: byte for byte against stored samples, through the GDAL
 * command-line tools, or by parsing the text. Others cover the georeferenced case, the refusals
 * and the box centre helper on its own. The GDAL test needs gdalinfo and ogrinfo on the machine
 * that runs it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "geodesy/srs_transformation.h"
#include "kernel/production/drivers/driver_testing.h"
#include "kernel/production/drivers/spaceyes3d_driver.h"
#include "testing/capture.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::ProductionFixture;
using lvx::testing::readFile;
using lvx::testing::runShellCommand;
using lvx::testing::shellQuoted;
using MasterKernel::SpacEyes3D_productionDriver;

// Paths relative to the destination folder. The stored samples lie side by side in one folder, so
// the comparison looks them up by file name alone and two entries must not share one.
const char* const kFiles[] = {"layer.lay", "project.gvw", "project_files/tile_index.txt",
                              "project_files/tile_index.sad", "project_files/base.asc"};

bool finalize(ProductionFixture& f) { return f.production->driver()->finalize(*f.production); }

TEST(SpacEyes3DDriver, SingleTileFilesAreExact) {
  ProductionFixture f("SpacEyes3D");
  f.addTile("Tile_1", {0, 0, 10.7, 100, 50, 30});
  ASSERT_TRUE(finalize(f));
  const fs::path expected = fs::path(LVX_TEST_SOURCE_DIR) / "testdata" / "spaceyes3d";
  for (const char* file : kFiles) {
    const std::string written = readFile(f.dir / "Out" / file);
    // The whole content is compared, so line ends, number formatting and trailing blanks all
    // count: a deliberate change of format needs new samples.
    EXPECT_EQ(written, readFile(expected / fs::path(file).filename())) << file;
  }
}

// The point table and the grid, read by the GIS library's own tools.
TEST(SpacEyes3DDriver, GisToolsReadTheGridAndThePointTable) {
  ProductionFixture f("SpacEyes3D");
  f.addTile("Tile_1", {0, 0, 10.7, 100, 50, 30});
  ASSERT_TRUE(finalize(f));
  const fs::path folder = f.dir / "Out" / "project_files";

  // gdalinfo reports the upper left corner while the file gives the lower left one. For this box
  // the cell is 100, the longer side, and the lower left corner is (0 - 1.5 * 100, 0 - 2.5 * 100)
  // = (-150, -250). Five rows up, the top is -250 + 500 = 250, and the pixel height is negative
  // because rows run southwards.
  bool ok = false;
  const std::string grid = runShellCommand("gdalinfo " + shellQuoted(folder / "base.asc"), &ok);
  ASSERT_TRUE(ok) << grid;
  EXPECT_NE(grid.find("Size is 5, 5"), std::string::npos) << grid;
  double x0 = 0, dx = 0, y0 = 0, dy = 0;
  const auto origin = grid.find("Origin = (");
  const auto pixel = grid.find("Pixel Size = (");
  ASSERT_NE(origin, std::string::npos) << grid;
  ASSERT_NE(pixel, std::string::npos) << grid;
  ASSERT_EQ(std::sscanf(grid.c_str() + origin, "Origin = (%lf,%lf)", &x0, &y0), 2);
  ASSERT_EQ(std::sscanf(grid.c_str() + pixel, "Pixel Size = (%lf,%lf)", &dx, &dy), 2);
  EXPECT_EQ(x0, -150);
  EXPECT_EQ(y0, 250);
  EXPECT_EQ(dx, 100);
  EXPECT_EQ(dy, -100);

  // The open options name the columns that make the geometry; the CSV reader then gives a 3D
  // point. Its Z is the middle of the box's heights, (10.7 + 30) / 2 = 20.35.
  const std::string table = runShellCommand(
      "ogrinfo -ro -al -oo X_POSSIBLE_NAMES=X -oo Y_POSSIBLE_NAMES=Y "
      "-oo Z_POSSIBLE_NAMES=Z CSV:" +
          shellQuoted(folder / "tile_index.txt"),
      &ok);
  ASSERT_TRUE(ok) << table;
  EXPECT_NE(table.find("Feature Count: 1"), std::string::npos) << table;
  EXPECT_NE(table.find("TILE (String) = Tile_1"), std::string::npos) << table;
  EXPECT_NE(table.find("POINT Z (50 25 20.35)"), std::string::npos) << table;
}

// The grid lies under the lowest point, whole units down, and keeps a cell size for a flat
// extent.
TEST(SpacEyes3DDriver, BaseGrid) {
  // Each expected corner is the minimum of all boxes less 1.5 cells in X and 2.5 cells in Y, the
  // cell being the longer side of their union. The second case joins two boxes into X 0 to 20 and
  // Y -5 to 10, so the cell is 20 and the corner (-30, -55). The third has no extent, so the cell
  // falls back to 1. Heights round down, not towards zero: -0.5 gives -1 and 1.5 gives 1.
  const struct {
    std::vector<std::array<double, 6>> boxes;
    const char* corner;  // xllcorner, yllcorner, cellsize lines
    const char* row;
  } cases[] = {
      {{{0, 0, -0.5, 10, 20, 3}},
       "xllcorner -30\r\nyllcorner -50\r\ncellsize 20\r\n",
       "-1 -1 -1 -1 -1 \r\n"},
      {{{0, 0, 2, 10, 10, 3}, {10, -5, 1.5, 20, 10, 4}},
       "xllcorner -30\r\nyllcorner -55\r\ncellsize 20\r\n",
       "1 1 1 1 1 \r\n"},
      {{{5, 7, 3, 5, 7, 3}}, "xllcorner 3.5\r\nyllcorner 4.5\r\ncellsize 1\r\n", "3 3 3 3 3 \r\n"},
  };
  for (const auto& c : cases) {
    ProductionFixture f("SpacEyes3D");
    int n = 0;
    for (const auto& box : c.boxes) f.addTile("Tile_" + std::to_string(++n), box);
    ASSERT_TRUE(finalize(f));
    const std::string grid = readFile(f.dir / "Out" / "project_files" / "base.asc");
    EXPECT_NE(grid.find(c.corner), std::string::npos) << grid;
    std::string rows;
    for (int k = 0; k < 5; ++k) rows += c.row;
    // Comparing the tail of the file also proves that nothing follows the five rows.
    EXPECT_EQ(grid.substr(grid.size() - rows.size()), rows) << grid;
  }
}

// ECEF of a point of the local East-North-Up frame at (latitude, longitude, height 0), on WGS84.
std::array<double, 3> enuToEcef(double latitude, double longitude, const std::array<double, 3>& p) {
  const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  const double phi = latitude * M_PI / 180, lambda = longitude * M_PI / 180;
  // Radius of curvature in the prime vertical. The frame's origin at height 0 follows from it,
  // with the factor 1 - e2 on Z for the flattening.
  const double n = a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
  const double o[3] = {n * std::cos(phi) * std::cos(lambda), n * std::cos(phi) * std::sin(lambda),
                       n * (1 - e2) * std::sin(phi)};
  const double east[3] = {-std::sin(lambda), std::cos(lambda), 0};
  const double north[3] = {-std::sin(phi) * std::cos(lambda), -std::sin(phi) * std::sin(lambda),
                           std::cos(phi)};
  const double up[3] = {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda),
                        std::sin(phi)};
  std::array<double, 3> r{};
  // The origin plus the local point's components along the east, north and up unit vectors.
  for (int k = 0; k < 3; ++k) r[k] = o[k] + p[0] * east[k] + p[1] * north[k] + p[2] * up[k];
  return r;
}

TEST(SpacEyes3DDriver, GeoreferencedCentresAreTransformed) {
  ProductionFixture f("SpacEyes3D", true);
  f.addTile("Tile_1", {-100, -50, 0, 100, 150, 40});
  // A geocentric system makes all three coordinates depend on the rotation of the local frame, so
  // swapped axes or a lost height would show.
  f.setOption("SRS", "EPSG:4978");
  ASSERT_TRUE(finalize(f));
  EXPECT_NE(readFile(f.dir / "Out" / "layer.lay").find("   Insertion mode : 1\r\n"),
            std::string::npos);
  EXPECT_NE(readFile(f.dir / "Out" / "project.gvw").find("   Insertion mode : 1\r\n"),
            std::string::npos);
  const std::string table = readFile(f.dir / "Out" / "project_files" / "tile_index.txt");
  double x = 0, y = 0, z = 0;
  // White space in a scanf format matches any run of white space, so this parse does not check the
  // CR LF ends.
  ASSERT_EQ(std::sscanf(table.c_str(), "TILE,X,Y,Z\r\nTile_1,%lf,%lf,%lf\r\n", &x, &y, &z), 3)
      << table;
  // The box's middle is ((-100 + 100) / 2, (-50 + 150) / 2, (0 + 40) / 2) = (0, 50, 20). The
  // expected position comes from the formulas above and not from the production's own
  // transformation, so the two check each other to a centimetre.
  const std::array<double, 3> expected = enuToEcef(45.5, 6.25, {0, 50, 20});
  EXPECT_NEAR(x, expected[0], 0.01);
  EXPECT_NEAR(y, expected[1], 0.01);
  EXPECT_NEAR(z, expected[2], 0.01);
}

TEST(SpacEyes3DDriver, RefusalsWriteNothing) {
  {
    ProductionFixture f("SpacEyes3D");  // no tile
    const auto printed = lvx::testing::capture([&] { return finalize(f); });
    EXPECT_FALSE(printed.ok);
    EXPECT_NE(printed.err.find("Error: "), std::string::npos);
    EXPECT_FALSE(fs::exists(f.dir / "Out" / "layer.lay"));
  }
  {
    ProductionFixture f("SpacEyes3D", true);
    f.addTile("Tile_1", {0, 0, 0, 1, 1, 1});
    // A code that names no known system, to make the driver refuse it before the point table is
    // written.
    f.setOption("SRS", "EPSG:999999");
    const auto printed = lvx::testing::capture([&] { return finalize(f); });
    EXPECT_FALSE(printed.ok);
    EXPECT_FALSE(printed.err.empty());
    EXPECT_FALSE(fs::exists(f.dir / "Out" / "project_files" / "tile_index.txt"));
  }
  {
    ProductionFixture f("SpacEyes3D");
    f.addTile("Tile_1", {0, 0, 0, 1, 1, 1});
    // A plain file where the destination folder should be keeps the folder from being made; its
    // content must survive the refusal.
    lvx::testing::writeFile(f.dir / "Out", "a file");
    const auto printed = lvx::testing::capture([&] { return finalize(f); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(readFile(f.dir / "Out"), "a file");
  }
}

TEST(SpacEyes3DDriver, TileCenterMapsTheMiddleOfTheBox) {
  const KVT::SRSTransformation identity;
  const KVT::Vec3 c =
      SpacEyes3D_productionDriver::tileCenter(identity, {0, 0, 10.7}, {100, 50, 30});
  // 50 and 25 are exact in binary, while 20.35 is not, hence the comparison within a few units in
  // the last place.
  EXPECT_EQ(c[0], 50);
  EXPECT_EQ(c[1], 25);
  EXPECT_DOUBLE_EQ(c[2], 20.35);
}

}  // namespace
