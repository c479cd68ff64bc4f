// Our files as other programs read them: the scene-graph library's converter (with our module for
// ".kvt" and ".lvx", without it for ".osgb" tiles), OpenCTM's converter for the meshes inside
// compressed payloads, and the library's OBJ plug-in and CGAL's OBJ reader for OBJ tiles.
#include <gtest/gtest.h>

#include <CGAL/IO/OBJ.h>
#include <osgDB/Options>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "kernel/production/formats/formats_testing.h"
#include "kernel/production/formats/obj_tile.h"
#include "kernel/production/formats/octm_stream.h"
#include "kernel/production/formats/tile_scene.h"
#include "kernel/production/formats/tile_testing.h"
#include "testing/capture.h"
#include "testing/scene_contents.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

using lvx::kernel::I3SNodeFrame;

namespace {

namespace fs = std::filesystem;
using lvx::testing::capture;
using lvx::testing::contentsOf;
using lvx::testing::runShellCommand;
using lvx::testing::shellQuoted;
using lvx::testing::TempDir;

// osgconv with our module on its library path, or without anything of ours.
bool osgconv(const fs::path& in, const fs::path& out, bool withModule) {
  bool ok = false;
  // The variable is set or removed for this one command; removing it keeps a value inherited from
  // the test's own environment from bringing our module in.
  const std::string environment = withModule
                                      ? std::string("env OSG_LIBRARY_PATH=") + LVX_OSG_LIBRARY_PATH
                                      : std::string("env -u OSG_LIBRARY_PATH");
  const std::string output =
      runShellCommand(environment + " osgconv " + shellQuoted(in) + " " + shellQuoted(out), &ok);
  // A failure here does not stop the test; callers assert the returned value, and the converter's
  // output is already in the report.
  EXPECT_TRUE(ok) << output;
  return ok && fs::exists(out);
}

// The base class registers our formats in this process, which the in-process reads and the
// registry lookup for "kvt" rely on. Each test gets its own directory, tile, options and frame.
class ExternalReadersTest : public lvx::testing::ModelFormatsTest {
 protected:
  TempDir dir;
  lvx::testing::TileFixture tile;
  KVT::TileExportOptions options;
  I3SNodeFrame frame;

  // Writes the node to its own outputPath. Without textures the model gets an empty image list but
  // the same textured facets. The local lists outlive the writer's call, whatever the model keeps
  // of them.
  bool writeScene(const KVT::LODNode& node, bool textured) {
    const std::vector<KVT::TileFacet> facets = tile.facetsOf(node);
    const std::vector<KVT::Image<KVT::RGB<unsigned char>>> none;
    const KVT::TileModel model{facets, tile.textured, textured ? tile.images : none,
                               node,   frame,         options};
    return capture([&] { return KVT::writeTileScene(model); }).ok;
  }
};

TEST_F(ExternalReadersTest, TheLibrarysConverterReadsModelFilesThroughOurModule) {
  tile.makeTree(dir.path(), ".kvt", ".lvx");
  ASSERT_TRUE(writeScene(*tile.root, true));
  ASSERT_TRUE(writeScene(*tile.root->children[3], true));
  for (const KVT::LODNode* node : {tile.root.get(), tile.root->children[3].get()}) {
    SCOPED_TRACE(node->outputPath.filename().string());
    // ".osgt" is the library's own text format, so reading the converted file back does not go
    // through our reader.
    const fs::path text = dir / (node->outputPath.stem().string() + ".osgt");
    ASSERT_TRUE(osgconv(node->outputPath, text, true));
    osg::ref_ptr<osg::Node> ours = osgDB::readNodeFile(node->outputPath.string());
    osg::ref_ptr<osg::Node> theirs = osgDB::readNodeFile(text.string());
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(contentsOf(*theirs).canonicalTriangles(), contentsOf(*ours).canonicalTriangles());
    // Two empty scenes would also compare equal, so the converted one must hold triangles.
    EXPECT_GT(contentsOf(*theirs).triangles.size(), 0u);
  }
}

TEST_F(ExternalReadersTest, TheLibrarysConverterReadsOurOsgbTilesAlone) {
  tile.makeTree(dir.path(), ".osgb");
  ASSERT_TRUE(writeScene(*tile.root, true));
  const fs::path text = dir / "T.osgt";
  // Converted without our module: the tile has to be readable with the library's own plug-ins.
  ASSERT_TRUE(osgconv(tile.root->outputPath, text, false));
  const std::string converted = lvx::testing::readFile(text);
  // The quotes are part of the search, so the root must name its four children by bare file names,
  // "T_L15_0.osgb" to "T_L15_3.osgb", with no folder in front.
  for (int q = 0; q < 4; ++q)
    EXPECT_NE(converted.find("\"T_L15_" + std::to_string(q) + ".osgb\""), std::string::npos);
  osg::ref_ptr<osg::Node> theirs = osgDB::readNodeFile(text.string());
  osg::ref_ptr<osg::Node> ours = osgDB::readNodeFile(tile.root->outputPath.string());
  ASSERT_TRUE(ours && theirs);
  EXPECT_EQ(contentsOf(*theirs).canonicalTriangles(), contentsOf(*ours).canonicalTriangles());
}

// The grid of 5 x 5 quads has 6 x 6 = 36 vertices and 50 triangles. Only these counts are
// compared, since the lossy method may shift coordinates.
TEST_F(ExternalReadersTest, OpenCTMsConverterReadsTheMeshesInsideCompressedPayloads) {
  osg::ref_ptr<osg::Geometry> grid = lvx::testing::gridGeometry(5);
  for (const char* method : {"lossless", "lossy"}) {
    SCOPED_TRACE(method);
    std::ostringstream out;
    ASSERT_TRUE(osgDB::Registry::instance()
                    ->getReaderWriterForExtension("kvt")
                    ->writeNode(*lvx::testing::geodeOf(grid.get()), out,
                                lvx::testing::compressionOptions(method).get())
                    .success());
    const std::string payload = lvx::testing::containerParts(out.str()).payload;
    // "OCTM" is the magic word that opens an OpenCTM file, so the embedded mesh starts at its
    // first occurrence in the payload.
    const std::size_t at = payload.find("OCTM");
    ASSERT_NE(at, std::string::npos);
    // The payload can go on after the mesh, so its length is measured and exactly that many bytes
    // are cut out for the converter.
    const auto length = KVT::measureOctmMesh(payload.data() + at, payload.size() - at);
    ASSERT_TRUE(length);
    const fs::path ctm = dir / "mesh.ctm", off = dir / "mesh.off";
    lvx::testing::writeFile(ctm, payload.substr(at, *length));
    bool ok = false;
    const std::string output =
        runShellCommand("ctmconv " + shellQuoted(ctm) + " " + shellQuoted(off), &ok);
    // Both methods use the same file names; stopping here keeps the second round from reading the
    // first one's "mesh.off".
    ASSERT_TRUE(ok) << output;
    std::istringstream text(lvx::testing::readFile(off));
    std::string magic;
    std::size_t vertices = 0, faces = 0;
    // An OFF file starts with its magic word, then the vertex and face counts.
    text >> magic >> vertices >> faces;
    EXPECT_EQ(magic, "OFF");
    EXPECT_EQ(vertices, grid->getVertexArray()->getNumElements());
    // Three indices per triangle: 150 / 3 = 50 faces.
    EXPECT_EQ(faces, grid->getPrimitiveSet(0)->getNumIndices() / 3);
  }
}

TEST_F(ExternalReadersTest, ObjReadersFindTheSameTrianglesMaterialsAndTextures) {
  tile.makeTree(dir.path(), ".obj");
  // The expected set below also counts records without a texture, so the writer must keep those
  // faces.
  options.driverOptions.put("KeepUntexturedFaces", "true");
  // An origin other than zero makes the test notice coordinates written without the frame's
  // mapping.
  frame.setOrigin({0.5, -0.25, 1});
  const KVT::LODNode& node = *tile.root->children[3];
  const std::vector<KVT::TileFacet> facets = tile.facetsOf(node);
  const KVT::TileModel model{facets, tile.textured, tile.images, node, frame, options};
  ASSERT_TRUE(capture([&] { return KVT::writeObjTile(model); }).ok);

  // What the file must hold: every facet texture record's triangle, in output coordinates.
  std::multiset<lvx::testing::SceneTriangle> expected;
  // Kept apart because the CGAL reader is asked for points and polygons only, without texture
  // coordinates.
  std::multiset<std::array<lvx::testing::Position, 3>> expectedPositions;
  for (const KVT::FacetTexture& r : tile.textured.facetTextures) {
    lvx::testing::SceneTriangle t;
    const auto corners = KVT::facetCorners(r.facet);
    for (int c = 0; c < 3; ++c) {
      const KVT::Vec3 p =
          frame.map({corners[c]->point().x(), corners[c]->point().y(), corners[c]->point().z()});
      // Narrowed to float here and again for CGAL's points, so the sets can be compared exactly,
      // provided the file's decimals carry enough digits to give the same floats.
      t.corners[c] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
      // A record without a texture has a negative index; all three of its corners are then
      // expected to carry the first texture coordinate.
      t.uvs[c] = tile.textured.uvs[r.texture >= 0 ? r.uvs[c] : 0];
    }
    expected.insert(t.canonical());
    expectedPositions.insert(t.canonical().corners);
  }

  // By default the library's OBJ plug-in turns the model about the x axis; without this option no
  // position would be compared in the file's own axes.
  osg::ref_ptr<osgDB::Options> noRotation = new osgDB::Options("noRotation");
  osg::ref_ptr<osg::Node> scene = osgDB::readNodeFile(node.outputPath.string(), noRotation.get());
  ASSERT_TRUE(scene);
  const auto contents = contentsOf(*scene);
  EXPECT_EQ(contents.canonicalTriangles(), expected);
  EXPECT_EQ(contents.colours, (std::set<std::array<int, 3>>{{255, 255, 255}, {128, 128, 128}}));
  // The two sizes differ, so loading one image for both materials would leave a single entry and
  // fail.
  EXPECT_EQ(contents.textureSizes, (std::set<std::array<int, 2>>{{32, 16}, {16, 32}}));

  std::vector<KVT::Point3> points;
  std::vector<std::vector<std::size_t>> polygons;
  std::ifstream in(node.outputPath);
  ASSERT_TRUE(CGAL::IO::read_OBJ(in, points, polygons));
  std::multiset<std::array<lvx::testing::Position, 3>> positions;
  for (const auto& polygon : polygons) {
    // The loop below reads exactly three corners, so a shorter polygon must stop the test first.
    ASSERT_EQ(polygon.size(), 3u);
    lvx::testing::SceneTriangle t;
    for (int c = 0; c < 3; ++c) {
      const auto& p = points.at(polygon[c]);
      t.corners[c] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    }
    positions.insert(t.canonical().corners);
  }
  // Multisets ignore the order of faces but count repeats, so a triangle lost or written twice
  // fails.
  EXPECT_EQ(positions, expectedPositions);
}

}  // namespace
