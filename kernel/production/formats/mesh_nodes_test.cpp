/*
 * Checks how meshes and PLY streams become scene nodes: plain meshes, meshes with texture files,
 * PLY text, and a saved model file read back through osgDB. The helpers turn a geometry into
 * comparable triangles, normals and colours, so the tests state results as corner positions
 * instead of buffer layouts. Calls that print run inside capture, which lets a test compare the
 * message as well as the result. The textured test depends on its order: it first converts with no
 * texture on disk, then saves the textures and converts again.
 */
#include "kernel/production/formats/mesh_nodes.h"

#include <gtest/gtest.h>

#include <osg/CullFace>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include <sstream>

#include "data/mesh_testing.h"
#include "kernel/production/formats/formats_testing.h"
#include "testing/capture.h"
#include "testing/scene_contents.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::capture;
using lvx::testing::contentsOf;
using lvx::testing::Position;
using lvx::testing::TempDir;
using ReadResult = osgDB::ReaderWriter::ReadResult;

// Crosses the edges p to q and p to r, so corners that run counterclockwise give a normal pointing
// at the viewer. For (0,0,0), (1,0,0), (1,1,0.5) the cross product is (0,-0.5,1) before it is
// scaled to length one. The tests compare these normals exactly, so the corners have to be passed
// in drawing order.
osg::Vec3 normalOf(const Position& p, const Position& q, const Position& r) {
  osg::Vec3 n = (osg::Vec3(q[0], q[1], q[2]) - osg::Vec3(p[0], p[1], p[2])) ^
                (osg::Vec3(r[0], r[1], r[2]) - osg::Vec3(p[0], p[1], p[2]));
  n.normalize();
  return n;
}

// The triangles of one geometry in drawing order, with the normal at their first corner.
std::vector<std::pair<lvx::testing::SceneTriangle, osg::Vec3>> trianglesOf(const osg::Geometry& g) {
  // contentsOf is given a node, so the geometry is hung under a temporary geode. The caller must
  // hold its own reference to the geometry: when this geode goes, it drops the one it took, and
  // the last reference deletes the object.
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(const_cast<osg::Geometry*>(&g));
  const auto contents = contentsOf(*geode);
  const auto* normals = dynamic_cast<const osg::Vec3Array*>(g.getNormalArray());
  std::vector<std::pair<lvx::testing::SceneTriangle, osg::Vec3>> result;
  // Records the first index of each triangle that the functor below reports. The normals are
  // looked up by that index, as SceneTriangle is used here for corner positions only.
  struct First {
    std::vector<unsigned>* corners = nullptr;
    void operator()(unsigned a, unsigned, unsigned) { corners->push_back(a); }
  };
  std::vector<unsigned> first;
  osg::TriangleIndexFunctor<First> functor;
  functor.corners = &first;
  g.accept(functor);
  // Pairs the two walks by position, which relies on both of them visiting the triangles in the
  // same order. A geometry without a Vec3 normal array gets zero vectors instead of a lookup.
  for (std::size_t t = 0; t < contents.triangles.size(); ++t)
    result.push_back({contents.triangles[t], normals ? (*normals)[first[t]] : osg::Vec3()});
  return result;
}

osg::Vec4 diffuseOf(const osg::Drawable& d) {
  // Works only for drawables that carry a state set with a material, since neither pointer is
  // tested before use.
  const auto* m = static_cast<const osg::Material*>(
      d.getStateSet()->getAttribute(osg::StateAttribute::MATERIAL));
  return m->getDiffuse(osg::Material::FRONT);
}

TEST(MeshToNode, TwoTrianglesGiveAFrontAndAMirroredBack) {
  KVT::Mesh mesh;
  // The fifth vertex belongs to no face, so the mesh has more positions than its triangles use.
  // The third is raised to 0.5, which gives the two triangles different normals and makes a
  // swapped pair visible.
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5}, {0, 1, 0}, {7, 7, 7}};
  mesh.faces = {{0, 1, 2}, {2, 3, 0}};
  const osg::Vec4 front(1, 0, 0, 1), back(0, 0, 1, 1);
  osg::ref_ptr<osg::Geode> geode = KVT::meshToNode(mesh, front, back);
  ASSERT_TRUE(geode);
  ASSERT_EQ(geode->getNumDrawables(), 2u);
  // The back side is drawable 0 and the front is drawable 1; the later tests that pick a side by
  // number depend on this order.
  const osg::Geometry& b = *geode->getDrawable(0)->asGeometry();
  const osg::Geometry& f = *geode->getDrawable(1)->asGeometry();
  EXPECT_EQ(diffuseOf(b), back);
  EXPECT_EQ(diffuseOf(f), front);
  EXPECT_EQ(b.getVertexArray(), f.getVertexArray()) << "one vertex array for both sides";
  const auto* cull = dynamic_cast<const osg::CullFace*>(
      geode->getStateSet()->getAttribute(osg::StateAttribute::CULLFACE));
  ASSERT_NE(cull, nullptr);
  // Back faces are culled, so of the two coinciding copies only the one facing the viewer is
  // drawn, in its own colour.
  EXPECT_EQ(cull->getMode(), osg::CullFace::BACK);

  const Position p0{0, 0, 0}, p1{1, 0, 0}, p2{1, 1, 0.5}, p3{0, 1, 0};
  // Before scaling, n1 is (0,-0.5,1) and n2 is (-0.5,0,1). Each is computed from the triangle's
  // own first corner, in the order the faces list them.
  const osg::Vec3 n1 = normalOf(p0, p1, p2), n2 = normalOf(p2, p3, p0);
  const auto frontTriangles = trianglesOf(f), backTriangles = trianglesOf(b);
  ASSERT_EQ(frontTriangles.size(), 2u);
  ASSERT_EQ(backTriangles.size(), 2u);
  using Corners = std::array<Position, 3>;
  EXPECT_EQ(frontTriangles[0].first.corners, (Corners{p0, p1, p2}));
  EXPECT_EQ(frontTriangles[1].first.corners, (Corners{p2, p3, p0}));
  EXPECT_EQ(frontTriangles[0].second, n1);
  EXPECT_EQ(frontTriangles[1].second, n2);
  // The back: the whole index list reversed, normals negated.
  EXPECT_EQ(backTriangles[0].first.corners, (Corners{p0, p3, p2}));
  // The front indices 0 1 2 2 3 0 read backwards are 0 3 2 2 1 0. The triangles therefore swap
  // places as well as winding, and the first back triangle carries the negated normal of the
  // second front one.
  EXPECT_EQ(backTriangles[1].first.corners, (Corners{p2, p1, p0}));
  EXPECT_EQ(backTriangles[0].second, -n2);
  EXPECT_EQ(backTriangles[1].second, -n1);
}

// Covers the shapes a mesh can take besides triangles: no faces at all, a face with four corners,
// and faces that have to be refused.
TEST(MeshToNode, MeshesWithoutFacesArePointsAndOddFacesAreHandled) {
  KVT::Mesh points;
  points.positions = {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}};
  points.uvs = {{0, 0}};  // texture coordinates without faces: still points
  osg::ref_ptr<osg::Node> node = KVT::toNode(points, "m.kvt");
  ASSERT_TRUE(node && node->asGeode());
  ASSERT_EQ(node->asGeode()->getNumDrawables(), 1u);
  const osg::Geometry* g = node->asGeode()->getDrawable(0)->asGeometry();
  // All three positions become points although there is just one texture coordinate, so the two
  // lists need not match in length here.
  EXPECT_EQ(g->getVertexArray()->getNumElements(), 3u);
  EXPECT_EQ(g->getPrimitiveSet(0)->getMode(), GL_POINTS);
  EXPECT_EQ(diffuseOf(*g), KVT::kMeshFrontColour);
  EXPECT_EQ(node->getStateSet(), nullptr) << "no culling for points";

  // A quad is drawn as a fan; faces that do not fit the lists refuse the mesh.
  KVT::Mesh odd;
  odd.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  odd.faces = {{0, 1, 2, 3}};
  osg::ref_ptr<osg::Geode> geode =
      KVT::meshToNode(odd, KVT::kMeshFrontColour, KVT::kMeshBackColour);
  ASSERT_TRUE(geode);
  // Drawable 1 is the front side. Four corners make a fan of two triangles, which is one fewer
  // than the corners less one.
  EXPECT_EQ(trianglesOf(*geode->getDrawable(1)->asGeometry()).size(), 2u);
  // The first bad face has only two corners; the second names vertex 9 while the mesh has four.
  for (const std::vector<uint32_t>& bad : {std::vector<uint32_t>{0, 1}, {0, 1, 9}}) {
    odd.faces = {bad};
    const auto printed =
        capture([&] { geode = KVT::meshToNode(odd, KVT::kMeshFrontColour, KVT::kMeshBackColour); });
    // On the first pass geode still holds the quad's result, so a null here shows that the refused
    // call itself returned nothing.
    EXPECT_FALSE(geode);
    EXPECT_NE(printed.err.find("In face 0, "), std::string::npos);
  }
}

// Follows one mesh through three outcomes: textures not on disk, textures present, and lists of
// unequal length.
TEST(MeshToNode, TexturedMeshesFindTheirTexturesBesideTheModel) {
  TempDir dir;
  KVT::Mesh mesh = lvx::testing::sampleMesh();
  // A third, untextured material for the faces that had none.
  mesh.materials.emplace_back();
  // Faces, their texture coordinates and their materials are parallel lists, so a new face needs
  // an entry in each. An empty coordinate list goes with material 2, the untextured one added
  // above.
  mesh.faces.push_back({0, 4, 3});
  mesh.faceUVs.push_back({});
  mesh.faceMaterials.push_back(2);
  const std::filesystem::path model = dir / "m.kvt";

  // Nothing has been saved to the folder yet, so the conversion yields null and names the first
  // file it looked for: the model's stem, an underscore and the material number.
  auto printed = capture([&] { return KVT::toTexturedNode(mesh, model) != nullptr; });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "Error : " + (dir / "m_0.jpg").string() + " not found.\n");

  // Writes the textures under the names the failed attempt asked for, so the same call now
  // succeeds.
  ASSERT_TRUE(capture([&] { return mesh.saveTextures(model); }).ok);
  osg::ref_ptr<osg::Geode> geode;
  printed = capture([&] { geode = KVT::toTexturedNode(mesh, model); });
  ASSERT_TRUE(geode) << printed.err;
  ASSERT_EQ(geode->getNumDrawables(), 3u);
  // Only the first two drawables are textured; the third belongs to the grey material and is
  // checked separately below.
  for (unsigned i = 0; i < 2; ++i) {
    const auto* state = geode->getDrawable(i)->getStateSet();
    const auto* texture = static_cast<const osg::Texture2D*>(
        state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getImage()->s(), mesh.materials[i].textureWidth);
    EXPECT_EQ(texture->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR_MIPMAP_NEAREST);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
  }
  // Faces: two triangles with material 0 (its third face has no texture coordinates and is left
  // out), a quad's fan with 1, and the new face in grey.
  EXPECT_EQ(printed.err, "1 textured faces without texture coordinates were left out\n");
  EXPECT_EQ(trianglesOf(*geode->getDrawable(0)->asGeometry()).size(), 2u);
  EXPECT_EQ(trianglesOf(*geode->getDrawable(1)->asGeometry()).size(), 2u);
  const osg::Geometry* grey = geode->getDrawable(2)->asGeometry();
  EXPECT_EQ(trianglesOf(*grey).size(), 1u);
  // One colour is checked, the first in the array: mid grey and opaque.
  EXPECT_EQ((*static_cast<const osg::Vec4Array*>(grey->getColorArray()))[0],
            osg::Vec4(0.5f, 0.5f, 0.5f, 1));
  // Texture coordinates follow the corners.
  const auto first = trianglesOf(*geode->getDrawable(0)->asGeometry())[0].first;
  EXPECT_EQ(first.uvs[1], (lvx::testing::TexCoord{1, 0}));

  // Removing one material entry leaves faceMaterials one shorter than faces, which has to be
  // reported as an input error.
  mesh.faceMaterials.pop_back();
  printed = capture([&] { return KVT::toTexturedNode(mesh, model) != nullptr; });
  EXPECT_EQ(printed.err,
            "Error in input file : not the same number of vertex, uv and material index\n");
  EXPECT_FALSE(capture([&] { return KVT::toTexturedNode(mesh, {}) != nullptr; }).ok);
}

// Builds a PLY text whose counts are passed apart from the rows, so a test can announce more than
// it supplies. Each vertex row is x, y, z and a red value; each face row is a corner count, the
// indices and a flags value. Red and flags are extra properties that a reader must step over to
// stay aligned with the rows.
std::string plyText(const std::string& faces, int faceCount, const std::string& vertices,
                    int vertexCount) {
  std::ostringstream text;
  text << "ply\nformat ascii 1.0\nelement vertex " << vertexCount
       << "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
       << "element face " << faceCount
       << "\nproperty list uchar int vertex_indices\nproperty int flags\nend_header\n"
       << vertices << faces;
  return text.str();
}

// Feeds small PLY texts straight to the stream reader and checks status, message and geometry for
// each.
TEST(ReadPlyGeode, TrianglesAndPointsAreReadAndOtherFacesSkippedInStep) {
  const std::string vertices = "0 0 0 1\n1 0 0 2\n1 1 0 3\n0 1 0 4\n";
  struct Case {
    std::string faces;
    int faceCount;
    ReadResult::ReadStatus status;
    std::size_t triangles;
    std::string err;
  };
  // In "3 0 1 2 7" the 3 is the corner count, 0 1 2 are the vertices and 7 is the flags value. The
  // second case starts with a quad: it must be consumed whole, flags included, or the triangle in
  // the next row would be misread. The last one names vertex 9 of 4.
  const Case cases[] = {
      {"3 0 1 2 7\n3 2 3 0 8\n", 2, ReadResult::FILE_LOADED, 2, ""},
      {"4 0 1 2 3 7\n3 2 3 0 8\n", 2, ReadResult::FILE_LOADED, 1, "Cannot handle non triangles\n"},
      {"", 0, ReadResult::FILE_LOADED, 0, ""},
      {"3 0 1 9 7\n", 1, ReadResult::ERROR_IN_READING_FILE, 0,
       "A triangle refers to a vertex beyond the 4 vertices\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faces);
    std::istringstream in(plyText(c.faces, c.faceCount, vertices, 4));
    // Starts from a status that no case expects, so a result that was never assigned cannot pass.
    ReadResult result = ReadResult::NOT_IMPLEMENTED;
    const auto printed = capture([&] { result = KVT::readPlyGeode(in); });
    EXPECT_EQ(result.status(), c.status);
    EXPECT_EQ(printed.err, c.err);
    // The checks below take the node from the result, which only a loaded one is expected to hold.
    if (c.status != ReadResult::FILE_LOADED) continue;
    const osg::Geometry* g = result.getNode()->asGeode()->getDrawable(0)->asGeometry();
    // With no faces announced, the four vertices are drawn as points, so there are no triangles to
    // count.
    if (c.faceCount == 0) {
      EXPECT_EQ(g->getPrimitiveSet(0)->getMode(), GL_POINTS);
      EXPECT_EQ(g->getVertexArray()->getNumElements(), 4u);
    } else {
      EXPECT_EQ(trianglesOf(*g).size(), c.triangles);
    }
  }
  // Cut short: an error, not a partial geode.
  std::istringstream cut(plyText("3 0 1", 2, vertices, 4));
  // Two faces are announced, but the text stops after two of the three indices of the first.
  EXPECT_EQ(KVT::readPlyGeode(cut).status(), ReadResult::ERROR_IN_READING_FILE);
}

// Gives these tests a suite name of their own on top of the shared fixture.
class PlyModelFilesTest : public lvx::testing::ModelFormatsTest {};

// Reads one saved mesh in two ways: as a node it comes back textured, as an object it comes back
// as bare triangles.
TEST_F(PlyModelFilesTest, PlyPayloadsReadAsTexturedNodesOrPlainObjects) {
  TempDir dir;
  const KVT::Mesh mesh = lvx::testing::sampleMesh();
  ASSERT_TRUE(capture([&] { return mesh.save(dir / "mesh.kvt"); }).ok);
  osg::ref_ptr<osg::Node> node;
  osg::ref_ptr<osg::Object> object;
  // Capture only keeps the messages out of the test output here; the pointers are checked
  // afterwards.
  capture([&] {
    node = osgDB::readNodeFile((dir / "mesh.kvt").string());
    object = osgDB::readObjectFile((dir / "mesh.kvt").string());
  });
  ASSERT_TRUE(node && node->asGeode());
  EXPECT_EQ(contentsOf(*node).texturedDrawables, 2);
  ASSERT_TRUE(object && object->asNode() && object->asNode()->asGeode());
  const auto plain = contentsOf(*object->asNode());
  EXPECT_EQ(plain.texturedDrawables, 0);
  // The sample has three triangles and a quad. The plain reading keeps the triangle without
  // texture coordinates, which the textured one leaves out.
  EXPECT_EQ(plain.triangles.size(), 3u) << "the quad of the sample is not a triangle";
}

}  // namespace
