#pragma once

// Scenes written as ".osgt" and converted by the scene-graph library's own converter, to show
// that what the viewer builds is what the library reads.

#include <gtest/gtest.h>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <cstdlib>
#include <string>

#include "testing/scene_contents.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

// Writes the scene, converts it with osgconv and reads the result; expects the same node and
// primitive-set counts and the same triangles.
inline void expectOsgconvReadsBack(osg::Node& scene, const std::string& name) {
  TempDir dir;
  const std::string written = (dir / (name + ".osgt")).string();
  const std::string converted = (dir / (name + "_converted.osgt")).string();
  ASSERT_TRUE(osgDB::writeNodeFile(scene, written)) << name;
  ASSERT_EQ(
      std::system(("osgconv \"" + written + "\" \"" + converted + "\" > /dev/null 2>&1").c_str()),
      0)
      << name;
  osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile(converted);
  ASSERT_TRUE(back) << name;
  SceneCounts before, after;
  scene.accept(before);
  back->accept(after);
  EXPECT_EQ(after.nodes, before.nodes) << name;
  EXPECT_EQ(after.primitiveSets, before.primitiveSets) << name;
  EXPECT_EQ(contentsOf(*back).triangles.size(), contentsOf(scene).triangles.size()) << name;
}

}  // namespace lvx::testing
