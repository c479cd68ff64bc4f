/*
 * Runs the OBJ writers into a temporary folder, reads the files back through a small parser and
 * compares the parsed numbers with the facets the tile fixture handed to the writer. The test
 * class holds the folder, the tile, the options, the frame and the captured streams; its write
 * helper builds a model from them and leaves the printed text for the assertions. The tests on
 * tile nodes call makeTree before they touch the tree or a node's output path. Small files are
 * compared as whole text, larger ones by counts, order and references.
 */
#include "kernel/production/formats/obj_tile.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "kernel/production/formats/tile_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

using lvx::kernel::I3SNodeFrame;

namespace {

using lvx::testing::capture;
using lvx::testing::readFile;
using lvx::testing::TempDir;

// An OBJ text split in its parts.
struct ObjFile {
  std::vector<std::array<double, 3>> v;
  std::vector<std::array<double, 2>> vt;
  // The unparsed lines are kept because the number of written digits is lost once the text becomes
  // doubles.
  std::vector<std::string> vLines;
  // Per face: the material in force, vertex and texture coordinate numbers (from 1; 0 none).
  struct Face {
    std::string material;
    std::array<int, 3> v{}, vt{};
  };
  std::vector<Face> faces;
  std::vector<std::string> materials;  // "usemtl" lines in order
  std::string mtllib;
};

// Reads line by line and carries the last "usemtl" name forward, so each face records the material
// in force where it stands. Lines with other keys are ignored, and a face is taken to have three
// corners; std::stoi throws on a missing or malformed one, which fails the test.
ObjFile parseObj(const std::string& text) {
  ObjFile obj;
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key;
    l >> key;
    if (key == "v") {
      obj.vLines.push_back(line);
      std::array<double, 3> p{};
      l >> p[0] >> p[1] >> p[2];
      obj.v.push_back(p);
    } else if (key == "vt") {
      std::array<double, 2> t{};
      l >> t[0] >> t[1];
      obj.vt.push_back(t);
    } else if (key == "usemtl") {
      l >> current;
      obj.materials.push_back(current);
    } else if (key == "mtllib") {
      l >> obj.mtllib;
    } else if (key == "f") {
      ObjFile::Face face;
      face.material = current;
      for (int c = 0; c < 3; ++c) {
        std::string corner;
        l >> corner;
        // "7/3" gives vertex 7 and coordinate 3. For "7" find returns npos, substr then takes the
        // whole corner and the coordinate number stays 0.
        const std::size_t slash = corner.find('/');
        face.v[c] = std::stoi(corner.substr(0, slash));
        if (slash != std::string::npos) face.vt[c] = std::stoi(corner.substr(slash + 1));
      }
      obj.faces.push_back(face);
    }
  }
  return obj;
}

class ObjTileTest : public ::testing::Test {
 protected:
  // Only the images differ between the two modes: the textured polyhedron is passed either way,
  // and an empty image list stands for the untextured case. The facets and the empty list are
  // locals that live until the write has ended.
  bool write(const KVT::LODNode& node, bool textured) {
    const std::vector<KVT::TileFacet> facets = tile.facetsOf(node);
    const std::vector<KVT::Image<KVT::RGB<unsigned char>>> none;
    const KVT::TileModel model{facets, tile.textured, textured ? tile.images : none,
                               node,   frame,         options};
    printed = capture([&] { return KVT::writeObjTile(model); });
    return printed.ok;
  }

  TempDir dir;
  lvx::testing::TileFixture tile;
  KVT::TileExportOptions options;
  I3SNodeFrame frame;
  lvx::testing::Printed printed;
};

// The polyhedron has two texture maps but no facets, so what is left in the files is the fixed
// part: the materials and the "usemtl" lines. A grey of 128 must come out as 128 / 255 = 0.501961.
TEST_F(ObjTileTest, MaterialFileOfTwoTexturesAndAColour) {
  KVT::TexturedPolyhedron two;
  two.textureMaps.resize(2);
  ASSERT_TRUE(capture([&] {
                return KVT::writeTexturedPolyhedronObj(two, frame, dir / "N.obj", dir / "N.obj",
                                                       KVT::RGB<std::uint8_t>{128, 128, 128},
                                                       false);
              }).ok);
  EXPECT_EQ(readFile(dir / "N.mtl"),
            "newmtl N_0\nKa 1 1 1\nKd 1 1 1\nd 1\nNs 0\nillum 1\nmap_Kd N_0.jpg\n"
            "newmtl N_1\nKa 1 1 1\nKd 1 1 1\nd 1\nNs 0\nillum 1\nmap_Kd N_1.jpg\n"
            "newmtl N_untextured\nKa 0.501961 0.501961 0.501961\nKd 0.501961 0.501961 0.501961\n"
            "d 1\nNs 0\nillum 1\n");
  // Untextured faces of a polyhedron without texture coordinates still refer to one.
  EXPECT_EQ(readFile(dir / "N.obj"),
            "mtllib N.mtl\nvt 0 0\nusemtl N_0\nusemtl N_1\nusemtl N_untextured\n");
}

TEST_F(ObjTileTest, TexturedFacesAreWrittenTextureByTextureAndUntexturedLast) {
  tile.makeTree(dir.path(), ".obj");
  const KVT::LODNode& node = *tile.root->children[3];  // has faces without texture
  // A non-zero origin shows whether positions are moved into the frame: a point at x = 5 must be
  // written as 4.
  frame.setOrigin({1, 2, 3});
  // Both rounds write to the same output path, so the second also has to replace the files of the
  // first.
  for (const char* keep : {"false", "true"}) {
    SCOPED_TRACE(keep);
    options.driverOptions.put("KeepUntexturedFaces", keep);
    ASSERT_TRUE(write(node, true)) << printed.err;
    const ObjFile obj = parseObj(readFile(node.outputPath));
    EXPECT_EQ(obj.mtllib, "T_L15_3.mtl");
    const bool kept = std::string(keep) == "true";
    std::vector<std::string> materials{"T_L15_3_0", "T_L15_3_1"};
    if (kept) materials.push_back("T_L15_3_untextured");
    EXPECT_EQ(obj.materials, materials);
    // Every texture coordinate of the polyhedron, used or not.
    ASSERT_EQ(obj.vt.size(), tile.textured.uvs.size());

    // The records in the order the faces must come: by texture, then those without.
    std::vector<const KVT::FacetTexture*> expected;
    // Builds the expected order by one pass over the records per texture, with -1 for untextured
    // records last. Within a texture the records keep their order in the polyhedron.
    for (int texture : {0, 1, -1})
      for (const KVT::FacetTexture& r : tile.textured.facetTextures)
        if (r.texture == texture && (texture >= 0 || kept)) expected.push_back(&r);
    ASSERT_EQ(obj.faces.size(), expected.size());
    // Collects the vertex numbers the faces use. A written vertex that no face refers to would
    // make this set smaller than the list of vertices.
    std::set<std::size_t> usedVertices;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const KVT::FacetTexture& r = *expected[i];
      const auto corners = KVT::facetCorners(r.facet);
      for (int c = 0; c < 3; ++c) {
        const auto& p = corners[c]->point();
        // OBJ numbers start at 1, hence the subtraction; a number outside the file's vertices
        // makes at() throw instead of reading past the list.
        const auto& written = obj.v.at(obj.faces[i].v[c] - 1);
        // The comparison is exact, so the tile's coordinates must survive being printed with 8
        // digits after the point.
        EXPECT_EQ(written, (std::array<double, 3>{p.x() - 1, p.y() - 2, p.z() - 3}));
        usedVertices.insert(obj.faces[i].v[c]);
        if (r.texture >= 0) {
          const auto& uv = tile.textured.uvs[r.uvs[c]];
          // Coordinates are written in the polyhedron's order, so index 0 there is number 1 in the
          // file.
          EXPECT_EQ(obj.faces[i].vt[c], static_cast<int>(r.uvs[c] + 1));
          EXPECT_NEAR(obj.vt[r.uvs[c]][0], uv[0], 1e-7);
        } else {
          EXPECT_EQ(obj.faces[i].vt[c], 1);
        }
      }
    }
    // Only vertices of written faces, each once.
    EXPECT_EQ(usedVertices.size(), obj.v.size());
    EXPECT_NE(printed.out.find(std::to_string(obj.v.size()) + " vertices, " +
                               std::to_string(obj.vt.size()) + " texture coordinates, " +
                               std::to_string(obj.faces.size()) + " facets\n"),
              std::string::npos)
        << printed.out;
    // The textures stay beside the OBJ file.
    EXPECT_TRUE(std::filesystem::exists(dir / "T_L15_3_0.jpg"));
    EXPECT_TRUE(std::filesystem::exists(dir / "T_L15_3_1.jpg"));
  }
}

TEST_F(ObjTileTest, UntexturedNodesShareVerticesInOrderOfFirstUse) {
  tile.makeTree(dir.path(), ".obj");
  const KVT::LODNode& node = *tile.root->children[0]->children[0];
  const std::vector<KVT::TileFacet> facets = tile.facetsOf(node);
  for (const char* precise : {"false", "true"}) {
    SCOPED_TRACE(precise);
    options.driverOptions.put("DoublePrecision", precise);
    ASSERT_TRUE(write(node, false)) << printed.err;
    // If the "... " were absent, find would give npos, and npos + 4 wraps to 3; the three
    // characters left cannot match, so the check still fails as it should.
    EXPECT_EQ(printed.out.substr(0, printed.out.find("... ") + 4),
              "Exporting polyhedron to \"" + node.outputPath.string() + "\"... ");
    const ObjFile obj = parseObj(readFile(node.outputPath));
    // The expected numbering, found by plain search: a handle is added when a facet corner first
    // names it. Comparing handles rather than points keeps apart two vertices that share a
    // position.
    std::vector<KVT::TileVertexHandle> order;
    for (KVT::TileFacet f : facets)
      for (KVT::TileVertexHandle v : KVT::facetCorners(f))
        if (std::find(order.begin(), order.end(), v) == order.end()) order.push_back(v);
    ASSERT_EQ(obj.v.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
      EXPECT_EQ(obj.v[i], (std::array<double, 3>{order[i]->point().x(), order[i]->point().y(),
                                                 order[i]->point().z()}));
    ASSERT_EQ(obj.faces.size(), facets.size());
    // Only the first coordinate is held to the exact digit count, 15 or 8; for the other two the
    // pattern accepts one digit or more.
    const std::regex line(std::string("v -?\\d\\.\\d{") + (precise[0] == 't' ? "15" : "8") +
                          "}e[+-]\\d\\d -?\\d\\.\\d+e[+-]\\d\\d -?\\d\\.\\d+e[+-]\\d\\d");
    EXPECT_TRUE(std::regex_match(obj.vLines[1], line)) << obj.vLines[1];
    EXPECT_NE(printed.out.find(std::to_string(order.size()) + " vertices, " +
                               std::to_string(facets.size()) + " facets"),
              std::string::npos);
  }
}

// A refused extension must leave no file behind, whereas an empty facet list with a good extension
// is a success that creates an empty file.
TEST_F(ObjTileTest, PlainWritesCheckTheExtensionAndHandleNothing) {
  const std::vector<KVT::TileFacet> none;
  struct Case {
    const char* name;
    bool ok;
    const char* err;
  };
  for (const Case& c : {Case{"a.OBJ", true, ""}, Case{"b.obj2", false, "Bad file extension\n"},
                        Case{"c", false, "Bad file extension\n"}}) {
    SCOPED_TRACE(c.name);
    const auto result =
        capture([&] { return KVT::writePolyhedronObj(none, frame, dir / c.name, false); });
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(std::filesystem::exists(dir / c.name), c.ok);
  }
  EXPECT_EQ(readFile(dir / "a.OBJ"), "");
  EXPECT_EQ(
      capture([&] { return KVT::writePolyhedronObj(none, frame, dir / "d.obj", false); }).out,
      "Exporting polyhedron to \"" + (dir / "d.obj").string() + "\"... 0 vertices, 0 facets\n");
  // A folder that is a file: nothing can be opened, the message names the file.
  lvx::testing::writeFile(dir / "file", "");
  // The parent of this path is a regular file, so opening must fail on any platform without
  // changing permissions.
  const auto result =
      capture([&] { return KVT::writePolyhedronObj(none, frame, dir / "file" / "e.obj", false); });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.err, "Cannot open \"" + (dir / "file" / "e.obj").string() + "\"\n");
}

}  // namespace
