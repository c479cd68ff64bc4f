#include "viewer/lvx_project.h"

#include <gtest/gtest.h>
#include <osgDB/Registry>

#include <cmath>
#include <string>
#include <vector>

#include "viewer/scene_arguments.h"
#include "viewer/viewer_log_testing.h"

namespace lvx::viewer {
namespace {

using Arguments = std::vector<std::string>;
using Paths = std::vector<std::filesystem::path>;

class LVXProjectTest : public ::testing::Test {
 protected:
  // The HTTP model reader registers "http" when it is created; nothing else makes an address.
  void SetUp() override { osgDB::Registry::instance()->registerProtocol("http"); }
  lvx::testing::ViewerLogRecorder log;
};

TEST_F(LVXProjectTest, NeedsAModelBeforeTheOptions) {
  LVXProject empty;
  EXPECT_FALSE(empty.readArguments({}, "/base"));

  LVXProject optionsFirst;
  EXPECT_FALSE(optionsFirst.readArguments({"--fov", "30", "a.osgb"}, "/base"));
  EXPECT_TRUE(optionsFirst.models.empty());
  EXPECT_EQ(optionsFirst.fov, 0);

  LVXProject single;
  ASSERT_TRUE(single.readArguments({"a.osgb"}, "/base"));
  EXPECT_EQ(single.models, Paths{"a.osgb"});
  EXPECT_FALSE(single.fromSceneFile);
  EXPECT_EQ(single.baseDirectory, "/base");
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(LVXProjectTest, ReportsUnrecognizedArgumentsAndKeepsGoing) {
  LVXProject project;
  ASSERT_TRUE(project.readArguments(
      {"a.osgb", "b.osgb", "--fov", "30", "c.osgb", "--bogus", "--lod_scale", "2"}, "/base"));
  EXPECT_EQ(project.models, (Paths{"a.osgb", "b.osgb"}));
  EXPECT_EQ(project.fov, 30);
  EXPECT_EQ(project.lodScale, 2);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0],
            std::make_pair(4, std::string("Unrecognized arguments: c.osgb --bogus")));
}

TEST_F(LVXProjectTest, AnOptionWithoutItsArgumentIsDropped) {
  LVXProject lastTitle;
  ASSERT_TRUE(lastTitle.readArguments({"a.osgb", "--title"}, "/base"));
  EXPECT_EQ(lastTitle.title, "");
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], std::make_pair(4, std::string("Failed to read --title argument")));

  LVXProject lastFov;
  ASSERT_TRUE(lastFov.readArguments({"a.osgb", "--fov"}, "/base"));
  EXPECT_EQ(lastFov.fov, 0);
  EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(LVXProjectTest, ReadsEveryOption) {
  LVXProject p;
  ASSERT_TRUE(p.readArguments({"m.osgb",
                               "--title",
                               "T",
                               "--local",
                               "46.5 6.6",
                               "--srs",
                               "EPSG:2056",
                               "--srs_origin",
                               "1 2 3",
                               "--height_fix",
                               "-2.5",
                               "--logo",
                               "logo.png",
                               "--instant_loading",
                               "--min_height_relative",
                               "5",
                               "--max_height",
                               "90",
                               "--max_vertical_deviation",
                               "30",
                               "--motion_constraints",
                               "box",
                               "--max_paged_lod",
                               "12.9",
                               "--lod_scale",
                               "1.5",
                               "--lod_range_conversion",
                               "2",
                               "--fov",
                               "60",
                               "--db_threads",
                               "4",
                               "--environment",
                               "env.osgb",
                               "--sky_dir",
                               "sky",
                               "--texture",
                               "ON",
                               "--second_model",
                               "s.osgb",
                               "--anim",
                               "path.txt"},
                              "/base"));
  EXPECT_EQ(p.title, "T");
  EXPECT_EQ(p.localOrigin, "46.5 6.6");
  EXPECT_EQ(p.srs, "EPSG:2056");
  EXPECT_EQ(p.srsOrigin, "1 2 3");
  EXPECT_EQ(p.heightFix, -2.5);
  EXPECT_EQ(p.logo, "logo.png");
  EXPECT_TRUE(p.instantLoading);
  EXPECT_TRUE(p.minHeightSet && p.minHeightRelative);
  EXPECT_EQ(p.minHeight, 5);
  EXPECT_TRUE(p.maxHeightSet);
  EXPECT_FALSE(p.maxHeightRelative);
  EXPECT_EQ(p.maxHeight, 90);
  EXPECT_TRUE(p.maxVerticalDeviationSet);
  EXPECT_EQ(p.maxVerticalDeviation, 30);
  EXPECT_TRUE(p.motionConstraintsSet);
  EXPECT_EQ(p.motionConstraints, "box");
  EXPECT_EQ(p.maxPagedLOD, 12);
  EXPECT_EQ(p.lodScale, 1.5);
  EXPECT_EQ(p.lodRangeConversion, 2);
  EXPECT_EQ(p.fov, 60);
  EXPECT_EQ(p.dbThreads, 4);
  EXPECT_EQ(p.environment, "env.osgb");
  EXPECT_EQ(p.skyDirectory, "sky");
  EXPECT_TRUE(p.texture);
  EXPECT_EQ(p.secondModel, "s.osgb");
  EXPECT_EQ(p.animationFile, "path.txt");
  EXPECT_EQ(p.navigationMode, 0);
  EXPECT_FALSE(p.remote);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(LVXProjectTest, OptionValuesFollowTheirRules) {
  struct Case {
    Arguments options;
    int navigationMode;
    bool texture;
    int maxPagedLOD;
    int dbThreads;
    double fov;
  };
  const std::vector<Case> cases = {
      {{}, 1, true, 0, 1, 0},
      {{"--fov", "abc"}, 1, true, 0, 1, 0},
      {{"--fov", "nan"}, 1, true, 0, 1, 0},
      {{"--max_paged_lod", "12.9"}, 1, true, 12, 1, 0},
      {{"--max_paged_lod", "1e20"}, 1, true, 0, 1, 0},
      {{"--min_height", "5"}, 0, true, 0, 1, 0},
      {{"--min_height", "5", "--navigation_mode", "walk"}, 1, true, 0, 1, 0},
      {{"--navigation_mode", "hand"}, 0, true, 0, 1, 0},
      {{"--motion_constraints", "x"}, 0, true, 0, 1, 0},
      {{"--texture", "on"}, 1, false, 0, 1, 0},
      {{"--texture", "OFF"}, 1, false, 0, 1, 0},
      {{"--db_threads", "0"}, 1, true, 0, 1, 0},
      {{"--db_threads", "1000"}, 1, true, 0, 64, 0},
      {{"--db_threads", "-3"}, 1, true, 0, 1, 0},
      {{"--db_threads", "3e10"}, 1, true, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Arguments arguments{"a.osgb"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    LVXProject p;
    ASSERT_TRUE(p.parseArguments(arguments, "/base"));
    const std::string label = ::testing::PrintToString(c.options);
    EXPECT_EQ(p.navigationMode, c.navigationMode) << label;
    EXPECT_EQ(p.texture, c.texture) << label;
    EXPECT_EQ(p.maxPagedLOD, c.maxPagedLOD) << label;
    EXPECT_EQ(p.dbThreads, c.dbThreads) << label;
    EXPECT_EQ(p.fov, c.fov) << label;
  }
}

TEST_F(LVXProjectTest, TransformNeedsSixteenNumbers) {
  LVXProject full;
  ASSERT_TRUE(full.parseArguments(
      {"a.osgb", "--transform", "1 0 0 0\n0 1 0 0 0 0 1 0 10 20 30.5 1"}, "/base"));
  EXPECT_TRUE(full.transformSet);
  EXPECT_EQ(full.transform[12], 10);
  EXPECT_EQ(full.transform[14], 30.5);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(
      log.messages()[0],
      std::make_pair(1, std::string("Transformation set: 1 0 0 0 0 1 0 0 0 0 1 0 10 20 30.5 1 ")));

  LVXProject shortOne;
  ASSERT_TRUE(shortOne.parseArguments({"a.osgb", "--transform", "1 0 0"}, "/base"));
  EXPECT_FALSE(shortOne.transformSet);
  EXPECT_EQ(shortOne.transform[0], 0);
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[1],
            std::make_pair(4, std::string("Failed to read --transform argument")));
}

TEST_F(LVXProjectTest, CompletesAddressesAndBaseDirectory) {
  LVXProject withBase;
  ASSERT_TRUE(withBase.parseArguments({"Data/t.lvx", "http://other/x.lvx", "--url_base",
                                       "http://host/tiles/", "--logo", "l.png", "--sky_dir", "sky"},
                                      ""));
  EXPECT_EQ(withBase.models, (Paths{"http://host/tiles/Data/t.lvx", "http://other/x.lvx"}));
  EXPECT_EQ(withBase.logo, "http://host/tiles/l.png");
  EXPECT_EQ(withBase.skyDirectory, "http://host/tiles/sky");
  EXPECT_TRUE(withBase.remote);
  EXPECT_TRUE(withBase.baseDirectory.empty());

  LVXProject noSeparator;
  ASSERT_TRUE(noSeparator.parseArguments({"t.lvx", "--url_base", "http://host/tiles"}, ""));
  EXPECT_EQ(noSeparator.models, Paths{"http://host/tiles/t.lvx"});

  LVXProject secure;
  ASSERT_TRUE(secure.parseArguments({"https://host/t.lvx"}, ""));
  EXPECT_FALSE(secure.remote);
  EXPECT_EQ(secure.baseDirectory, std::filesystem::current_path());

  LVXProject absolute;
  ASSERT_TRUE(absolute.parseArguments({"/data/p/t.osgb"}, ""));
  EXPECT_EQ(absolute.baseDirectory, "/data/p");

  LVXProject remoteLogo;
  ASSERT_TRUE(remoteLogo.parseArguments({"t.osgb", "--logo", "http://host/l.png"}, "/b"));
  EXPECT_TRUE(remoteLogo.remote);
  EXPECT_EQ(remoteLogo.baseDirectory, "/b");
}

TEST(ToNumberOrZero, ReadsOnlyWholeFiniteNumbers) {
  const std::vector<std::pair<std::string, double>> table = {
      {"30", 30},      {"-2.5", -2.5},   {"+4", 4},    {"1e3", 1000}, {"1.5E-1", 0.15}, {".5", 0.5},
      {"abc", 0},      {"", 0},          {"12abc", 0}, {"1e", 0},     {"1E", 0},        {"3+", 0},
      {"3-", 0},       {"+-1", 0},       {" 1", 0},    {"1 ", 0},     {"nan", 0},       {"NAN", 0},
      {"infinity", 0}, {"-INFINITY", 0}, {"1e400", 0}, {"0x10", 0}};
  for (const auto& [text, value] : table) EXPECT_EQ(toNumberOrZero(text), value) << text;
}

TEST(ModelFileExtension, KnowsTheViewersFormats) {
  const std::vector<std::pair<std::string, bool>> table = {
      {"a.obj", true},   {"a.lvx", true}, {"dir/a.OSGB", true}, {"a.osgt", true},
      {"a.ive", true},   {"a.osg", true}, {"a.Ply", true},      {"a.kvt", true},
      {"a.kvtx", false}, {"a", false},    {"a.png", false},     {"osgb", false}};
  for (const auto& [path, expected] : table)
    EXPECT_EQ(KVT::isModelFileExtension(path), expected) << path;
}

}  // namespace
}  // namespace lvx::viewer
