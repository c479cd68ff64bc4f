// Our OBJ and MTL files as a scene-graph library's OBJ plug-in reads them: the same triangles,
// positions, texture coordinates, material colours and textures.
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/NodeVisitor>
#include <osg/Texture2D>
#include <osg/TriangleIndexFunctor>
#include <osgDB/Options>
#include <osgDB/ReadFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "data/mesh.h"
#include "data/mesh_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::capture;
using lvx::testing::sampleMesh;
using lvx::testing::TempDir;
using Position = std::array<float, 3>;

struct TriangleCollector {
  const osg::Vec3Array* vertices = nullptr;
  std::vector<std::array<Position, 3>>* triangles = nullptr;
  void operator()(unsigned a, unsigned b, unsigned c) {
    auto at = [&](unsigned i) {
      const osg::Vec3& v = (*vertices)[i];
      return Position{v.x(), v.y(), v.z()};
    };
    triangles->push_back({at(a), at(b), at(c)});
  }
};

// Every drawable of the loaded scene with its triangles, colour and texture.
class SceneContents : public osg::NodeVisitor {
 public:
  SceneContents() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

  void apply(osg::Geode& geode) override {
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
      auto* geometry = geode.getDrawable(i)->asGeometry();
      if (!geometry) continue;
      auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
      ASSERT_NE(vertices, nullptr);
      osg::TriangleIndexFunctor<TriangleCollector> functor;
      functor.vertices = vertices;
      functor.triangles = &triangles;
      geometry->accept(functor);
      if (geometry->getTexCoordArray(0)) ++texturedDrawables;
      const osg::StateSet* state = geometry->getStateSet();
      if (!state) continue;
      if (auto* material = dynamic_cast<const osg::Material*>(
              state->getAttribute(osg::StateAttribute::MATERIAL))) {
        const osg::Vec4 kd = material->getDiffuse(osg::Material::FRONT);
        colours.insert({static_cast<int>(std::lround(kd.r() * 255)),
                        static_cast<int>(std::lround(kd.g() * 255)),
                        static_cast<int>(std::lround(kd.b() * 255))});
      }
      if (auto* texture = dynamic_cast<const osg::Texture2D*>(
              state->getTextureAttribute(0, osg::StateAttribute::TEXTURE))) {
        if (const osg::Image* image = texture->getImage())
          textureSizes.insert({image->s(), image->t()});
      }
    }
  }
  void apply(osg::Node& node) override { traverse(node); }

  std::vector<std::array<Position, 3>> triangles;
  std::set<std::array<int, 3>> colours;
  std::set<std::array<int, 2>> textureSizes;
  int texturedDrawables = 0;
};

TEST(ObjWriting, SceneGraphObjReaderAgrees) {
  TempDir dir;
  const KVT::Mesh mesh = sampleMesh();
  ASSERT_TRUE(capture([&] { return mesh.save(dir / "m.obj"); }).ok);

  // The plug-in turns Y-up files to Z-up unless told the file is already in its frame.
  osg::ref_ptr<osgDB::Options> options = new osgDB::Options("noRotation");
  osg::ref_ptr<osg::Node> scene = osgDB::readNodeFile((dir / "m.obj").string(), options.get());
  ASSERT_TRUE(scene) << "the OBJ plug-in could not read our file";
  SceneContents contents;
  scene->accept(contents);

  // Faces become triangles; each triangle's corners are, in order, a fan of a face of ours.
  std::multiset<std::array<Position, 3>> expected;
  for (const auto& face : mesh.faces)
    for (size_t k = 1; k + 1 < face.size(); ++k) {
      auto p = [&](uint32_t v) {
        return Position{static_cast<float>(mesh.positions[v][0]),
                        static_cast<float>(mesh.positions[v][1]),
                        static_cast<float>(mesh.positions[v][2])};
      };
      expected.insert({p(face[0]), p(face[k]), p(face[k + 1])});
    }
  // The plug-in may start a triangle at another corner: compare each as its smallest rotation.
  auto canonical = [](std::array<Position, 3> t) {
    std::array<Position, 3> best = t;
    for (int r = 0; r < 2; ++r) {
      std::rotate(t.begin(), t.begin() + 1, t.end());
      best = std::min(best, t);
    }
    return best;
  };
  std::multiset<std::array<Position, 3>> expectedCanonical, read;
  for (const auto& t : expected) expectedCanonical.insert(canonical(t));
  for (const auto& t : contents.triangles) read.insert(canonical(t));
  EXPECT_EQ(read, expectedCanonical);

  EXPECT_GT(contents.texturedDrawables, 0);
  std::set<std::array<int, 3>> colours;
  std::set<std::array<int, 2>> sizes;
  for (const auto& m : mesh.materials) {
    colours.insert({m.colour.r, m.colour.g, m.colour.b});
    sizes.insert({m.textureWidth, m.textureHeight});
  }
  EXPECT_EQ(contents.colours, colours);
  EXPECT_EQ(contents.textureSizes, sizes);
}

}  // namespace
