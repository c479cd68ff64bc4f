/*
 * Compares models read with and without the added extension, then calls the pseudo-loader directly
 * for the two refusals. The comparison goes through the registry, so the fixture's set-up makes
 * sure that the loader is known there.
 */
#include "kernel/production/formats/unlit_reader_writer.h"

#include <gtest/gtest.h>

#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include "kernel/production/formats/formats_testing.h"
#include "testing/scene_contents.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::contentsOf;

class UnlitReaderWriterTest : public lvx::testing::ModelFormatsTest {
 protected:
  void SetUp() override {
    ModelFormatsTest::SetUp();
    // The registry lives as long as the process, so a loader added for one test is found again by
    // the next.
    if (!osgDB::Registry::instance()->getReaderWriterForExtension("unlit"))
      osgDB::Registry::instance()->addReaderWriter(new KVT::UnlitReaderWriter);
  }
  lvx::testing::TempDir dir;
};

// "<model>.unlit" is the model as its own reader gives it, ours or the library's, under a group
// that switches lighting off for all below it.
TEST_F(UnlitReaderWriterTest, GivesTheModelWithLightingOffBelowIt) {
  const osg::ref_ptr<osg::Geode> grid = lvx::testing::geodeOf(lvx::testing::gridGeometry(4));
  for (const char* name : {"grid.kvt", "grid.osgb", "grid.obj"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    ASSERT_TRUE(osgDB::writeNodeFile(*grid, file.string()));
    // The reference is the model as read back, not grid itself, because a format may store the
    // geometry differently.
    const osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(file.string());
    const osg::ref_ptr<osg::Node> unlit = osgDB::readRefNodeFile(file.string() + ".unlit");
    ASSERT_TRUE(model && unlit);
    const osg::StateSet* state = unlit->getStateSet();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->getMode(GL_LIGHTING),
              osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    ASSERT_TRUE(unlit->asGroup());
    EXPECT_EQ(unlit->asGroup()->getNumChildren(), 1u);
    EXPECT_EQ(contentsOf(*unlit).canonicalTriangles(), contentsOf(*model).canonicalTriangles());
    // 4 x 4 cells of two triangles make 32; the number also rules out two models that agree by
    // being empty.
    EXPECT_EQ(contentsOf(*unlit).triangles.size(), 32u);
  }
}

// A model that cannot be read fails as its reader says; another extension is not handled.
TEST_F(UnlitReaderWriterTest, AMissingModelFailsAndOtherFilesAreNotHandled) {
  const KVT::UnlitReaderWriter reader;
  auto absent = reader.readNode((dir / "absent.osgb.unlit").string(), nullptr);
  EXPECT_FALSE(absent.validNode());
  EXPECT_NE(absent.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
  // This test writes no grid.osgb: the extension is checked before the file is looked for, so its
  // absence does not matter.
  EXPECT_EQ(reader.readNode((dir / "grid.osgb").string(), nullptr).status(),
            osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
}

}  // namespace
