/*
 * Builds a small scene of one textured and one plain red geometry, writes it as ".dae" through
 * osgDB's registry, reads it back and compares the two. One visitor gathers triangle corners in
 * world coordinates, so the node layout may differ as long as the geometry lands in the same
 * place; another finds the first texture image. Registration has to come before the first registry
 * write. A second test calls the writer directly with a path in a folder that does not exist.
 */
#include "kernel/production/formats/collada_writer.h"

#include <gtest/gtest.h>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osg/TriangleIndexFunctor>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::capture;
using lvx::testing::TempDir;

// A textured quad strip and a red triangle fan, under a transform.
osg::ref_ptr<osg::Node> sampleScene() {
  osg::ref_ptr<osg::Geometry> textured = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
  osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
  osg::ref_ptr<osg::Vec3Array> n = new osg::Vec3Array(osg::Array::BIND_PER_VERTEX);
  // k / 2 is an integer division, so x runs 0, 0, 1, 1, 2, 2 while y alternates between 0 and 1: k
  // = 3 gives (1, 1, 1.5) with texture coordinates (0.5, 1).
  for (int k = 0; k < 6; ++k) {
    v->push_back(osg::Vec3(float(k / 2), float(k % 2), 0.5f * float(k)));
    uv->push_back(osg::Vec2(float(k / 2) / 2, float(k % 2)));
    n->push_back(osg::Vec3(0, 0, 1));
  }
  textured->setVertexArray(v.get());
  textured->setTexCoordArray(0, uv.get());
  textured->setNormalArray(n.get());
  textured->addPrimitiveSet(new osg::DrawArrays(GL_QUAD_STRIP, 0, 6));
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(4, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
  std::fill(image->data(), image->data() + 24, 200);
  // Only a name, since the pixels are in memory and no such file is made; its extension is the one
  // expected later in "model0_0.jpg".
  image->setFileName("0000.jpg");
  textured->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(image.get()));

  osg::ref_ptr<osg::Geometry> red = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> w = new osg::Vec3Array;
  for (int k = 0; k < 5; ++k) w->push_back(osg::Vec3(10.0f + k, float(k * k), 1));
  // Neither normals nor texture coordinates are set here, so the writer also meets a geometry
  // without them.
  red->setVertexArray(w.get());
  red->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_FAN, 0, 5));
  osg::ref_ptr<osg::Material> material = new osg::Material;
  material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 0, 0, 1));
  red->getOrCreateStateSet()->setAttribute(material.get());

  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(textured.get());
  geode->addDrawable(red.get());
  // OSG transforms row vectors, so the left factor acts first: rotation, then translation, which
  // puts the local origin at (5, -2, 7).
  osg::ref_ptr<osg::MatrixTransform> root = new osg::MatrixTransform(
      osg::Matrixd::rotate(0.3, osg::Vec3d(0, 0, 1)) * osg::Matrixd::translate(5, -2, 7));
  root->addChild(geode.get());
  return root;
}

// The first texture image met in the scene.
struct FirstImage : osg::NodeVisitor {
  FirstImage() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
  void apply(osg::Node& node) override {
    check(node.getStateSet());
    traverse(node);
  }
  void apply(osg::Drawable& drawable) override { check(drawable.getStateSet()); }
  void check(const osg::StateSet* state) {
    if (!state || image) return;
    // The library's reader puts the diffuse texture on unit 1.
    for (unsigned unit = 0; unit < 4 && !image; ++unit)
      if (const auto* t = dynamic_cast<const osg::Texture*>(
              state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE)))
        image = t->getImage(0);
  }
  // Points into the visited scene without holding a reference, so it is valid only while that
  // scene lives.
  const osg::Image* image = nullptr;
};

// The corners of every triangle of the scene in world coordinates, sorted.
struct WorldTriangles : osg::NodeVisitor {
  WorldTriangles() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
  struct Corners {
    std::vector<unsigned> indices;
    // Called by the functor once per triangle, after it has split strips and fans into triangles.
    void operator()(unsigned a, unsigned b, unsigned c) {
      indices.insert(indices.end(), {a, b, c});
    }
  };
  void apply(osg::Geometry& g) override {
    const auto* v = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray());
    if (!v) return;
    osg::TriangleIndexFunctor<Corners> f;
    g.accept(f);
    const osg::Matrixd m = osg::computeLocalToWorld(getNodePath());
    for (unsigned i : f.indices) points.push_back((*v)[i] * m);
  }
  std::vector<osg::Vec3d> points;
};

std::vector<osg::Vec3d> sortedCorners(osg::Node& node) {
  WorldTriangles t;
  node.accept(t);
  // The reader may return geometries and vertices in another order, and the test compares index by
  // index.
  std::sort(t.points.begin(), t.points.end());
  return t.points;
}

TEST(ColladaWriter, WrittenThroughTheRegistryAndReadBack) {
  TempDir temp;
  KVT::registerColladaWriter();
  const osg::ref_ptr<osg::Node> scene = sampleScene();
  const std::vector<osg::Vec3d> expected = sortedCorners(*scene);
  // The strip's 6 vertices make 2 quads, so 4 triangles, and the fan's 5 make 3: 21 corners in
  // all.
  ASSERT_EQ(expected.size(), 3u * (4 + 3));

  // Twice: the second write comes after the library's plug-in was loaded by a read.
  for (int round = 0; round < 2; ++round) {
    // A name per round keeps the second round from passing on the first one's files.
    const std::string path = (temp / ("model" + std::to_string(round) + ".dae")).string();
    ASSERT_TRUE(osgDB::writeNodeFile(*scene, path));
    // The returned success is not enough, as a writer can report it without leaving a file.
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_TRUE(fs::is_regular_file(temp / ("model" + std::to_string(round) + "_0.jpg")));
    osg::ref_ptr<osg::Node> read;
    capture([&] { read = osgDB::readRefNodeFile(path); });
    ASSERT_TRUE(read.valid()) << path;
    FirstImage texture;
    read->accept(texture);
    ASSERT_NE(texture.image, nullptr);
    // JPEG does not keep pixel values exactly, so only the size is compared.
    EXPECT_EQ(texture.image->s(), 4);
    EXPECT_EQ(texture.image->t(), 2);
    const std::vector<osg::Vec3d> got = sortedCorners(*read);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_LT((got[i] - expected[i]).length(), 1e-5) << i;
  }

  // An independent reader opens it.
  const std::string command = "osgconv \"" + (temp / "model1.dae").string() + "\" \"" +
                              (temp / "model1.osgt").string() + "\" > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(fs::is_regular_file(temp / "model1.osgt"));
}

TEST(ColladaWriter, UnwritablePathFails) {
  TempDir temp;
  // The temporary scene lives until the full expression ends, so the reference passed to the
  // writer stays valid throughout the call.
  const auto printed = capture(
      [&] { return KVT::writeColladaFile(*sampleScene(), temp / "missing" / "model.dae"); });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("model.dae"), std::string::npos) << printed.err;
}

}  // namespace
