/*
 * Runs the mesh export on a small flat grid and checks the parameter overrides, the refusals and
 * the files written by two drivers. A Tile bundles the mesh, texture table, images and options
 * that one run needs, and its exportMesh passes no views, so successful exports here are
 * single-level ones. Because the export crops the mesh in place, the tests compare the facets left
 * in memory with those read back from the file. Printed text is captured, since the messages are
 * part of what is checked.
 */
#include "reconstruction/export/export_mesh_tool.h"

#include <CGAL/IO/OBJ.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "jobs/recons_params.h"
#include "reconstruction/core/mesh_testing.h"
#include "testing/capture.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

using Images = std::vector<KVT::Image<KVT::RGB<unsigned char>>>;

// A 10 x 10 grid of unit squares on z = 0 (200 facets).
struct Tile {
  KVT::ExportMeshPolyhedron mesh;
  KVT::TextureTable table;
  Images images;
  ExportMesh::Options tool;

  Tile(const std::filesystem::path& output, const std::string& driver) {
    // Eleven points a side give ten squares a side, and two facets per square make 200.
    testing::buildMesh(mesh, testing::gridMesh(
                                 11, [](double, double) { return 0.0; }, 1));
    tool.outputPath = output;
    tool.driverName = driver;
  }
  // The braces fill Inputs by position: the leading nullptr is the views, and the dense cloud
  // keeps its null default.
  bool exportMesh() { return ExportMesh::run({nullptr, &mesh, &table, &images}, tool); }
};

KVT::Region box(double x0, double y0, double x1, double y1) {
  KVT::Region region;
  region.kind = KVT::Region::Box3D;
  // The z range from -1 to 1 encloses the grid's plane z = 0, so only x and y decide which facets
  // are kept.
  region.cuboid = KVT::makeBox3(x0, y0, -1, x1, y1, 1);
  region.rectangle = KVT::makeBox2(x0, y0, x1, y1);
  return region;
}

// Facets as the reference OBJ reader reads them; 0 for a file without faces, which it refuses.
std::size_t objFacets(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  bool anyFace = false;
  while (std::getline(in, line)) anyFace = anyFace || line.rfind("f ", 0) == 0;
  // A file that cannot be opened sets failbit but not badbit, hence the separate test for
  // existence. The value -1 turns into the largest size_t, which no expected count here equals, so
  // a missing file is not taken for one with 0 faces.
  if (in.bad() || !std::filesystem::exists(path)) return std::size_t(-1);
  if (!anyFace) return 0;
  std::vector<KVT::Point3> points;
  std::vector<std::vector<std::size_t>> faces;
  if (!CGAL::IO::read_OBJ(path.string(), points, faces)) return std::size_t(-1);
  return faces.size();
}

TEST(ExportMeshParams, StepGroupFirstThenSharedGroup) {
  lvx::jobs::ReconsParams params;
  params.exportMesh.emplace();
  params.sharedRecons.emplace();
  params.exportMesh->setBool("normals", true);
  params.exportMesh->setString("compression", std::string("none"));
  params.exportMesh->setDouble("tolerance", 0.25);
  params.sharedRecons->setDouble("tolerance", 4);  // the step's own wins
  params.sharedRecons->setInt("tex_size", 2048);   // shared in the step's group
  params.sharedRecons->setBool("double", true);
  ExportMesh::Options tool;
  const testing::Printed printed = testing::capture([&] { tool.applyExportMeshParams(params); });
  // The lines follow the order of the tests in applyExportMeshParams, not the order in which the
  // values were set above or the group they came from.
  EXPECT_EQ(printed.out,
            "ExportMesh normals overridden.\nExportMesh MeshCompression overridden.\n"
            "ExportMesh tex_size overridden.\nExportMesh tolerance overridden.\n"
            "ExportMesh DoublePrecision overridden.\n");
  EXPECT_EQ(tool.driverOptions.get<std::string>("VertexNormal"), "true");
  EXPECT_EQ(tool.driverOptions.get<std::string>("MeshCompression"), "none");
  EXPECT_EQ(tool.driverOptions.get<std::string>("DoublePrecision"), "true");
  EXPECT_EQ(tool.texSize, 2048);
  EXPECT_EQ(tool.tolerance, 0.25);
  EXPECT_EQ(tool.texSmooth, 0.1);  // not set anywhere

  // A value replaces the option; no group, nothing printed.
  tool.driverOptions.put("VertexNormal", "false");
  params.exportMesh->setBool("normals", true);
  testing::capture([&] { tool.applyExportMeshParams(params); });
  // A count of 1 shows that the earlier "false" was replaced and not joined by a second child of
  // the same key.
  EXPECT_EQ(tool.driverOptions.count("VertexNormal"), 1u);
  EXPECT_EQ(tool.driverOptions.get<std::string>("VertexNormal"), "true");
  const testing::Printed none = testing::capture([&] { tool.applyExportMeshParams({}); });
  EXPECT_EQ(none.out, "");
}

TEST(ExportMesh, RefusesBadSettingsBeforeWritingAnything) {
  // An empty option name means that no driver option is set, and empty enu, srs or origin texts
  // leave that part of the output frame out. Each row has a single bad setting, so its message can
  // only come from that one.
  const struct {
    const char* what;
    std::string driver, option, value, enu, srs, origin;
    std::string message;
  } cases[] = {
      {"driver", "FOO", "", "", "", "", "", "Error: FOO is not a supported output mesh format\n"},
      {"point cloud driver", "LAS", "", "", "", "", "",
       "Error: LAS is not a supported output mesh format\n"},
      {"LOD type", "OBJ", "LODType", "quadtree", "", "", "",
       "Error: quadtree is not a supported LOD tree type\n"},
      {"compression", "OBJ", "MeshCompression", "zip", "", "", "",
       "Error: zip is not a supported compression method\n"},
      {"ENU origin", "OBJ", "", "", "48.8", "EPSG:4326", "",
       "Error: failed to define SRS transformation from ENU \"48.8\" to \"EPSG:4326\"\n"},
      {"target", "OBJ", "", "", "48.8 2.3", "NOT A SYSTEM", "",
       "Error: failed to define SRS transformation from ENU \"48.8 2.3\" to \"NOT A SYSTEM\"\n"},
      {"origin", "OBJ", "", "", "", "", "1 2", "Error: failed to define SRS origin from \"1 2\"\n"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row, so that finding it empty after the run shows that this row
    // wrote nothing.
    const testing::TempDir dir;
    Tile tile(dir.path() / "tile.obj", c.driver);
    if (!c.option.empty()) tile.tool.driverOptions.put(c.option, c.value);
    tile.tool.enuOrigin = c.enu;
    tile.tool.targetSRS = c.srs;
    tile.tool.srsOrigin = c.origin;
    const testing::Printed printed = testing::capture([&] { return tile.exportMesh(); });
    EXPECT_FALSE(printed.ok) << c.what;
    // the SRS layer may add its own line before ours
    EXPECT_NE(printed.err.find(c.message), std::string::npos) << c.what << ": " << printed.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.what;
    // The options' own check refuses them with the same line.
    std::optional<KVT::OptionRefusal> refusal;
    // Captured only to keep the spatial reference layer's own lines off the console; the refusal
    // leaves through the reference.
    testing::capture([&] { refusal = tile.tool.check(); });
    ASSERT_TRUE(refusal) << c.what;
    // The refusal's line carries no line break, whereas the text printed by run() ends with one.
    EXPECT_EQ(refusal->line + "\n", c.message) << c.what;
  }
  // An empty mesh: false without a word.
  const testing::TempDir dir;
  Tile tile(dir.path() / "tile.obj", "OBJ");
  // Leaves no halfedges, which run() tests first; the driver name is valid, so nothing else can be
  // the cause of the failure.
  tile.mesh.clear();
  const testing::Printed printed = testing::capture([&] { return tile.exportMesh(); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "");
  // A level-of-detail export without views.
  tile.tool.driverOptions.put("LODType", "Quadtree");
  // The mesh was cleared above and has to be filled again, or the run would stop at the empty mesh
  // before it got to the missing views. Three points a side give 8 facets.
  testing::buildMesh(tile.mesh, testing::gridMesh(
                                    3, [](double, double) { return 0.0; }, 1));
  EXPECT_FALSE(testing::capture([&] { return tile.exportMesh(); }).ok);
}

TEST(ExportMesh, SingleLevelCropsToABoxRoiAndWritesThroughTheDriver) {
  const struct {
    const char* what;
    std::optional<KVT::Region> roi;
    std::size_t facets;
    bool cropped;
  } cases[] = {
      {"no roi: Full", std::nullopt, 200, false},
      // facets touching [2, 4] x [3, 5]: squares 1..4 by 2..5, two facets each, less the
      // corners that only touch diagonally
      {"box", box(2, 3, 4, 5), 0, true},
      {"box away from the mesh", box(50, 50, 60, 60), 0, true},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    Tile tile(dir.path() / "tile.obj", "OBJ");
    tile.tool.roi = c.roi;
    std::size_t expected = c.facets;
    // Counted before the export, which removes facets from this same mesh. A facet counts as soon
    // as its triangle meets the box, so those crossing the border are kept whole. The 0 in the
    // "box" row is replaced by this count.
    if (c.roi) {
      expected = 0;
      for (auto f = tile.mesh.facets_begin(); f != tile.mesh.facets_end(); ++f)
        expected += c.roi->intersects(KVT::facetTriangle(f));
    }
    const testing::Printed printed = testing::capture([&] { return tile.exportMesh(); });
    ASSERT_TRUE(printed.ok) << c.what << printed.err;
    EXPECT_EQ(printed.out.find("The mesh was cropped to the user-defined bounding box\n") !=
                  std::string::npos,
              c.cropped)
        << c.what;
    EXPECT_EQ(tile.mesh.size_of_facets(), expected) << c.what;
    // For the box away from the mesh the export still succeeds and leaves a file without faces:
    // objFacets gives 0 there, where a missing file would give -1.
    EXPECT_EQ(objFacets(dir.path() / "tile.obj"), expected) << c.what;
  }
}

TEST(ExportMesh, SingleLevelKeepsTheTexturesOfTheCroppedFacets) {
  const testing::TempDir dir;
  Tile tile(dir.path() / "tile.obj", "OBJ");
  tile.images.emplace_back(8, 8);
  tile.table.textureMaps.push_back({8, 8});
  // one coordinate per facet corner, so that the crop leaves unused ones behind
  for (auto f = tile.mesh.facets_begin(); f != tile.mesh.facets_end(); ++f) {
    // Each facet gets three coordinates of its own: facet 0 uses 0 to 2, facet 1 uses 3 to 5, and
    // the 200 facets make 600 in all.
    const std::uint32_t first = std::uint32_t(tile.table.uvs.size());
    for (int k = 0; k < 3; ++k) tile.table.uvs.push_back({0.1f * k, 0.5f});
    tile.table.facetTextures.push_back({f, 0, {first, first + 1, first + 2}});
  }
  // The limit x = 2.5 runs through the third column of squares, which is kept whole: 3 columns of
  // 10 squares leave 60 facets and so 180 coordinates.
  tile.tool.roi = box(0, 0, 2.5, 10);
  const testing::Printed printed = testing::capture([&] { return tile.exportMesh(); });
  ASSERT_TRUE(printed.ok) << printed.err;
  // One entry per remaining facet shows the pruning, and three coordinates per facet on the next
  // line the compaction.
  EXPECT_EQ(tile.table.facetTextures.size(), tile.mesh.size_of_facets());
  EXPECT_EQ(tile.table.uvs.size(), 3 * tile.mesh.size_of_facets());
  EXPECT_EQ(objFacets(dir.path() / "tile.obj"), tile.mesh.size_of_facets());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "tile.mtl"));
  // Without a crop the equalities above would hold as well, with 200 facets, so this makes sure
  // that facets were really removed.
  EXPECT_LT(tile.mesh.size_of_facets(), 200u);
}

TEST(ExportMesh, SingleLevelThroughTheSceneGraphDriver) {
  const testing::TempDir dir;
  Tile tile(dir.path() / "tile.osgb", "OSGB");
  tile.tool.roi = box(0, 0, 5, 10);
  const testing::Printed printed = testing::capture([&] { return tile.exportMesh(); });
  ASSERT_TRUE(printed.ok) << printed.err;
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "tile.osgb"));
  const std::filesystem::path converted = dir.path() / "converted.obj";
  bool converts = false;
  // Needs the OpenSceneGraph tool osgconv on the path. It turns the binary scene into an OBJ file,
  // so that the facets can be counted by the same reader as in the other tests.
  const std::string said =
      testing::runShellCommand("osgconv " + testing::shellQuoted(dir.path() / "tile.osgb") + " " +
                                   testing::shellQuoted(converted),
                               &converts);
  ASSERT_TRUE(converts) << said;
  // The mesh was cropped in place, so its size is the number of facets that the converted file has
  // to show.
  EXPECT_EQ(objFacets(converted), tile.mesh.size_of_facets());
  EXPECT_LT(tile.mesh.size_of_facets(), 200u);
}

}  // namespace
}  // namespace lvx::reconstruction
