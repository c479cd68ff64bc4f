/*
 * Builds small tiled scenes in a temporary folder, exports them and reads both results back. The
 * fixture writes sixty tiles and an argument list with awkward entries: an unpaged model, a
 * missing one, a repeated one and a height option that must disappear. The tests then check the
 * root model through a plain read and through the library's own converter, the scene file through
 * its stored arguments and by opening it. Files that are named but never written make a walk that
 * reads too deep fail.
 */
#include "scenecomposer/instant_loading.h"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <cfloat>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/production/formats/kvt_reader_writer.h"
#include "scenecomposer/lvx_scene.h"
#include "testing/container.h"
#include "testing/locale.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace lvx::scenecomposer {
namespace {

namespace fs = std::filesystem;
using lvx::testing::readContainer;
using lvx::testing::TempDir;

// A square of side `side` at height `z` around (x, y).
osg::ref_ptr<osg::Geode> square(float x, float y, float z, float side) {
  // Each corner is the centre plus or minus half the side: x = 100 with side 20 spans 90 to 110.
  osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
  for (const auto& c : {osg::Vec2(-1, -1), osg::Vec2(1, -1), osg::Vec2(1, 1), osg::Vec2(-1, 1)}) {
    v->push_back(osg::Vec3(x + c.x() * side / 2, y + c.y() * side / 2, z));
  }
  osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
  g->setVertexArray(v.get());
  g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(g.get());
  return geode;
}

// A paged node with its own square and the finer files.
osg::ref_ptr<osg::PagedLOD> paged(float x, float side, const std::vector<std::string>& files) {
  osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
  // The centre's height of 5 differs from the square's height of 1, so a test can tell which of
  // the two the placeholder took. The pixel range mode likewise shows whether the export replaced
  // it.
  lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
  lod->setCenter(osg::Vec3(x, 0, 5));
  lod->setRadius(side);
  lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
  lod->addChild(square(x, 0, 1, side).get(), 0, 300);
  // Index 0 is the square, so the files start at 1; the increment comes in the second call so that
  // name and range share an index.
  unsigned i = 1;
  for (const std::string& file : files) {
    lod->setFileName(i, file);
    lod->setRange(i++, 300, 1e30f);
  }
  return lod;
}

// A failed assertion here leaves only this helper; the failure is recorded, but the calling test
// goes on.
void write(osg::Node& node, const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(osgDB::writeNodeFile(node, path.string())) << path;
}

// Tiles "Data/Tile_<k>/Tile_<k>.lvx" of three levels (L14 top, L15, two L16 files whose own
// children are never written, so reading one fails the export); the last tile's L15 file is a
// group of two paged nodes.
class InstantLoadingTest : public ::testing::Test {
 protected:
  static constexpr int kTiles = 60;
  void SetUp() override {
    KVT::registerModelFormats();
    // Tiles stand 100 apart along x, and their index is in both the folder and the file name, so
    // the order in the root group can be checked.
    for (int k = 0; k < kTiles; ++k) {
      const std::string tile = "Tile_" + std::to_string(k);
      const fs::path folder = dir / "Data" / tile;
      const float x = 100.0f * k;
      const float side = k == 7 ? 40.0f : 20.0f;  // one larger tile sets the extent
      write(*paged(x, side, {tile + "_L15.lvx"}), folder / (tile + ".lvx"));
      // Both shapes lead to two L16 files: one node naming two files, or a group of two nodes
      // naming one each. The walk must follow either.
      if (k == kTiles - 1) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->addChild(paged(x, side / 2, {tile + "_L16_0.lvx"}).get());
        group->addChild(paged(x + 30, side / 2, {tile + "_L16_1.lvx"}).get());
        write(*group, folder / (tile + "_L15.lvx"));
      } else {
        write(*paged(x, side / 2, {tile + "_L16_0.lvx", tile + "_L16_1.lvx"}),
              folder / (tile + "_L15.lvx"));
      }
      for (int n = 0; n < 2; ++n) {
        write(*paged(x, side / 4, {tile + "_L17_" + std::to_string(n) + ".lvx"}),
              folder / (tile + "_L16_" + std::to_string(n) + ".lvx"));
      }
      arguments.push_back("Data/" + tile + "/" + tile + ".lvx");
    }
    // A bare geode, not a paged node, so the export has to keep it as a model of the new scene.
    write(*square(0, 0, 0, 1), dir / "Data" / "plain" / "plain.lvx");
    // The third entry repeats tile 3 to provoke the duplicate warning. The height option in the
    // middle must vanish with its value, while the options around it keep their order.
    arguments.insert(
        arguments.end(),
        {"Data/plain/plain.lvx", "Data/missing/missing.lvx", arguments[3], "--title", "A b",
         "--min_height_relative", "12", "--navigation_mode", "hand", "--max_paged_lod", "200"});
  }

  std::string output() const { return (dir / "site_opt.lvx").string(); }

  TempDir dir;
  std::vector<std::string> arguments;
};

// With default options the requested level is each tile's top file, so the walk opens nothing
// finer.
TEST_F(InstantLoadingTest, GathersThePagedNodesOfEveryTile) {
  std::ostringstream log;
  std::vector<std::uint32_t> positions;
  ASSERT_TRUE(writeInstantLoadingScene(arguments, output(), InstantLoadingOptions(), log,
                                       [&](std::uint32_t p) {
                                         positions.push_back(p);
                                         return true;
                                       }))
      << log.str();
  // Every argument but the value of the dropped height option.
  EXPECT_EQ(positions.size(), arguments.size() - 1);
  // The value skipped with --min_height_relative is the one position not reported; counting starts
  // at 1.
  EXPECT_EQ(positions.front(), 1u);
  EXPECT_NE(log.str().find("Warning: Data/missing/missing.lvx not found."), std::string::npos);
  EXPECT_NE(log.str().find("Warning: Data/Tile_3/Tile_3.lvx duplicated."), std::string::npos);
  // The tiles are gone, replaced by the root model in front. In the constraints, 40 is the side of
  // tile 7, the largest, and 8000 the default viewing distance.
  EXPECT_EQ(readContainer(dir / "site_opt.lvx", "args"),
            "site_opt.kvt Data/plain/plain.lvx --title \"A b\" --navigation_mode hand "
            "--max_paged_lod 200 --instant_loading --fov 15 --lod_scale 1 --motion_constraints "
            "\"0 0 40 8000\"\n");

  const osg::ref_ptr<osg::Node> read = osgDB::readRefNodeFile((dir / "site_opt.kvt").string());
  ASSERT_TRUE(read);
  ASSERT_EQ(std::string(read->className()), "Group");
  const osg::Group& root = *read->asGroup();
  // One node per tile: the repeated tile 3 adds no second node, and the unpaged model is not
  // gathered. Nodes follow the argument order, so index i below is tile i.
  ASSERT_EQ(root.getNumChildren(), static_cast<unsigned>(kTiles));
  for (unsigned i = 0; i < root.getNumChildren(); ++i) {
    const auto* node = dynamic_cast<const osg::PagedLOD*>(root.getChild(i));
    ASSERT_TRUE(node) << i;
    // The export passes the directory without a final slash; setDatabasePath adds it.
    EXPECT_EQ(node->getDatabasePath(), "Data/Tile_" + std::to_string(i) + "/");
    EXPECT_EQ(node->getRangeMode(), osg::LOD::DISTANCE_FROM_EYE_POINT);
    // The two ranges meet at 8000: the placeholder from there outwards, the finer file from 0 up
    // to it.
    EXPECT_EQ(node->getMinRange(0), 8000.0f);
    EXPECT_EQ(node->getMaxRange(0), FLT_MAX);
    EXPECT_EQ(node->getMinRange(1), 0.0f);
    EXPECT_EQ(node->getMaxRange(1), 8000.0f);
  }
  // The placeholder over the central 60 % of tile 1's square (x 90..110), at the centre's height.
  const auto* first = static_cast<const osg::PagedLOD*>(root.getChild(1));
  // The finer file keeps its bare name; only the database path tells where it lies.
  EXPECT_EQ(first->getFileName(1), "Tile_1_L15.lvx");
  const osg::Geode* placeholder = first->getChild(0)->asGeode();
  ASSERT_TRUE(placeholder);
  const osg::Geometry* geometry = placeholder->getDrawable(0)->asGeometry();
  const auto* vertices = static_cast<const osg::Vec3Array*>(geometry->getVertexArray());
  // Tile 1 spans x 90 to 110 and y -10 to 10, so x is 0.8 * 90 + 0.2 * 110 = 94 and y is 0.8 * -10
  // + 0.2 * 10 = -6. The height is the centre's 5, not the square's 1.
  const std::vector<osg::Vec3> expected{{94, -6, 5}, {106, -6, 5}, {106, 6, 5}, {94, 6, 5}};
  ASSERT_EQ(vertices->size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(((*vertices)[k] - expected[k]).length(), 0.0f, 1e-4f) << k;
  }
  const auto* colours = static_cast<const osg::Vec4Array*>(geometry->getColorArray());
  ASSERT_EQ(colours->size(), 1u);
  EXPECT_EQ((*colours)[0], osg::Vec4(0.7f, 0.7f, 0.7f, 0.1f));
  EXPECT_EQ(colours->getBinding(), osg::Array::BIND_PER_PRIMITIVE_SET);
  // Masked, because a mode value may carry override bits beside ON.
  EXPECT_EQ(geometry->getStateSet()->getMode(GL_BLEND) & osg::StateAttribute::ON,
            osg::StateAttribute::ON);
  const auto* triangles = dynamic_cast<const osg::DrawElementsUInt*>(geometry->getPrimitiveSet(0));
  ASSERT_TRUE(triangles);
  EXPECT_EQ(std::vector<unsigned>(triangles->begin(), triangles->end()),
            (std::vector<unsigned>{0, 1, 2, 0, 2, 3}));

  // The copy opens as an instant-loading scene.
  LVXScene scene;
  ASSERT_EQ(scene.open(QString::fromStdString(output())).status, 0);
  EXPECT_TRUE(scene.instantLoading);
  EXPECT_EQ(scene.models.front(), "site_opt.kvt");
}

// The converter runs in a process of its own and finds the plug-in through OSG_LIBRARY_PATH, so
// this passes only if the root model is readable without the formats registered in this one.
TEST_F(InstantLoadingTest, TheLibrarysOwnConverterReadsTheRootModel) {
  std::ostringstream log;
  ASSERT_TRUE(writeInstantLoadingScene(arguments, output(), InstantLoadingOptions(), log));
  bool ok = false;
  const std::string said = lvx::testing::runShellCommand(
      std::string("env OSG_LIBRARY_PATH=") + LVX_OSG_LIBRARY_PATH + " osgconv " +
          lvx::testing::shellQuoted(dir / "site_opt.kvt") + " " +
          lvx::testing::shellQuoted(dir / "converted.osgt"),
      &ok);
  // The converter's output is shown on failure, since its exit status alone would not tell the
  // cause.
  ASSERT_TRUE(ok) << said;
  const osg::ref_ptr<osg::Node> read = osgDB::readRefNodeFile((dir / "converted.osgt").string());
  ASSERT_TRUE(read && read->asGroup());
  ASSERT_EQ(read->asGroup()->getNumChildren(), static_cast<unsigned>(kTiles));
  const auto* node = dynamic_cast<const osg::PagedLOD*>(read->asGroup()->getChild(0));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->getDatabasePath(), "Data/Tile_0/");
  EXPECT_EQ(node->getMaxRange(1), 8000.0f);
}

// Here the walk must pass through the L14 and L15 files and stop at L16, with the constraints off
// and a height set.
TEST_F(InstantLoadingTest, LowestLevelRewritesOnlyThatLevelWithoutReadingItsChildren) {
  InstantLoadingOptions options;
  options.lowestLevel = "L16";
  options.constraintsEnabled = false;
  options.minHeight = 120.0f;
  std::ostringstream log;
  // The L17 files do not exist: reading one would fail the export.
  ASSERT_TRUE(writeInstantLoadingScene(arguments, output(), options, log)) << log.str();
  const osg::ref_ptr<osg::Node> read = osgDB::readRefNodeFile((dir / "site_opt.kvt").string());
  ASSERT_TRUE(read && read->asGroup());
  // Two L16 files per tile make 120 nodes, the last tile's reached through its group.
  ASSERT_EQ(read->asGroup()->getNumChildren(), static_cast<unsigned>(2 * kTiles));
  for (unsigned i = 0; i < read->asGroup()->getNumChildren(); ++i) {
    const auto* node = static_cast<const osg::PagedLOD*>(read->asGroup()->getChild(i));
    // A gathered L16 node still names its L17 file, which shows that the right level was
    // rewritten.
    EXPECT_NE(node->getFileName(1).find("_L17_"), std::string::npos) << i;
    // Without constraints the switch distance is FLT_MAX: the placeholder's range starts where it
    // ends, and the finer file covers every distance.
    EXPECT_EQ(node->getMinRange(0), FLT_MAX);
    EXPECT_EQ(node->getMaxRange(1), FLT_MAX);
  }
  // No field of view or motion constraints are added, and the height is the one from the options,
  // not the scene's dropped relative one.
  EXPECT_EQ(readContainer(dir / "site_opt.lvx", "args"),
            "site_opt.kvt Data/plain/plain.lvx --title \"A b\" --navigation_mode hand "
            "--max_paged_lod 200 --instant_loading --min_height 120\n");
}

TEST_F(InstantLoadingTest, NumbersAreWrittenWhateverTheUsersLocale) {
  InstantLoadingOptions options;
  options.constraintsEnabled = false;
  options.minHeight = 1234.5f;
  std::ostringstream log;
  {
    // The comma locale lasts only for the export. Formatting that followed it would write "1234,5"
    // and miss the expected text.
    lvx::testing::CommaDecimalLocale comma;
    ASSERT_TRUE(writeInstantLoadingScene(arguments, output(), options, log)) << log.str();
  }
  const std::string line = readContainer(dir / "site_opt.lvx", "args");
  EXPECT_NE(line.find(" --min_height 1234.5\n"), std::string::npos) << line;
}

TEST_F(InstantLoadingTest, FailuresLogTheirLineAndCancelWritesNothing) {
  write(*square(0, 0, 0, 1), dir / "Data" / "odd" / "odd.lvx");
  // The first child is a proper paged node and the second is not, so the walk has to check the
  // whole group and not just its first entry.
  osg::ref_ptr<osg::Group> badGroup = new osg::Group;
  badGroup->addChild(paged(0, 1, {}).get());
  badGroup->addChild(square(0, 0, 0, 1).get());
  write(*badGroup, dir / "Data" / "bad" / "bad_L15.lvx");
  // Asked for "L16", the walk does not match this top file and goes on to open the bad group below
  // it.
  write(*paged(0, 1, {"bad_L15.lvx"}), dir / "Data" / "bad" / "bad.lvx");
  // Names a finer file that is never written, so the walk fails when it tries to read it.
  write(*paged(0, 1, {"gone_L15.lvx"}), dir / "Data" / "gone" / "gone.lvx");
  // Has no finer files at all: the queue runs empty before the level is met.
  write(*paged(0, 1, {}), dir / "Data" / "solo" / "solo.lvx");
  // The expected line need only occur somewhere in the log, so other messages may stand around it.
  struct Case {
    std::vector<std::string> arguments;
    std::string lowestLevel;
    std::string line;
  };
  const Case cases[] = {
      {{"http://host/t.lvx"}, "", "Fatal: cannot handle remote file http://host/t.lvx."},
      {{"https://host/t.lvx"}, "", "Fatal: cannot handle remote file https://host/t.lvx."},
      {{"Data/bad/bad.lvx"}, "L16", "Fatal: bad child node type bad_L15.lvx."},
      {{"Data/gone/gone.lvx"}, "L16", "Fatal: invalid file gone_L15.lvx."},
      {{"Data/solo/solo.lvx"},
       "L16",
       "Fatal: required lod_skip_level not found in tile Data/solo/solo.lvx."},
      {{"Data/Tile_0/Tile_0.lvx", "--title", "\xE6\xBC\xA2"}, "", "Latin-1"},
  };
  for (const Case& c : cases) {
    InstantLoadingOptions options;
    options.lowestLevel = c.lowestLevel;
    std::ostringstream log;
    EXPECT_FALSE(writeInstantLoadingScene(c.arguments, output(), options, log)) << c.line;
    EXPECT_NE(log.str().find(c.line), std::string::npos) << log.str();
    // All cases share one output name, so a scene file left by one would show up here.
    EXPECT_FALSE(fs::exists(dir / "site_opt.lvx")) << c.line;
  }
  // A cancel during the models writes nothing.
  std::ostringstream log;
  // Positions 1 to 9 are accepted and the tenth cancels, when nine tiles are already gathered in
  // memory.
  EXPECT_FALSE(writeInstantLoadingScene(arguments, output(), InstantLoadingOptions(), log,
                                        [](std::uint32_t p) { return p < 10; }));
  EXPECT_FALSE(fs::exists(dir / "site_opt.lvx"));
  EXPECT_FALSE(fs::exists(dir / "site_opt.kvt"));
  // A root name taken by something other than a model (a logo) is never replaced.
  lvx::testing::writeContainer(dir / "site_opt.kvt", "png bytes", "png");
  // The tiles are walked normally here; the refusal comes just before the root model would be
  // written.
  EXPECT_FALSE(writeInstantLoadingScene(arguments, output(), InstantLoadingOptions(), log));
  EXPECT_NE(log.str().find("Fatal: site_opt.kvt exists and is not a model file."),
            std::string::npos);
  // The earlier container must survive with its content unchanged, not merely exist.
  EXPECT_EQ(readContainer(dir / "site_opt.kvt", "png"), "png bytes");
}

}  // namespace
}  // namespace lvx::scenecomposer
