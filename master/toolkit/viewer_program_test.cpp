#include "master/toolkit/viewer_program.h"

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>
#include <fstream>

#include "core/environment.h"
#include "master/toolkit/viewer_program_testing.h"
#include "testing/container.h"
#include "testing/gui/gui_environment.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

class ViewerProgram : public lvx::testing::GuiTest {
 protected:
  fs::path executable(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

TEST_F(ViewerProgram, TheViewerProgramTakesTheArgumentsAsTheyAre) {
  const fs::path viewer = executable(folders().root / "viewer/bin/LVXViewer");
  const QStringList arguments{"tile.obj", "--texture", "OFF"};
  const auto command = viewerCommand(q(viewer), arguments, q(folders().home), nullptr);
  ASSERT_TRUE(command);
  EXPECT_FALSE(command->standIn);
  EXPECT_EQ(command->program, q(viewer));
  EXPECT_EQ(command->arguments, arguments);
  EXPECT_EQ(command->workingDirectory, q(folders().home));
}

// The stand-in gets the models the arguments name, as absolute paths through the unlit
// pseudo-loader (server addresses as they are), and the plug-in folder; the viewer options it
// cannot take are left out.
TEST_F(ViewerProgram, TheStandInGetsTheModelsAndThePlugInFolder) {
  lvx::testing::SceneGraphViewerRecorder recorder(folders().root / "stand-in");
  const fs::path scene = folders().home / "scene" / "Scene.lvx";
  fs::create_directories(scene.parent_path());
  // One relative path, one absolute path and an option: the relative one must resolve against the
  // scene's own folder rather than the working directory, the absolute one stays, and the option
  // is dropped.
  lvx::testing::writeContainer(
      scene, "\"Data/Tile_1/Tile_1.lvx\" \"/abs/Tile_2.lvx\" --max_paged_lod 200", "args");
  const struct {
    QStringList arguments;
    QStringList models;
  } cases[] = {
      {{"tile.obj", "--texture", "OFF"}, {q(folders().home / "tile.obj.unlit")}},
      {{"/data/a.obj", "--second_model", "b.obj"},
       {"/data/a.obj.unlit", q(folders().home / "b.obj.unlit")}},
      {{q(scene)},
       {q(scene.parent_path() / "Data/Tile_1/Tile_1.lvx.unlit"), "/abs/Tile_2.lvx.unlit"}},
      {{"Data/Tile_1/Tile_1.lvx", "Data/Tile_2/Tile_2.lvx", "--title", "A b"},
       {q(folders().home / "Data/Tile_1/Tile_1.lvx.unlit"),
        q(folders().home / "Data/Tile_2/Tile_2.lvx.unlit")}},
      {{"http://127.0.0.1:9/Tile_1.osgb", "--title", "A b"}, {"http://127.0.0.1:9/Tile_1.osgb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const auto command = viewerCommand(q(folders().root / "no viewer/bin/LVXViewer"), c.arguments,
                                       q(folders().home), nullptr);
    ASSERT_TRUE(command);
    EXPECT_TRUE(command->standIn);
    EXPECT_EQ(command->program, q(folders().root / "stand-in" / "osgviewer"));
    // An ASSERT, because the indexing below needs the entry after the models; with one model at
    // least six arguments are expected.
    ASSERT_GE(command->arguments.size(), c.models.size() + 5);
    EXPECT_EQ(command->arguments.mid(0, c.models.size()), c.models);
    EXPECT_EQ(command->arguments[c.models.size()], "--window");
    // Only the first entry of the colon-separated list is compared, so further folders may follow
    // it.
    EXPECT_EQ(command->environment.value("OSG_LIBRARY_PATH").section(':', 0, 0),
              q(KVT::installationDirectory()));
  }
}

TEST_F(ViewerProgram, WithoutEitherItSaysWhatWasLookedForAndWhere) {
  const lvx::testing::NoViewerProgram none(folders().root / "empty");
  QString lookedFor;
  const fs::path viewer = folders().root / "viewer/bin/LVXViewer";
  EXPECT_FALSE(viewerCommand(q(viewer), {"tile.obj"}, {}, &lookedFor));
  // The whole text is compared, so a change of wording in viewerCommand has to be made here too.
  EXPECT_EQ(lookedFor, "Looked for the viewer program \"" + q(viewer) +
                           "\" (LVX_VIEWER) and for the scene-graph library's viewer "
                           "\"osgviewer\" on the search path (PATH: " +
                           q(folders().root / "empty") + "); neither is there.");
}

}  // namespace
}  // namespace lvx::master
