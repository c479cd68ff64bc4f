/*
 * Checks the point cloud export end to end, on a small tile whose right answer can be computed by
 * hand. The fixture writes meshes, a texture map and a view into a temporary directory. Tests then
 * call the exporter on those files and compare the LAS file with the plane, the colours and the
 * region it should follow. Point positions and colours are read back through a Node.js reader, so
 * those tests are skipped without it. The projection keys and the refusals are checked directly on
 * the bytes and the error stream.
 */
#include "reconstruction/job/point_cloud_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "data/jpeg_file.h"
#include "data/mesh.h"
#include "data/views.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/formats/las_testing.h"
#include "reconstruction/core/polyhedron_file.h"
#include "reconstruction/texture/textured_polyhedron_file.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::reconstruction::exportPointCloud;
using lvx::reconstruction::PointCloudExportSettings;
using lvx::reconstruction::PointSamplingOptions;

// The tile: the square (0 0)-(10 10) on the plane z = 5 + 0.1 x + 0.2 y, as two triangles. The
// lower one (y < x) is textured with a map red on its left half and blue on its right, green in
// its bottom quarter (texture coordinates count v up from the bottom row); the upper one has no
// texture.
double planeZ(double x, double y) { return 5 + 0.1 * x + 0.2 * y; }

// Each test gets fresh files, since the fixture is built anew for it. The constructor uses EXPECT
// because fatal assertions cannot be used in a constructor, so a failed setup step is reported but
// the test body still runs.
class PointCloudExportTest : public ::testing::Test {
 protected:
  PointCloudExportTest() {
    KVT::ExportMeshPolyhedron mesh;
    const auto corner = [](double x, double y) { return KVT::Point3(x, y, planeZ(x, y)); };
    // The two triangles are made separately, so they share corner positions but no edge.
    const auto lower = mesh.make_triangle(corner(0, 0), corner(10, 0), corner(10, 10));
    const auto upper = mesh.make_triangle(corner(0, 0), corner(10, 10), corner(0, 10));
    KVT::TextureTable table;
    table.textureMaps = {{64, 64}};
    // With these coordinates u = x / 10 and v = y / 10 over the lower triangle, which the colour
    // checks rely on.
    table.uvs = {{0, 0}, {1, 0}, {1, 1}};
    // make_triangle's halfedge points to the third corner; the record lists the corners from
    // the facet's halfedge on.
    const auto firstOf = [](auto halfedge) { return halfedge->facet()->halfedge(); };
    KVT::FacetTexture textured;
    textured.facet = lower->facet();
    textured.texture = 0;
    // Finds the texture coordinate from the corner's position, so it holds whichever halfedge the
    // facet starts at: (0, 0) takes 0, (10, 0) takes 1 and (10, 10) takes 2. The exact comparison
    // with zero works because the corners are given as literal zeros.
    const auto cornerUV = [&](const KVT::Point3& p) -> std::uint32_t {
      return p.x() == 0 ? 0 : p.y() == 0 ? 1 : 2;
    };
    auto h = firstOf(lower);
    for (int k = 0; k < 3; ++k, h = h->next()) textured.uvs[k] = cornerUV(h->vertex()->point());
    table.facetTextures = {textured};
    // The upper triangle has a record but no texture assigned, which the exporter must treat as an
    // untextured face.
    KVT::FacetTexture bare;
    bare.facet = upper->facet();
    table.facetTextures.push_back(bare);
    EXPECT_TRUE(lvx::testing::capture([&] {
                  return KVT::saveTexturedPolyhedron(mesh, table, textured_, false);
                }).ok);
    std::vector<std::uint8_t> pixels(64 * 64 * 3);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        std::uint8_t* p = &pixels[(y * 64 + x) * 3];
        p[0] = x < 32 ? 255 : 0;
        // Image rows count down from the top, so rows 48 to 63 are the bottom quarter, where v is
        // below 0.25 and y on the tile is below 2.5.
        p[1] = y >= 48 ? 255 : 0;
        p[2] = x < 32 ? 0 : 255;
      }
    EXPECT_TRUE(KVT::writeJpeg(KVT::textureFileName(textured_, 0), pixels.data(), 64, 64, 95));
    EXPECT_TRUE(
        lvx::testing::capture([&] { return KVT::savePolyhedron(mesh, plain_, true, false); }).ok);

    // One view looking down from 100 above the plane's middle, 400 pixels of focal length: a
    // pixel is about 0.25 wide on the tile.
    KVT::View view;
    view.id = 0;
    view.imageName = "0.jpg";
    view.imageRectangle = KVT::Box2i(0, 0, 3999, 3999);
    const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(400, 0, 2000, 0, 400, 2000, 0, 0, 1);
    // Turns the camera to face down: the y and z axes are flipped, so depth grows as z falls.
    const KVT::Matrix_3 r = KVT::Matrix_3::fromRows(1, 0, 0, 0, -1, 0, 0, 0, -1);
    const KVT::Vec3 centre = {5, 5, 106.5};
    const KVT::Matrix_3 kr = k * r;
    // Subtracting K R C makes the projection K R (p - C). The plane's middle has z = 6.5, so its
    // depth is 106.5 - 6.5 = 100 and its pixel size 100 / 400 = 0.25.
    const KVT::Vec3 t = kr * centre;
    view.setProjection(KVT::Affine_3(kr, {-t[0], -t[1], -t[2]}));
    KVT::Views views;
    views.insert(view);
    EXPECT_TRUE(lvx::testing::capture([&] { return views.save(views_); }).ok);

    settings_.tightRegion.kind = KVT::Region::Box3D;
    // Only y cuts the tile, at 5. The plane's heights run from 5 to 8, well inside 0 to 20.
    settings_.tightRegion.cuboid = KVT::makeBox3(0, 0, 0, 10, 5, 20);
  }

  // Exports and reads the file back with the other reader.
  std::optional<nlohmann::json> run(bool textured, const PointSamplingOptions& sampling) {
    // Dereferences node_ below, so a test must skip when it is empty before calling this.
    const lvx::testing::Printed printed = lvx::testing::capture([&] {
      return exportPointCloud(textured ? textured_ : plain_, textured, views_, output_, sampling,
                              settings_) == 0;
    });
    EXPECT_TRUE(printed.ok) << printed.err;
    if (!printed.ok) return std::nullopt;
    return lvx::testing::readLas(*node_, output_);
  }

  std::optional<fs::path> node_ = lvx::testing::lasReaderNode();
  lvx::testing::TempDir dir_;
  // The paths are built from dir_, which must stay declared before them because members are
  // initialised in declaration order.
  fs::path textured_ = dir_ / "textured_geometry.kvt";
  fs::path plain_ = dir_ / "geometry.kvt";
  fs::path views_ = dir_ / "views.bin";
  fs::path output_ = dir_ / "Tile_1.las";
  PointCloudExportSettings settings_;
};

// The density that a spacing of 0.5 gives over the region's part of the tile (half of it).
constexpr double kPerUnitArea = 841.0 / 50;

TEST_F(PointCloudExportTest, PointsOnTheMeshInsideTheRegionWithTheirColours) {
  if (!node_) GTEST_SKIP() << "Node.js or the LAS reader is missing: run make deps";
  struct Case {
    std::string name;
    bool textured;
    PointSamplingOptions sampling;
    double area;  // of the region's part that gets points
  };
  // Below y = 5 the lower triangle covers 37.5 of the region's 50 and the upper one 12.5. Two
  // pixels of about 0.25 make a spacing near 0.5, so the pixel case expects the same density as
  // the cases in units.
  const Case cases[] = {
      {"units, untextured faces coloured",
       true,
       {std::array<std::uint8_t, 3>{200, 100, 50}, 0.5, false},
       50},
      {"units, untextured faces left out", true, {std::nullopt, 0.5, false}, 37.5},
      {"pixels through the view", true, {std::array<std::uint8_t, 3>{200, 100, 50}, 2, true}, 50},
      {"plain mesh, no colour", false, {std::nullopt, 0.5, false}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = run(c.textured, c.sampling);
    ASSERT_TRUE(read);
    const bool colour = c.textured || c.sampling.untexturedColour;
    EXPECT_EQ((*read)["version"], "1.2");
    // LAS point format 2 carries RGB and format 0 does not.
    EXPECT_EQ((*read)["format"], colour ? 2 : 0);
    const auto& points = (*read)["points"];
    EXPECT_EQ((*read)["count"], points.size());
    // Each triangle's longest edge is the diagonal, sqrt(100 + 100 + 9) = 14.46 long. A spacing of
    // 0.5 gives 28.9, rounded up to 29 subdivisions, hence 841 points per triangle of plan area
    // 50. The 5% margin absorbs the region's border cutting through the pattern.
    EXPECT_NEAR(double(points.size()), c.area * kPerUnitArea, 0.05 * c.area * kPerUnitArea);
    for (const auto& p : points) {
      const double x = p[0], y = p[1], z = p[2];
      ASSERT_TRUE(x >= 0 && x <= 10 && y >= 0 && y <= 5) << p;
      ASSERT_NEAR(z, planeZ(x, y), 1e-3) << p;
      if (!colour) continue;
      const std::array<int, 3> rgb = {p[3], p[4], p[5]};
      // Points here belong to the upper triangle. When untextured faces are left out none should
      // exist, and a stray one would fail for lacking this colour.
      if (y > x) {
        EXPECT_EQ(rgb, (std::array<int, 3>{200, 100, 50})) << p;
        continue;
      }
      // The lower triangle's texel: u = x / 10, v = y / 10 (away from the map's colour edges,
      // which the JPEG blurs).
      if (std::abs(x - 5) > 1.5 && std::abs(y - 2.5) > 1.5) {
        EXPECT_NEAR(rgb[0], x < 5 ? 255 : 0, 12) << p;
        EXPECT_NEAR(rgb[1], y < 2.5 ? 255 : 0, 12) << p;
        EXPECT_NEAR(rgb[2], x < 5 ? 0 : 255, 12) << p;
      }
    }
  }
}

// With a local frame and a target system the points are in the target system.
TEST_F(PointCloudExportTest, PointsInTheTargetSystem) {
  if (!node_) GTEST_SKIP() << "Node.js or the LAS reader is missing: run make deps";
  settings_.localOrigin = "45.5 6.25";
  settings_.targetSRS = "EPSG:32632";
  const auto read = run(true, {std::array<std::uint8_t, 3>{1, 2, 3}, 0.5, false});
  ASSERT_TRUE(read);
  KVT::SRS local, target("EPSG:32632");
  ASSERT_TRUE(local.setLocalENU(45.5, 6.25));
  KVT::SRSTransformation back;
  ASSERT_TRUE(back.set(target, local));
  const auto& points = (*read)["points"];
  EXPECT_NEAR(double(points.size()), 50 * kPerUnitArea, 0.05 * 50 * kPerUnitArea);
  for (const auto& p : points) {
    // The zone's eastings near longitude 6.25 are about 285000, while local coordinates stay
    // within 10.
    ASSERT_GT(double(p[0]), 100000) << "metres of the zone, not of the local frame";
    // The region is applied in the local frame, so points are brought back there before testing
    // the plane and the limit on y.
    const auto q = back.transform({p[0], p[1], p[2]});
    ASSERT_TRUE(q);
    ASSERT_NEAR((*q)[2], planeZ((*q)[0], (*q)[1]), 2e-3) << p;
    ASSERT_TRUE((*q)[1] <= 5 + 1e-3) << p;
  }
}

// The keys of the file's projection record, read from its bytes: key to value.
std::map<int, int> geoKeys(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto u16 = [&bytes](std::size_t at) {
    return int(std::uint8_t(bytes.at(at))) | int(std::uint8_t(bytes.at(at + 1))) << 8;
  };
  // Widened to unsigned before the shift, as a high half of 0x8000 or more would overflow an int.
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16;
  };
  std::map<int, int> keys;
  std::size_t at = u16(94);  // header size
  for (std::uint32_t record = 0; record < u32(100); ++record) {
    // The record's user name is a 16-byte field padded with zeros, and c_str() cuts the padding
    // off.
    const std::string user = bytes.substr(at + 2, 16).c_str();
    const int id = u16(at + 18), length = u16(at + 20);
    // A record header takes 54 bytes. In the key directory the number of keys is at byte 6, and
    // 8-byte entries follow from byte 8, each with its key first and its value in the last two
    // bytes.
    const std::size_t data = at + 54;
    if (user == "LASF_Projection" && id == 34735)
      for (int k = 0; k < u16(data + 6); ++k)
        keys[u16(data + 8 + 8 * k)] = u16(data + 8 + 8 * k + 6);
    at = data + std::size_t(length);
  }
  EXPECT_EQ(at, u32(96)) << "the points start after the records";
  return keys;
}

// Readers learn the system from the EPSG codes of the projection record; a system without codes
// gets no record.
TEST_F(PointCloudExportTest, TheFileNamesItsSystem) {
  struct Case {
    std::string target;
    std::map<int, int> keys;
  };
  const Case cases[] = {
      {"EPSG:32632", {{1024, 1}, {1025, 1}, {3072, 32632}}},
      {"EPSG:4326", {{1024, 2}, {1025, 1}, {2048, 4326}}},
      {"ENU:45.6,6.3", {}},
  };
  // Without a local origin the exporter ignores the target system and writes no keys, so the ENU
  // case would prove nothing.
  settings_.localOrigin = "45.5 6.25";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    settings_.targetSRS = c.target;
    const lvx::testing::Printed printed = lvx::testing::capture([&] {
      return exportPointCloud(textured_, true, views_, output_, {std::nullopt, 0.5, false},
                              settings_) == 0;
    });
    ASSERT_TRUE(printed.ok) << printed.err;
    // Compares whole maps, so an unexpected extra key, such as a vertical one, fails too.
    EXPECT_EQ(geoKeys(output_), c.keys);
  }
}

TEST_F(PointCloudExportTest, RefusalsLeaveTheOldFile) {
  lvx::testing::writeFile(output_, "previous");
  struct Case {
    std::string name;
    fs::path mesh;
    PointSamplingOptions sampling;
    std::string error;
  };
  const Case cases[] = {
      {"no distance",
       textured_,
       {std::nullopt, 0, false},
       "Error: The point sampling distance must be a positive number"},
      {"distance not a number",
       textured_,
       {std::nullopt, std::nan(""), true},
       "Error: The point sampling distance must be a positive number"},
      {"no mesh",
       dir_ / "missing.kvt",
       {std::nullopt, 1, false},
       "Error: Failed to read the mesh of the point cloud"},
      {"no views",
       textured_,
       {std::nullopt, 1, true},
       "Error: Failed to read the views of the point cloud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must remain the last case, since the views are gone afterwards. The name is matched as text,
    // so renaming the case means changing it here as well.
    if (c.name == "no views") fs::remove(views_);
    const lvx::testing::Printed printed = lvx::testing::capture([&] {
      return exportPointCloud(c.mesh, true, views_, output_, c.sampling, settings_) == 0;
    });
    EXPECT_FALSE(printed.ok);
    EXPECT_NE(printed.err.find(c.error), std::string::npos) << printed.err;
    EXPECT_EQ(lvx::testing::readFile(output_), "previous");
    // The exporter creates its writer only at the first point to write, after these checks, so no
    // partial file may appear.
    EXPECT_FALSE(fs::exists(output_.string() + ".part"));
  }
}

}  // namespace
