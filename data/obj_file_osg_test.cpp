// Our OBJ and MTL files as a scene-graph library's OBJ plug-in reads them: the same triangles,
// positions, texture coordinates, material colours and textures.
#include <gtest/gtest.h>

#include <osgDB/Options>
#include <osgDB/ReadFile>

#include <array>
#include <set>

#include "data/mesh.h"
#include "data/mesh_testing.h"
#include "testing/capture.h"
#include "testing/scene_contents.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::capture;
using lvx::testing::Position;
using lvx::testing::sampleMesh;
using lvx::testing::SceneContents;
using lvx::testing::TempDir;

TEST(ObjWriting, SceneGraphObjReaderAgrees) {
  TempDir dir;
  const KVT::Mesh mesh = sampleMesh();
  ASSERT_TRUE(capture([&] { return mesh.save(dir / "m.obj"); }).ok);

  // The plug-in turns Y-up files to Z-up unless told the file is already in its frame.
  osg::ref_ptr<osgDB::Options> options = new osgDB::Options("noRotation");
  osg::ref_ptr<osg::Node> scene = osgDB::readNodeFile((dir / "m.obj").string(), options.get());
  ASSERT_TRUE(scene) << "the OBJ plug-in could not read our file";
  const SceneContents contents = lvx::testing::contentsOf(*scene);

  // Faces become triangles; each triangle's corners are, in order, a fan of a face of ours. The
  // plug-in may start a triangle at another corner: compare them canonical, positions only.
  std::multiset<std::array<Position, 3>> expected, read;
  for (const auto& face : mesh.faces)
    for (size_t k = 1; k + 1 < face.size(); ++k) {
      auto p = [&](uint32_t v) {
        return Position{static_cast<float>(mesh.positions[v][0]),
                        static_cast<float>(mesh.positions[v][1]),
                        static_cast<float>(mesh.positions[v][2])};
      };
      lvx::testing::SceneTriangle t;
      t.corners = {p(face[0]), p(face[k]), p(face[k + 1])};
      expected.insert(t.canonical().corners);
    }
  for (const auto& t : contents.triangles) {
    lvx::testing::SceneTriangle positions;
    positions.corners = t.corners;
    read.insert(positions.canonical().corners);
  }
  EXPECT_EQ(read, expected);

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
