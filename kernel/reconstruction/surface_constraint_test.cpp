/*
 * Checks constraint lists on disk, KML polygons brought into a target coordinate system, and what
 * importing or deleting a constraint does to the files of a reconstruction. Each test works in its
 * own temporary folder, so none depends on the files of another. The import test is one sequence
 * on a single project: two meshes are imported, their effect on the two tiles is checked, and the
 * deletion then works on the constraints those imports left, so its steps cannot be reordered.
 */
#include "kernel/reconstruction/surface_constraint.h"

#include <gtest/gtest.h>

#include "geodesy/srs.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using MasterKernel::ReconstructionConstraints;
using MasterKernel::SurfaceConstraint;

// The fifth vertex, (99, 99, 99), belongs to no face. A box taken over all vertices would reach
// into the second tile of the import test, so that test also shows that only vertices used by
// faces count.
std::unique_ptr<KVT::Mesh> square(double x0, double x1, bool quad = false) {
  auto mesh = std::make_unique<KVT::Mesh>();
  mesh->positions = {{x0, 0, 5}, {x1, 0, 5}, {x1, 10, 5}, {x0, 10, 5}, {99, 99, 99}};
  if (quad)
    mesh->faces = {{0, 1, 2, 3}};
  else
    mesh->faces = {{0, 1, 2}, {0, 2, 3}};
  return mesh;
}

TEST(SurfaceConstraints, ConstraintsFileForms) {
  lvx::testing::TempDir dir;
  fs::create_directories(dir / "Constraints");
  // The first mesh has a relative path and a box with a single bound, the second an absolute path
  // and no box. The second constraint is empty, and the unknown element must not enter the list.
  const fs::path file = lvx::testing::writeFile(
      dir / "Constraints" / "Constraints.xml",
      "<ReconstructionConstraints>"
      "<SurfaceConstraint><Name>Wall</Name><Description>d</Description>"
      "<Mesh><BoundingBox><ZMin>1.5</ZMin></BoundingBox><MeshPath>mesh (1).kvt</MeshPath></Mesh>"
      "<Mesh><MeshPath>/abs/m.kvt</MeshPath></Mesh><Resolution>0.25</Resolution>"
      "</SurfaceConstraint>"
      "<SurfaceConstraint/><Other/></ReconstructionConstraints>");
  ReconstructionConstraints list;
  ASSERT_TRUE(list.load(file));
  ASSERT_EQ(list.size(), 2u);
  const SurfaceConstraint& wall = *list.items[0];
  EXPECT_EQ(wall.name, "Wall");
  EXPECT_EQ(wall.resolution, 0.25);
  ASSERT_EQ(wall.meshes.size(), 2u);
  // A relative path is resolved against the folder of the XML file, not against the working
  // directory.
  EXPECT_EQ(wall.meshes[0].path(), dir / "Constraints" / "mesh (1).kvt");
  EXPECT_EQ(wall.meshes[0].boundingBox()->ZMin, 1.5);
  EXPECT_FALSE(wall.meshes[0].boundingBox()->XMin);
  EXPECT_EQ(wall.meshes[1].path(), "/abs/m.kvt");
  EXPECT_FALSE(wall.hasBoundingBoxes());
  EXPECT_EQ(list.items[1]->name, "");
  // A constraint without meshes passes, because no mesh lacks a box; the wall fails because its
  // second mesh has none.
  EXPECT_TRUE(list.items[1]->hasBoundingBoxes());

  // Written back: relative paths inside the folder, boxes with their set bounds.
  ASSERT_TRUE(list.save(dir / "Constraints" / "again.xml"));
  ReconstructionConstraints again;
  ASSERT_TRUE(again.load(dir / "Constraints" / "again.xml"));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again.items[0]->meshes[0].path(), wall.meshes[0].path());
  EXPECT_EQ(again.items[0]->meshes[1].path(), "/abs/m.kvt");
  EXPECT_EQ(again.items[0]->meshes[0].boundingBox()->ZMin, 1.5);

  // Ten thousand unclosed elements: input this deep has to be refused without exhausting the
  // stack.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<a>";
  for (const std::string& bad :
       {std::string("not xml"), deep,
        std::string("<ReconstructionConstraints><SurfaceConstraint><Resolution>abc</Resolution>"
                    "</SurfaceConstraint></ReconstructionConstraints>")}) {
    ReconstructionConstraints kept;
    // The list holds one item before the load, so a size of 1 afterwards shows that a refused file
    // leaves the old content alone.
    kept.append(std::make_unique<SurfaceConstraint>());
    EXPECT_FALSE(kept.load(lvx::testing::writeFile(dir / "bad.xml", bad)));
    EXPECT_EQ(kept.size(), 1u);
  }
  ReconstructionConstraints none;
  EXPECT_FALSE(none.load(dir / "missing.xml"));
  // A well-formed file with another root counts as an empty list, whereas a missing file is a
  // failure.
  EXPECT_TRUE(none.load(lvx::testing::writeFile(dir / "empty.xml", "<Other/>")));
  EXPECT_TRUE(none.empty());
}

TEST(SurfaceConstraints, KmlPolygonsIn3d) {
  lvx::testing::TempDir dir;
  const auto path = lvx::testing::writeFile(
      dir / "wall.kml",
      "<kml><Document><Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>"
      "6.25,45.5,10 6.251,45.5,10 6.251,45.5,20 6.25,45.5,10"
      "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>"
      "<Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>"
      "6.25,45.5 6.251,45.5 6.251,45.501 6.25,45.5"
      "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark></Document></kml>");
  std::vector<MasterKernel::Polygon3d> polygons;
  lvx::testing::Quiet quiet;
  const bool loaded = MasterKernel::loadKmlPolygons3d(polygons, path, "EPSG:4326");
  // Both calls share one vector, so finding it empty below shows that an unknown coordinate system
  // leaves no polygons behind from the earlier load.
  const bool refused = MasterKernel::loadKmlPolygons3d(polygons, path, "EPSG:999999");
  std::vector<MasterKernel::Polygon3d> again;
  // EPSG:4979 is WGS 84 with ellipsoidal heights, so the third coordinate can be compared with the
  // geoid height directly.
  MasterKernel::loadKmlPolygons3d(again, path, "EPSG:4979");
  std::vector<MasterKernel::Polygon3d> local;
  // Latitude comes first here, the reverse of the longitude, latitude order in KML.
  MasterKernel::loadKmlPolygons3d(local, path, KVT::makeENUDefinition(45.5, 6.25));
  quiet.finish();
  // In the local frame at the first corner, that corner lies on the up axis at the geoid height.
  ASSERT_EQ(local.size(), 2u);
  EXPECT_NEAR(local[1].outer[2][0], 0, 0.01);
  EXPECT_NEAR(local[1].outer[2][1], 0, 0.01);
  EXPECT_NEAR(local[1].outer[2][2], 50.6, 1.0);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(polygons.empty());
  ASSERT_EQ(again.size(), 2u);
  // The four coordinates of the closed ring give three vertices, starting at the second corner of
  // the file: outer[0] has longitude 6.251, outer[1] has height 20, and the first corner of the
  // file ends up as outer[2].
  ASSERT_EQ(again[0].outer.size(), 3u);
  // Heights above the geoid become ellipsoidal heights: the geoid lies about 50.6 m up here.
  EXPECT_NEAR(again[0].outer[1][2] - 20, 50.6, 1.0);
  EXPECT_NEAR(again[1].outer[0][2], 50.6, 1.0);
  EXPECT_NEAR(again[0].outer[0][0], 6.251, 1e-9);
}

TEST(SurfaceConstraints, ImportAndDeleteThroughTheReconstruction) {
  lvx::testing::TempDir dir;
  MasterKernel::Project project;
  project.setFilePath(dir / "P.lvp");
  auto* block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
  auto* r = block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
  // Two tiles side by side; the constraint crosses only the first.
  for (int i = 0; i < 2; ++i) {
    MasterKernel::InternalTile tile(r);
    tile.setName("Tile_" + std::to_string(i));
    // The tiles cover x from 0 to 20 and from 20 to 40. The imported squares span 1 to 5, well
    // away from the shared face at 20.
    tile.d().tight = {i * 20.0, 0, 0, i * 20.0 + 20, 20, 20};
    tile.d().overlapping = tile.d().tight;
    r->d().layout.tiles.push_back(tile);
    fs::create_directories(r->tile(i).directory());
    lvx::testing::writeFile(r->tile(i).geometryPath(), "model");
  }
  lvx::testing::ScopedKernelLog log;
  const std::string out = lvx::testing::capture([&] {
                            for (int n = 0; n < 2; ++n) {
                              auto constraint = std::make_unique<SurfaceConstraint>();
                              constraint->meshes.emplace_back();
                              // The second square is a quad: it brings the message about 4
                              // vertices, yet it is still saved and listed.
                              constraint->meshes.back().setMesh(square(1, 5, n == 1));
                              r->importConstraint(std::move(constraint));
                            }
                          }).out;
  EXPECT_TRUE(fs::exists(r->constraintsDirectory() / "mesh (1).kvt"));
  EXPECT_TRUE(fs::exists(r->constraintsDirectory() / "mesh (2).kvt"));
  EXPECT_NE(out.find("Constraint mesh successfully saved to '" +
                     (r->constraintsDirectory() / "mesh (2).kvt").string() + "'."),
            std::string::npos);
  EXPECT_NE(out.find("Unsupported face with 4 vertices"), std::string::npos);
  EXPECT_FALSE(fs::exists(r->tile(0).geometryPath()));
  EXPECT_TRUE(fs::exists(r->tile(1).geometryPath()));
  EXPECT_EQ(log.saveRequests, 2);
  EXPECT_FALSE(r->isEditable());
  ASSERT_EQ(r->constraints().size(), 2u);
  EXPECT_EQ(r->tilesAffectedByConstraint(*r->constraints().items[0]).size(), 1u);

  // A mesh path outside the folder is dropped, never trashed.
  const fs::path outside = lvx::testing::writeFile(dir / "outside.kvt", "keep");
  SurfaceConstraint* first = r->constraints().items[0].get();
  first->meshes.emplace_back();
  first->meshes.back().setPath(outside);
  lvx::testing::Quiet quiet;
  EXPECT_TRUE(r->deleteConstraint(first));
  quiet.finish();
  EXPECT_FALSE(fs::exists(r->constraintsDirectory() / "mesh (1).kvt"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(r->constraints().size(), 1u);
}

}  // namespace
