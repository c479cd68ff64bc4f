/*
 * Checks the composer's scene against real container files in a temporary directory: how it opens
 * and fails, what parsing keeps, how arguments are quoted and what a save writes. Two tests also
 * read the saved file with the viewer's code, and one starts from a scene made by the production
 * kernel, so a change to the format in one of the three shows up here. The path helpers are tested
 * on real folders as well.
 */
#include "scenecomposer/lvx_scene.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>
#include <vector>

#include "core/child_process.h"
#include "kernel/production/formats/lvx_scene_file.h"
#include "kernel/production/lvx_scene.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/gui/qt_print.h"
#include "testing/temp_dir.h"
#include "viewer/lvx_project.h"
#include "viewer/scene_arguments.h"

namespace {

namespace fs = std::filesystem;
using lvx::scenecomposer::LVXScene;
using lvx::testing::readContainer;
using lvx::testing::TempDir;
using lvx::testing::writeContainer;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// GoogleTest builds a new fixture for each test, so tests do not share `dir`. Within one test,
// calls to scene() with the default name overwrite the same file.
class SceneTest : public ::testing::Test {
 protected:
  // A scene file holding `payload` (Latin-1 bytes) at dir/name.
  QString scene(const std::string& payload, const std::string& name = "s.lvx",
                const std::string& type = "args") {
    writeContainer(dir / name, payload, type);
    return q(dir / name);
  }
  TempDir dir;
};

TEST_F(SceneTest, OpenStatuses) {
  writeContainer(dir / "tile.lvx", "model", "osgb");
  lvx::testing::writeFile(dir / "plain.lvx", "not a container");
  // The content is a good scene, so only the upper-case extension can cause status 4 below.
  scene("a.lvx --title x ", "scene.LVX");
  struct Case {
    QString path;
    int status;
    QString text;
  };
  const Case cases[] = {
      {q(dir / "scene.LVX"), 4, "File not handled. Only LVX scene files are supported."},
      {q(dir / "missing.lvx"), 1, "Could not load file."},
      {q(dir / "plain.lvx"), 2, "Invalid LVX file."},
      {q(dir / "tile.lvx"), 3, "Invalid LVX scene file. Only scene files are supported."},
  };
  for (const Case& c : cases) {
    LVXScene s;
    // A marker: had the failing open cleared the scene, the title would be empty afterwards.
    s.title = "kept";
    const LVXScene::Result result = s.open(c.path);
    EXPECT_EQ(result.status, c.status) << c.path.toStdString();
    EXPECT_EQ(result.statusText(), c.text);
    EXPECT_TRUE(result.messages.isEmpty());
    EXPECT_EQ(s.title, "kept");  // a failed open changes nothing
    EXPECT_FALSE(LVXScene::isSceneFile(c.path));
  }
  // A payload beyond the limit is refused without being read.
  const QString big = scene(std::string(KVT::kMaxScenePayloadBytes + 70000, 'a'));
  EXPECT_EQ(LVXScene().open(big).status, 5);
}

TEST_F(SceneTest, ParseMessagesAndDefaults) {
  struct Case {
    std::string payload;
    QStringList messages;
  };
  // Each of these opens with status 0, since parsing problems are only messages. The frame file is
  // looked for in the temporary directory, where it is missing, and the last case shows an option
  // that loses its value silently.
  const Case cases[] = {
      {"--title x ", {"No model found"}},
      {"a.lvx --title", {"Failed to read --title argument"}},
      {"a.lvx --max_height", {"Failed to read --max_height argument"}},
      {"a.lvx --local no_file.txt", {"Failed to read --local argument"}},
      {"a.lvx --srs", {}},
  };
  for (const Case& c : cases) {
    LVXScene s;
    const LVXScene::Result result = s.open(scene(c.payload));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.messages, c.messages) << c.payload;
    EXPECT_TRUE(s.isOpen);
  }
  LVXScene s;
  s.open(scene("a.lvx --srs"));
  EXPECT_TRUE(s.hasSrs);
  // hasSrs is true but srs is empty, so no "--srs" is written, while the navigation mode appears
  // although it was never given.
  EXPECT_EQ(s.viewerArguments(), (QStringList{"a.lvx", "--navigation_mode", "orbit"}));
  // A height constraint without a navigation mode means hand navigation; no SRS, no height fix.
  s.open(scene("a.lvx --max_height 120 --height_fix 3 --db_threads 16 --motion_constraints x"));
  EXPECT_TRUE(s.handNavigation);
  EXPECT_TRUE(s.motionConstraintsGiven);
  EXPECT_EQ(s.heightFix, 3.0);
  // The options come out in the writer's order. The height fix was read but is missing here for
  // want of an SRS, and "--motion_constraints x" comes last because it travels in the additional
  // options.
  EXPECT_EQ(s.viewerArguments(),
            (QStringList{"a.lvx", "--navigation_mode", "hand", "--max_height", "120",
                         "--db_threads", "16", "--motion_constraints", "x"}));
}

TEST_F(SceneTest, AnotherViewerOptionKeepsItsValue) {
  // The viewer reads "--title" here as the field of view's value, and so does the composer.
  LVXScene s;
  ASSERT_EQ(
      s.open(scene("a.lvx --fov --title --sky_dir \"my sky\" --lod_scale 2 --texture")).status, 0);
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.additionalOptions, "--fov --title --sky_dir \"my sky\" --lod_scale 2 --texture");
  // In the additional options "my sky" carries its quotes; in the argument list it is one plain
  // argument.
  EXPECT_EQ(s.viewerArguments(),
            (QStringList{"a.lvx", "--navigation_mode", "orbit", "--fov", "--title", "--sky_dir",
                         "my sky", "--lod_scale", "2", "--texture"}));
  ASSERT_TRUE(s.save(q(dir / "saved.lvx")));
  // Loading the saved file with the viewer's project shows that both programs pair the same
  // options with the same values.
  lvx::viewer::LVXProject project;
  ASSERT_TRUE(project.load(dir / "saved.lvx"));
  EXPECT_EQ(project.title, "");
  EXPECT_EQ(project.skyDirectory, "my sky");
  EXPECT_EQ(project.lodScale, 2.0);
}

TEST_F(SceneTest, LocalFrameFromValueAndFile) {
  // The line break between the numbers and the word after them must not matter.
  lvx::testing::writeFile(dir / "frame.txt", "46.5\n 6.6 trailing");
  for (const char* value : {"\"46.5 6.6\"", "frame.txt"}) {
    LVXScene s;
    // "frame.txt" is found only because open sets sceneDirectory to the file's folder before the
    // options are read.
    s.open(scene(std::string("a.lvx --local ") + value));
    EXPECT_EQ(s.srs, "ENU:46.5,6.6") << value;
    EXPECT_EQ(s.srsOrigin, "0 0 0");
    // For the file case too, the command line holds the numbers and no longer the file's name.
    EXPECT_EQ(s.commandLine(), "a.lvx --local \"46.5 6.6\" --navigation_mode orbit");
  }
}

TEST_F(SceneTest, QuotingSurvivesTheSplit) {
  // Covers the hard cases: an empty text, quotes that belong to the value, and backslashes before
  // a quote or at the end. "C:\my dir\" has a blank and so gets quoted; its last backslash must
  // then be escaped, or it would swallow the closing quote. "trail\" needs no quotes and stays as
  // it is.
  const QStringList values{"plain",    "two words", "say \"hi\"", "C:\\my dir\\", "a\\\\\"b", "",
                           "\"word\"", "tab\there", "trail\\",    "x\\\\",        "t\u00e9te"};
  const QString line = lvx::scenecomposer::joinArguments(values);
  EXPECT_EQ(lvx::scenecomposer::splitCommandLine(line), values) << line.toStdString();
  // Texts without blanks, tabs or quotes are written as they are.
  EXPECT_EQ(lvx::scenecomposer::quoteArgument("a\\b"), "a\\b");
  EXPECT_EQ(lvx::scenecomposer::quoteArgument("a b"), "\"a b\"");
  EXPECT_EQ(lvx::scenecomposer::quoteArgument(""), "\"\"");
}

TEST_F(SceneTest, ProductionSceneOpensAndSavesInOrder) {
  KVT::ptree options;
  options.put("SRS", "EPSG:32631");
  // Commas go in, but the scene holds the origin with blanks, as checked below.
  options.put("SRSOrigin", "448252,5372108,0");
  // The second tile name has a blank, quotes, a backslash and an accented letter, and it appears
  // twice in its model path, as folder and as file name.
  const auto payload =
      MasterKernel::lvxScenePayload({"Tile_1", "T\u00e9te \"q\\\""}, options, true);
  ASSERT_TRUE(payload);
  ASSERT_TRUE(MasterKernel::writeLvxScene(dir.path(), "P", *payload));
  LVXScene s;
  const LVXScene::Result result = s.open(q(dir / "P.lvx"));
  ASSERT_EQ(result.status, 0);
  EXPECT_TRUE(result.messages.isEmpty());
  const QStringList models{"Data/Tile_1/Tile_1.lvx",
                           "Data/T\u00e9te \"q\\\"/T\u00e9te \"q\\\".lvx"};
  EXPECT_EQ(s.models, models);
  EXPECT_EQ(s.srs, "EPSG:32631");
  EXPECT_EQ(s.srsOrigin, "448252 5372108 0");
  // The composer has no field for this option of the production scene, so it must survive as
  // additional text.
  EXPECT_EQ(s.additionalOptions, "--max_paged_lod 200");
  // The viewer's own reader sees the same models.
  std::vector<std::string> arguments;
  ASSERT_EQ(lvx::viewer::readSceneArguments((dir / "P.lvx").string(), arguments).code, 0);
  // The arguments start with the two models, so index 1 is the one with the awkward name.
  EXPECT_EQ(QString::fromStdString(arguments[1]), models[1]);

  s.title = "A \"b\" \u00e9";
  ASSERT_TRUE(s.save(q(dir / "P.lvx")));
  // These are the file's bytes: the accented letter is the single Latin-1 byte E9. Each quote in a
  // value gets a backslash and the backslash before a quote is doubled, so a name ending in
  // backslash and quote ends in three backslashes and a quote. The final blank belongs to the
  // payload.
  const std::string expected =
      "Data/Tile_1/Tile_1.lvx \"Data/T\xE9te \\\"q\\\\\\\"/T\xE9te \\\"q\\\\\\\".lvx\" --srs "
      "EPSG:32631 --srs_origin \"448252 5372108 0\" --title \"A \\\"b\\\" \xE9\" "
      "--navigation_mode orbit --max_paged_lod 200 ";
  EXPECT_EQ(readContainer(dir / "P.lvx", "args"), expected);
  ASSERT_EQ(lvx::viewer::readSceneArguments((dir / "P.lvx").string(), arguments).code, 0);
  // Two models, then "--srs" and "--srs_origin" with their values, take indexes 0 to 5; "--title"
  // is 6 and its value 7.
  EXPECT_EQ(QString::fromStdString(arguments[7]), s.title);
  LVXScene again;
  ASSERT_EQ(again.open(q(dir / "P.lvx")).status, 0);
  EXPECT_EQ(again.title, s.title);
  EXPECT_EQ(again.models, models);

  // A title Latin-1 cannot hold is refused and the file stays as it was.
  s.title = "\u6f22";
  QString error;
  EXPECT_FALSE(s.save(q(dir / "P.lvx"), &error));
  EXPECT_TRUE(error.contains("Latin-1"));
  EXPECT_EQ(readContainer(dir / "P.lvx", "args"), expected);
}

TEST_F(SceneTest, PathsAndSiblings) {
  fs::create_directories(dir / "scene" / "Data" / "T");
  fs::create_directories(dir / "scene_other");
  LVXScene s;
  // The path helpers need only this field, so no scene file is opened.
  s.sceneDirectory = q(dir / "scene");
  // The ".lvx" files are never created; the check starts at their parent folder, which exists.
  EXPECT_TRUE(s.isInSceneDirectory(q(dir / "scene" / "Data" / "T" / "t.lvx")));
  EXPECT_TRUE(s.isInSceneDirectory(q(dir / "scene" / "t.lvx")));
  // The folder's name begins with that of the scene directory, so comparing the paths as text
  // prefixes would wrongly accept it.
  EXPECT_FALSE(s.isInSceneDirectory(q(dir / "scene_other" / "t.lvx")));
  EXPECT_FALSE(s.isInSceneDirectory(q(dir / "t.lvx")));
  EXPECT_FALSE(s.isInSceneDirectory(""));
  EXPECT_EQ(s.absolutePath("Data/t.lvx"), q(dir / "scene" / "Data" / "t.lvx"));
  EXPECT_EQ(s.absolutePath("http://h/t.lvx"), "http://h/t.lvx");
  EXPECT_EQ(s.absolutePath("HTTPS://h/t.lvx"), "HTTPS://h/t.lvx");
  EXPECT_EQ(s.absolutePath("/abs/t.lvx"), "/abs/t.lvx");

  const QString selection = q(dir / "selection.txt");
  EXPECT_EQ(lvx::scenecomposer::uniqueSiblingPath(selection), selection);
  lvx::testing::writeFile(dir / "selection.txt", "");
  EXPECT_EQ(lvx::scenecomposer::uniqueSiblingPath(selection), q(dir / "selection_2.txt"));
  lvx::testing::writeFile(dir / "selection_2.txt", "");
  // Starting from a numbered name replaces the number: "selection_2" is cut to "selection", 2 is
  // taken and 3 is free, so the result is not "selection_2_2.txt".
  EXPECT_EQ(lvx::scenecomposer::uniqueSiblingPath(q(dir / "selection_2.txt")),
            q(dir / "selection_3.txt"));
}

}  // namespace
