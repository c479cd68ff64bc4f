/*
 * Checks scene files from the stored container up to the finished LVXProject, both from disk and
 * over HTTP. The tests write real files into a temporary directory, read them through
 * readSceneArguments or LVXProject, and compare arguments, resolved paths and logged messages. The
 * server test uses a loopback server inside the test, so no outside network is needed.
 */
#include "viewer/scene_arguments.h"

#include <gtest/gtest.h>
#include <osgDB/Registry>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/production/formats/lvx_scene_file.h"
#include "kernel/production/lvx_scene.h"
#include "testing/container.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"
#include "viewer/lvx_project.h"
#include "viewer/viewer_log_testing.h"

namespace lvx::viewer {
namespace {

using Paths = std::vector<std::filesystem::path>;

// Binary mode keeps the container's bytes unchanged, as the server has to send exactly what was
// written.
std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets its own directory and log recorder, so message counts start at zero.
class SceneFileTest : public ::testing::Test {
 protected:
  // The HTTP model reader registers "http" when it is created; nothing else makes an address.
  void SetUp() override { osgDB::Registry::instance()->registerProtocol("http"); }
  lvx::testing::TempDir dir;
  lvx::testing::ViewerLogRecorder log;
};

// Writer and reader are tested against each other: the production code writes the file and the
// viewer's project loads it.
TEST_F(SceneFileTest, ReadsTheProductionsSceneFile) {
  const std::optional<std::string> payload =
      MasterKernel::lvxScenePayload({"Tile_+000_+000", "Tile_+001_+000"}, {}, false);
  ASSERT_TRUE(payload);
  ASSERT_TRUE(MasterKernel::writeLvxScene(dir.path(), "Production_1", *payload));

  LVXProject project;
  ASSERT_TRUE(project.load(dir.path() / "Production_1.lvx"));
  EXPECT_TRUE(project.fromSceneFile);
  EXPECT_EQ(project.sceneFile, dir.path() / "Production_1.lvx");
  EXPECT_EQ(project.baseDirectory, dir.path());
  // A tile name is used twice in its path, as directory and as file name. The paths stay relative
  // to baseDirectory.
  EXPECT_EQ(project.models, (Paths{"Data/Tile_+000_+000/Tile_+000_+000.lvx",
                                   "Data/Tile_+001_+000/Tile_+001_+000.lvx"}));
  EXPECT_EQ(project.maxPagedLOD, 200);
  EXPECT_FALSE(project.remote);
  EXPECT_TRUE(log.messages().empty());
}

// A backslash is an escape only in front of a quote. The one before "T" and the doubled one in the
// title both come through unchanged, while \" becomes a plain quote.
TEST_F(SceneFileTest, KeepsQuotesBackslashesAndLatin1Names) {
  const std::string wkt = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\"]]";
  const std::string payload = "\"Data\\T\xE9te\\t.lvx\" \"b \\\"q\\\".lvx\" --srs \"" +
                              MasterKernel::escapeQuotes(wkt) + "\" --title \"a\\\\b\" ";
  lvx::testing::writeContainer(dir.path() / "s.lvx", payload, "args");

  std::vector<std::string> arguments;
  ASSERT_EQ(readSceneArguments((dir.path() / "s.lvx").string(), arguments).code, 0);
  // The single Latin-1 byte E9 comes back as the two UTF-8 bytes C3 A9.
  const std::vector<std::string> expected = {
      "Data\\T\xC3\xA9te\\t.lvx", "b \"q\".lvx", "--srs", wkt, "--title", "a\\\\b"};
  EXPECT_EQ(arguments, expected);

  LVXProject project;
  ASSERT_TRUE(project.load(dir.path() / "s.lvx"));
  // As model paths the backslashes have become forward slashes, which the raw arguments above
  // still lacked.
  EXPECT_EQ(project.models, (Paths{"Data/T\xC3\xA9te/t.lvx", "b \"q\".lvx"}));
  EXPECT_EQ(project.srs, wkt);
}

// The WKT already contains escaped quotes, so escaping it again for the payload must be undone
// exactly once on reading.
TEST_F(SceneFileTest, ProductionPayloadWithQuotesAndAWktRoundTrips) {
  const std::string wkt = "PROJCS[\"Local \\\"grid\\\"\",GEOGCS[\"WGS 84\"],UNIT[\"metre\",1]]";
  KVT::ptree options;
  options.put("SRS", wkt);
  options.put("SRSOrigin", "10,20,30");
  const std::optional<std::string> payload =
      MasterKernel::lvxScenePayload({"Tile \"A\"", "Tile B"}, options, true);
  ASSERT_TRUE(payload);
  ASSERT_TRUE(MasterKernel::writeLvxScene(dir.path(), "P", *payload));

  LVXProject project;
  ASSERT_TRUE(project.load(dir.path() / "P.lvx"));
  EXPECT_EQ(project.models, (Paths{"Data/Tile \"A\"/Tile \"A\".lvx", "Data/Tile B/Tile B.lvx"}));
  EXPECT_EQ(project.srs, wkt);
  // The origin was put in with commas and arrives separated by spaces.
  EXPECT_EQ(project.srsOrigin, "10 20 30");
  EXPECT_EQ(project.maxPagedLOD, 200);
}

// Each file fails for a different reason, and the code has to tell them apart: 3 is not a scene, 4
// is unreadable, 1 cannot be opened.
TEST_F(SceneFileTest, StatusOfFilesThatAreNotScenes) {
  lvx::testing::writeContainer(dir.path() / "model.lvx", "bytes", "osgb");
  writeBytes(dir.path() / "garbage.lvx", "not a container at all");
  writeBytes(dir.path() / "empty.lvx", "");
  // A valid scene container in all but its upper-case extension, which alone makes it code 3.
  lvx::testing::writeContainer(dir.path() / "upper.LVX", "a.osgb", "args");
  lvx::testing::writeContainer(dir.path() / "truncated.lvx", "a.osgb --fov 30", "args");
  // Half of a valid file keeps its beginning but loses the end.
  std::filesystem::resize_file(dir.path() / "truncated.lvx",
                               std::filesystem::file_size(dir.path() / "truncated.lvx") / 2);
  // One byte above the limit, the smallest size that must be refused.
  writeBytes(dir.path() / "huge.lvx", std::string(KVT::kMaxSceneFileBytes + 1, 'x'));
  struct Case {
    std::string name;
    int code;
  };
  // "a.osgb" is never created and still gives 3, not 1, because the extension is checked before
  // the file is opened.
  const std::vector<Case> cases = {{"model.lvx", 3},   {"garbage.lvx", 4},   {"empty.lvx", 4},
                                   {"upper.LVX", 3},   {"truncated.lvx", 4}, {"huge.lvx", 4},
                                   {"missing.lvx", 1}, {"a.osgb", 3}};
  for (const Case& c : cases) {
    // Starts non-empty to show that a failed read clears the caller's vector.
    std::vector<std::string> arguments{"left over"};
    EXPECT_EQ(readSceneArguments((dir.path() / c.name).string(), arguments).code, c.code) << c.name;
    EXPECT_TRUE(arguments.empty()) << c.name;
    EXPECT_EQ(isSceneFile((dir.path() / c.name).string()), false) << c.name;
  }

  // A file that is no scene becomes the one model.
  LVXProject model;
  ASSERT_TRUE(model.readArguments({(dir.path() / "upper.LVX").string()}, "/base"));
  EXPECT_FALSE(model.fromSceneFile);
  EXPECT_EQ(model.models, Paths{dir.path() / "upper.LVX"});

  LVXProject missing;
  const std::string path = (dir.path() / "missing.lvx").string();
  EXPECT_FALSE(missing.readArguments({path}, "/base"));
  // Exactly one message also proves that none of the reads before this one logged anything.
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], std::make_pair(5, "Failed to load file '" + path + "'"));
}

// Covers how references inside a downloaded scene are resolved: relative ones against the scene's
// directory, rooted ones against the server, and those on another server not at all.
TEST_F(SceneFileTest, SceneAtAServerAddress) {
  lvx::testing::writeContainer(dir.path() / "served.lvx",
                               "\"Data/a.lvx\" \"/root/b.lvx\" \"http://elsewhere:1/c.lvx\" "
                               "--logo \"l.png\" --max_paged_lod 50 ",
                               "args");
  const std::string served = fileBytes(dir.path() / "served.lvx");
  // Atomic because the server's handler counts while the test itself is waiting in a download.
  std::atomic<int> requests{0};
  lvx::testing::LoopbackServer server([&](const std::string& request) {
    ++requests;
    const std::string target = lvx::testing::requestTarget(request);
    if (target == "/p/scene.lvx") return lvx::testing::httpResponse(200, "OK", served);
    if (target == "/p/error.lvx") return lvx::testing::httpResponse(500, "Oops", "");
    return lvx::testing::httpResponse(404, "Not Found", "");
  });

  LVXProject project;
  const std::string scene = server.url("/p/scene.lvx");
  ASSERT_TRUE(project.readArguments({scene}, ""));
  EXPECT_TRUE(project.fromSceneFile);
  EXPECT_TRUE(project.remote);
  EXPECT_TRUE(project.baseDirectory.empty());
  EXPECT_EQ(project.sceneFile, scene);
  // The scene lies in /p/, so "Data/a.lvx" becomes /p/Data/a.lvx, while "/root/b.lvx" starts at
  // the server's root. The third model is dropped, and the load still succeeds.
  EXPECT_EQ(project.models, (Paths{server.url("/p/Data/a.lvx"), server.url("/root/b.lvx")}));
  EXPECT_EQ(project.logo, server.url("/p/l.png"));
  EXPECT_EQ(project.maxPagedLOD, 50);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0],
            std::make_pair(4, std::string("Refused resources outside the scene's server: "
                                          "http://elsewhere:1/c.lvx")));

  // Status 404 and 500 must lead to different texts, which shows that the downloader's message
  // reaches the log.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"/p/missing.lvx", "Client error"}, {"/p/error.lvx", "Server error"}};
  for (const auto& [target, message] : failures) {
    LVXProject failed;
    EXPECT_FALSE(failed.readArguments({server.url(target)}, ""));
    EXPECT_EQ(log.messages().back(), std::make_pair(5, "Failed to download file '" +
                                                           server.url(target) + "': " + message));
  }

  // Not a server address: a local file that does not exist, nothing is requested.
  const int before = requests;
  // The address names the running server's port, so only the "https" scheme keeps it from being
  // treated as a server address.
  LVXProject secure;
  const std::string address = "https://127.0.0.1:" + std::to_string(server.port()) + "/p/scene.lvx";
  EXPECT_FALSE(secure.readArguments({address}, ""));
  EXPECT_EQ(log.messages().back(), std::make_pair(5, "Failed to load file '" + address + "'"));
  EXPECT_EQ(requests, before);
}

}  // namespace
}  // namespace lvx::viewer
