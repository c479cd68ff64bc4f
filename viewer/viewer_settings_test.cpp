/*
 * Checks that values set on the shared ViewerSettings instance arrive in the global download
 * settings and in the HTTP reader's cache. Both outlive a single test, so the tests put back the
 * fields they change and the fixture clears the proxy. Cached models go to a temporary folder
 * named by an environment variable.
 */
#include "viewer/viewer_settings.h"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/download.h"
#include "kernel/production/formats/formats_testing.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"
#include "viewer/curl_reader_writer.h"
#include "viewer/served_folder_testing.h"

namespace lvx::viewer {
namespace {

namespace fs = std::filesystem;

class ViewerSettingsTest : public ::testing::Test {
 protected:
  // The readers must be registered first, because apply() passes network values and the cache
  // limit only to readers it finds.
  void SetUp() override {
    KVT::registerModelFormats();
    osg_curl::registerHttpModelReader();
  }
  // Clears the globals directly, as apply() skips empty values and could not do it.
  void TearDown() override {
    KVT::globalDownloadSettings().setProxy("");
    KVT::globalDownloadSettings().setProxyCredentials("", "");
  }
  lvx::testing::TempDir cacheHome;
  // Declared after cacheHome because its initializer needs that path.
  lvx::testing::ScopedVariable cacheVariable{"XDG_CACHE_HOME", cacheHome.path().c_str()};
};

// Values the viewer does not set leave the process's own, the user's proxy among them; those it
// sets replace them.
TEST_F(ViewerSettingsTest, OnlyTheNetworkValuesItSetsReachTheDownloadSettings) {
  KVT::DownloadSettings& download = KVT::globalDownloadSettings();
  download.setProxy("proxy.example:3128");
  download.setProxyCredentials("ops", "s3cret");
  // First use already applies the settings, so the proxy above is set beforehand to cover that
  // call too.
  ViewerSettings& settings = ViewerSettings::instance();
  settings.apply(nullptr);
  EXPECT_EQ(download.proxy(), "proxy.example:3128");
  EXPECT_EQ(download.proxyCredentials(), "ops:s3cret");

  settings.proxy = "viewer.example:8080";
  settings.proxyUser = "viewer";
  settings.proxyPassword = "pw";
  settings.apply(nullptr);
  // Empties only the viewer's fields; the download settings keep what was just applied, which the
  // checks below read.
  settings.proxy = settings.proxyUser = settings.proxyPassword = "";
  EXPECT_EQ(download.proxy(), "viewer.example:8080");
  EXPECT_EQ(download.proxyCredentials(), "viewer:pw");
}

// The cache of server models keeps about the viewer's limit: the least recently used model goes
// before a new one is stored beyond it.
TEST_F(ViewerSettingsTest, TheCacheSizeLimitReachesTheDownloadCache) {
  lvx::testing::TempDir served;
  osg::ref_ptr<osg::Geode> model = new osg::Geode;
  model->addDrawable(lvx::testing::gridGeometry(20));
  const char* names[] = {"a.lvx", "b.lvx", "c.lvx", "d.lvx"};
  for (const char* name : names)
    ASSERT_TRUE(osgDB::writeNodeFile(*model, (served / name).string()));
  // One size stands for all four files, as they hold the same model.
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(served / names[0]));
  ViewerSettings& settings = ViewerSettings::instance();
  const std::int64_t before = settings.cacheSizeLimit;
  settings.cacheSizeLimit = size;
  settings.apply(nullptr);
  // Restores the field without applying it, so the reader keeps the small limit for the reads
  // below.
  settings.cacheSizeLimit = before;

  lvx::testing::ServedFolder server(served.path());
  osg_curl::CURLReaderWriter* reader = osg_curl::CURLReaderWriter::instance();
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(reader->getCache(), nullptr);
  for (const char* name : names) {
    lvx::testing::Quiet quiet;
    EXPECT_TRUE(osgDB::readRefNodeFile(server.url(std::string("/") + name))) << name;
    reader->getCache()->waitUntilIdle();
  }
  EXPECT_EQ(server.requests(), 4);
  // Rules out passing the next check merely because nothing was stored.
  EXPECT_GT(reader->getCache()->usage(), 0);
  // Allows some overshoot: at 1000 bytes a model, keeping all four would take 4000, well above the
  // 2000 accepted.
  EXPECT_LE(reader->getCache()->usage(), 2 * size) << "four models of " << size << " bytes";
}

}  // namespace
}  // namespace lvx::viewer
