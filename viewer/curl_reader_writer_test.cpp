/*
 * Checks the HTTP reader against a local server that counts its requests, which shows whether a
 * read was answered by the cache or by a download. One environment registers the formats and the
 * reader for the whole process, and the fixture gives each test its own folder and server. The
 * helper read() waits for the cache to become idle, so that a following read or lookup sees what
 * was stored. The visitor is tested apart, on a model built in memory and without a server.
 */
#include "viewer/curl_reader_writer.h"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Image>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <sstream>
#include <string>

#include "core/environment.h"
#include "kernel/production/formats/damaged_tiles_testing.h"
#include "kernel/production/formats/formats_testing.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "testing/capture.h"
#include "testing/scene_contents.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"
#include "viewer/served_folder_testing.h"

namespace osg_curl {
namespace {

namespace fs = std::filesystem;
using ReadResult = osgDB::ReaderWriter::ReadResult;

// The reader and its cache serve the whole process: the cache goes to a scratch folder.
class ReaderEnvironment : public ::testing::Environment {
 public:
  // The variable must be set before the first getCache call: the reader creates its cache once and
  // keeps it for the rest of the process.
  void SetUp() override {
    cacheHome_ =
        std::make_unique<lvx::testing::ScopedVariable>("XDG_CACHE_HOME", dir_.path().c_str());
    KVT::registerModelFormats();
    registerHttpModelReader();
  }
  // Ends the variable's scope while the scratch folder still exists.
  void TearDown() override { cacheHome_.reset(); }

 private:
  lvx::testing::TempDir dir_;
  std::unique_ptr<lvx::testing::ScopedVariable> cacheHome_;
};
// Registered while statics are initialized, so it is in place before the tests run; googletest
// takes ownership of the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ReaderEnvironment);

// A grid and a paged node of radius 10 in pixel-size mode whose child is "child.lvx" beside it.
osg::ref_ptr<osg::Group> pagedModel() {
  osg::ref_ptr<osg::Group> root = new osg::Group;
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(lvx::testing::gridGeometry(3));
  osg::ref_ptr<osg::Group> coarse = new osg::Group;
  coarse->addChild(geode.get());
  osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
  // Child 0, the coarse grid, covers 0 to 100 pixels on screen. Child 1 covers everything above
  // that and has only a file name, so it must be loaded.
  paged->addChild(coarse.get(), 0.0f, 100.0f);
  paged->setFileName(1, "child.lvx");
  paged->setRange(1, 100.0f, 3.4e38f);
  paged->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
  // A fixed center and radius make the converted ranges independent of the grid's own bounds.
  paged->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
  paged->setCenter({0, 0, 0});
  paged->setRadius(10.0f);
  root->addChild(paged.get());
  return root;
}

class HttpReaderTest : public ::testing::Test {
 protected:
  // "plain.osgb" holds the same scene as "child.lvx" but is no container. "page.lvx" has the right
  // extension over content that is not a container, and "notes.xyz" has an extension without a
  // reader.
  void SetUp() override {
    ASSERT_TRUE(osgDB::writeNodeFile(*pagedModel(), (dir / "model.lvx").string()));
    osg::ref_ptr<osg::Geode> child = new osg::Geode;
    child->addDrawable(lvx::testing::gridGeometry(5));
    ASSERT_TRUE(osgDB::writeNodeFile(*child, (dir / "child.lvx").string()));
    ASSERT_TRUE(osgDB::writeNodeFile(*child, (dir / "plain.osgb").string()));
    lvx::testing::writeFile(dir / "page.lvx", "<html>Not found, but 200</html>");
    lvx::testing::writeFile(dir / "notes.xyz", "text");
    reader = CURLReaderWriter::instance();
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->getCache(), nullptr);
  }

  // The wait matters because two reads in a row are compared by their request counts: a copy still
  // being stored could cause a second download.
  ReadResult read(const std::string& path, const osgDB::Options* options = nullptr) {
    lvx::testing::Quiet quiet;
    ReadResult result = reader->readNode(server.url(path), options);
    reader->getCache()->waitUntilIdle();
    return result;
  }

  // Declared before the server, so the folder exists when the server starts and outlasts it.
  lvx::testing::TempDir dir;
  lvx::testing::ServedFolder server{dir.path()};
  CURLReaderWriter* reader = nullptr;
};

TEST_F(HttpReaderTest, RegistryReadsAddressesThroughTheCache) {
  EXPECT_TRUE(osgDB::Registry::instance()->isProtocolRegistered("http"));
  const std::string address = server.url("/model.lvx");
  osg::ref_ptr<osg::Node> first = osgDB::readRefNodeFile(address);
  ASSERT_TRUE(first);
  reader->getCache()->waitUntilIdle();
  EXPECT_EQ(server.requests("/model.lvx"), 1);

  // The paged child is fetched from the same server with the options the read left.
  lvx::testing::PagedNodes paged;
  first->accept(paged);
  ASSERT_EQ(paged.found.size(), 1u);
  osg::PagedLOD& lod = *paged.found[0];
  // The path ends in a slash, so the file name can be appended directly to form the child's
  // address.
  EXPECT_EQ(lod.getDatabasePath(), server.url("/"));
  osg::ref_ptr<osg::Node> child =
      osgDB::readRefNodeFile(lod.getDatabasePath() + lod.getFileName(1),
                             dynamic_cast<const osgDB::Options*>(lod.getDatabaseOptions()));
  ASSERT_TRUE(child);
  reader->getCache()->waitUntilIdle();
  EXPECT_EQ(server.requests("/child.lvx"), 1);

  // Second reads come from the cache, equal to the first.
  osg::ref_ptr<osg::Node> again = osgDB::readRefNodeFile(address);
  // This is the address that the paged node led to above, so it has the same cache key and the
  // total stays at two requests.
  osg::ref_ptr<osg::Node> childAgain = osgDB::readRefNodeFile(server.url("/child.lvx"));
  ASSERT_TRUE(again && childAgain);
  EXPECT_EQ(server.requests(), 2);
  EXPECT_EQ(lvx::testing::contentsOf(*again).triangles, lvx::testing::contentsOf(*first).triangles);
  EXPECT_EQ(lvx::testing::contentsOf(*childAgain).triangles,
            lvx::testing::contentsOf(*child).triangles);
}

// Each address is read twice, and the request count tells the route. Two requests for a failing
// address mean that nothing was kept, one means that the second read came from the cache, and none
// means that the address was turned down before any download.
TEST_F(HttpReaderTest, ResultsOfEveryKindOfAnswer) {
  osg::ref_ptr<osgDB::Options> acceptAny = new osgDB::Options;
  acceptAny->setPluginStringData("CurlReaderWriter", "AcceptNonKVT");
  struct Case {
    std::string path;
    const osgDB::Options* options;
    ReadResult::ReadStatus status;
    std::string message;
    int requests;  // made by two reads in a row
  };
  // The redirected file also counts two requests, but both belong to the first read: one for the
  // address asked for and one for its target. The second read is answered by the cache, under the
  // address that was asked for.
  const std::vector<Case> cases = {
      {"/missing.lvx", nullptr, ReadResult::ERROR_IN_READING_FILE, "Client error", 2},
      {"/error.lvx", nullptr, ReadResult::ERROR_IN_READING_FILE, "Server error", 2},
      {"/truncated.lvx", nullptr, ReadResult::ERROR_IN_READING_FILE, "Transferred a partial file",
       2},
      {"/notes.xyz", nullptr, ReadResult::FILE_NOT_HANDLED, "", 0},  // no reader: no download
      {"/child", nullptr, ReadResult::FILE_NOT_HANDLED, "", 0},
      {"/plain.osgb", nullptr, ReadResult::ERROR_IN_READING_FILE, "", 2},
      {"/plain.osgb", acceptAny.get(), ReadResult::FILE_LOADED, "", 1},
      {"/page.lvx", nullptr, ReadResult::ERROR_IN_READING_FILE, "", 2},  // never cached
      {"/redirect/child.lvx", nullptr, ReadResult::FILE_LOADED, "", 2},
      {"/secure/child.lvx", nullptr, ReadResult::ERROR_IN_READING_FILE, "Unsupported protocol", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int before = server.requests();
    ReadResult first = read(c.path, c.options);
    ReadResult second = read(c.path, c.options);
    EXPECT_EQ(first.status(), c.status) << first.message();
    EXPECT_EQ(second.status(), c.status);
    // A refusal by the container check carries a status only, so its message is empty, while a
    // failed download passes on its own message.
    EXPECT_EQ(first.message(), c.message);
    EXPECT_EQ(first.validNode(), c.status == ReadResult::FILE_LOADED);
    EXPECT_EQ(server.requests() - before, c.requests);
    // Only what was read whole is kept.
    std::ostringstream cached;
    EXPECT_EQ(reader->getCache()->get(server.url(c.path).substr(7), cached),
              c.status == ReadResult::FILE_LOADED);
  }
}

TEST_F(HttpReaderTest, ReadsWithoutACacheItCannotUse) {
  // A file where the cache folder should be.
  lvx::testing::TempDir home;
  // The process's reader is not affected: the fixture has already made it create its cache in the
  // environment's folder.
  lvx::testing::ScopedVariable cacheHome("XDG_CACHE_HOME", home.path().c_str());
  std::filesystem::create_directories(KVT::appCacheDirectory());
  lvx::testing::writeFile(KVT::appCacheDirectory() / "cache", "");
  // A separate reader is needed because the shared one already has a working cache.
  osg::ref_ptr<CURLReaderWriter> uncached = new CURLReaderWriter;
  lvx::testing::Quiet quiet;
  EXPECT_EQ(uncached->getCache(), nullptr);
  // The second call must return null without another warning, which the last check of this test
  // relies on.
  EXPECT_EQ(uncached->getCache(), nullptr);
  EXPECT_TRUE(uncached->readNode(server.url("/child.lvx"), nullptr).validNode());
  EXPECT_TRUE(uncached->readNode(server.url("/child.lvx"), nullptr).validNode());
  quiet.finish();
  // Without a cache both reads succeed, and each costs a download.
  EXPECT_EQ(server.requests("/child.lvx"), 2);
  const std::string printed = quiet.out + quiet.err;
  EXPECT_NE(printed.find("Cannot use WEB Cache"), std::string::npos) << printed;
  // The first and the last occurrence are at the same position, so the warning was printed exactly
  // once.
  EXPECT_EQ(printed.find("Cannot use WEB Cache"), printed.rfind("Cannot use WEB Cache"));
}

TEST_F(HttpReaderTest, OtherProtocolsMakeNoRequest) {
  // The addresses name the port of the running server, so any attempt to connect to it over HTTP
  // would show up in its count.
  const std::string port = std::to_string(server.port());
  for (const std::string& address :
       {"https://127.0.0.1:" + port + "/model.lvx", "ftp://127.0.0.1:" + port + "/model.lvx"}) {
    SCOPED_TRACE(address);
    lvx::testing::Quiet quiet;
    // Both routes are tried: through the registry, where no other plug-in may step in, and
    // directly on the reader.
    EXPECT_FALSE(osgDB::readRefNodeFile(address));
    EXPECT_EQ(reader->readNode(address, nullptr).status(), ReadResult::FILE_NOT_HANDLED);
  }
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(HttpReaderTest, ConvertsPagedRangesOfAServedModel) {
  osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
  options->setPluginStringData("LODRangeConversion", "2");
  ReadResult result = read("/model.lvx", options.get());
  ASSERT_TRUE(result.validNode()) << result.message();
  lvx::testing::PagedNodes paged;
  result.getNode()->accept(paged);
  ASSERT_EQ(paged.found.size(), 1u);
  const osg::PagedLOD& lod = *paged.found[0];
  EXPECT_EQ(lod.getRangeMode(), osg::LOD::DISTANCE_FROM_EYE_POINT);
  // The order turns round with the mode. A large size on screen means a short distance, so the
  // child for more than 100 pixels now covers 0 to 0.2, and the coarse child covers everything
  // farther away.
  EXPECT_FLOAT_EQ(lod.getMinRange(0), 0.2f);
  EXPECT_FLOAT_EQ(lod.getMaxRange(0), 1e30f);
  EXPECT_FLOAT_EQ(lod.getMinRange(1), 0.0f);
  EXPECT_FLOAT_EQ(lod.getMaxRange(1), 0.2f);
  // The plug-in string must reach the node, so that the reads of its children convert their ranges
  // too.
  const auto* given = dynamic_cast<const osgDB::Options*>(lod.getDatabaseOptions());
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(given->getPluginStringData("LODRangeConversion"), "2");
}

TEST_F(HttpReaderTest, DamagedCachedCopyIsDownloadedAgain) {
  const std::string address = server.url("/child.lvx");
  std::istringstream damaged("damaged bytes");
  // Stored under the key the reader will form for this address, so the next read finds the damaged
  // copy first.
  reader->getCache()->put(address.substr(7), damaged);
  reader->getCache()->waitUntilIdle();

  ReadResult result = read("/child.lvx");
  ASSERT_TRUE(result.validNode()) << result.message();
  // The cached copy fails the container check and is removed, then the loop downloads the file:
  // one request. That good copy is stored, so the read after it adds none.
  EXPECT_EQ(server.requests("/child.lvx"), 1);
  ReadResult again = read("/child.lvx");
  EXPECT_TRUE(again.validNode());
  EXPECT_EQ(server.requests("/child.lvx"), 1);
}

// Tiles of a served model whose scene streams fuzzing found damaged: each read gives the reader's
// error, is not kept in the cache, and the model's other tiles still read.
TEST_F(HttpReaderTest, DamagedTilesGiveTheReadersErrorAndTheOthersStillRead) {
  osg::ref_ptr<osg::Group> group = new osg::Group;
  group->addChild(lvx::testing::geodeOf(lvx::testing::gridGeometry(2).get()));
  std::ostringstream tile;
  // The tile is written uncompressed, and its payload is the base from which the damaged variants
  // are made.
  osg::ref_ptr<osgDB::Options> plain = lvx::testing::compressionOptions("none");
  ASSERT_TRUE(osgDB::Registry::instance()
                  ->getReaderWriterForExtension("lvx")
                  ->writeNode(*group, tile, plain.get())
                  .success());
  const std::string payload = lvx::testing::containerParts(tile.str()).payload;
  const std::vector<lvx::testing::DamagedTile> tiles = lvx::testing::damagedTiles(payload);
  // The index in the file name links each served tile to its entry, whose expected refusal text is
  // checked below.
  for (std::size_t i = 0; i < tiles.size(); ++i)
    lvx::testing::writeFile(dir / ("damaged" + std::to_string(i) + ".lvx"), tiles[i].bytes);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    SCOPED_TRACE(tiles[i].name);
    const std::string path = "/damaged" + std::to_string(i) + ".lvx";
    const ReadResult damaged = read(path);
    EXPECT_EQ(damaged.status(), ReadResult::ERROR_IN_READING_FILE);
    // The inner reader's message must come through the HTTP reader, not just an error status.
    EXPECT_NE(damaged.message().find(tiles[i].refusal), std::string::npos) << damaged.message();
    std::ostringstream cached;
    EXPECT_FALSE(reader->getCache()->get(server.url(path).substr(7), cached));
    // A sound tile is read after each damaged one, to show that a failure leaves the shared reader
    // and its cache usable.
    EXPECT_TRUE(read("/child.lvx").validNode());
  }
  EXPECT_TRUE(read("/model.lvx").validNode());
}

TEST(CurlFileVisitor, RebasesPagedNodesOntoTheServer) {
  struct Case {
    std::string name;
    std::string databasePath;
    std::string conversion;
    std::string expectedPath;
    bool converted;
  };
  const std::vector<Case> cases = {
      {"relative", "sub\\tiles", "", "http://h:1/d/sub/tiles/", false},
      {"same server", "http://h:1/other/", "", "http://h:1/other/", false},
      {"foreign server", "http://evil:2/x/", "", "http://h:1/d/", false},
      {"empty, converted", "", "2", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->getDatabasePathList().push_back("http://h:1/d");
    if (!c.conversion.empty()) options->setPluginStringData("LODRangeConversion", c.conversion);
    osg::ref_ptr<osg::Group> root = pagedModel();
    // The paged node is the only child of the root, which makes the static cast valid.
    auto* lod = static_cast<osg::PagedLOD*>(root->getChild(0));
    // A paged node below: visited only when ranges are converted.
    osg::ref_ptr<osg::PagedLOD> inner = new osg::PagedLOD;
    // Child 0 is the coarse group, so asGroup() does not return null here.
    lod->getChild(0)->asGroup()->addChild(inner.get());
    // Leaving the path unset tests the case in which the visitor does not touch it.
    if (!c.databasePath.empty()) lod->setDatabasePath(c.databasePath);

    lvx::testing::Quiet quiet;
    CurlFileVisitor visitor(options.get());
    root->accept(visitor);
    quiet.finish();
    // The node holds the same options object that was given to the visitor, not a copy.
    EXPECT_EQ(lod->getDatabaseOptions(), options.get());
    EXPECT_EQ(lod->getDatabasePath(), c.expectedPath);
    EXPECT_EQ(lod->getRangeMode() == osg::LOD::DISTANCE_FROM_EYE_POINT, c.converted);
    // The inner node gets options only if the visitor went below the outer one, so this shows
    // whether the traversal continued.
    EXPECT_EQ(inner->getDatabaseOptions() != nullptr, c.converted);
    // Without a conversion string the pixel limits must stay at the 100 that the model was built
    // with.
    if (!c.converted) {
      EXPECT_FLOAT_EQ(lod->getMaxRange(0), 100.0f);
      EXPECT_FLOAT_EQ(lod->getMinRange(1), 100.0f);
    }
    // The notice may arrive on either stream, so both are searched. It must appear for the path on
    // another server and in no other case.
    EXPECT_EQ(quiet.err.find("Refused") != std::string::npos ||
                  quiet.out.find("Refused") != std::string::npos,
              c.name == "foreign server");
  }
}

}  // namespace
}  // namespace osg_curl
