// The proxy the settings tool stored serves the desktop program: read at start, and kept while the
// 3D views show.

#include <gtest/gtest.h>

#include <QTabWidget>
#include <QTest>

#include <osgDB/ReadFile>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/connection_settings.h"
#include "core/download.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "master/shell/main_window.h"
#include "master/shell/startup.h"
#include "master/shell/system_check_testing.h"
#include "master/viewer/viewer_widget.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/screenshot.h"
#include "testing/loopback_server.h"
#include "testing/scoped_variable.h"
#include "viewer/curl_reader_writer.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

class ConnectionSettings : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    lvx::testing::seedGpuScore(50);
    lvx::testing::PreparedProject prepared(true);
    ASSERT_TRUE(prepared.project.save().ok());
    root = folders().temp / "survey";
    fs::copy(prepared.project.directory(), root, fs::copy_options::recursive);
    fs::remove(root / "P.lvp.lock");
  }
  void TearDown() override {
    KVT::globalDownloadSettings().setProxy("");
    KVT::globalDownloadSettings().setProxyCredentials("", "");
    GuiTest::TearDown();
  }

  fs::path root;
  // Requests go to the proxy, whatever the address; none goes around it.
  lvx::testing::ScopedVariable noProxy_{"no_proxy", nullptr}, noProxyUpper_{"NO_PROXY", nullptr};
  lvx::testing::ScopedVariable appData_{"APPDATA", nullptr};
};

TEST_F(ConnectionSettings, TheStoredProxyServesModelDownloadsAfterThe3DViewsShowed) {
  // The proxy answers every request itself and records it.
  std::mutex mutex;
  std::vector<std::string> asked;
  lvx::testing::LoopbackServer proxy([&](const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(request);
    return lvx::testing::httpResponse(404, "Not Found", "");
  });
  // As the settings tool stores it.
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_TRUE(KVT::saveConnectionSettings(address, "ops", "s3cret"));

  // The start-up's steps: the settings, the readers of server addresses and of model files.
  loadSharedSettings();
  osg_curl::registerHttpModelReader();
  KVT::registerModelFormats();
  LVXMaster_mainWindow window;
  window.resize(1100, 750);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.openProject(QString::fromStdString((root / "P.lvp").string()));
  ASSERT_TRUE(window.currentProject());
  window.showProjectItem(window.currentProject()->blocks().front().get());
  auto* tabs = window.findChild<QTabWidget*>("block_pTabWidget");
  tabs->setCurrentWidget(window.findChild<QWidget*>("block_tab3dView"));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    auto* view = window.findChild<lvx::viewer::LVXViewerWidget*>();
    return view && view->scene();
  }));
  lvx::testing::saveScreenshot(&window, "block-3d-view");

  // A model of a server: asked of the proxy, with the stored credentials.
  EXPECT_FALSE(osgDB::readNodeFile("http://127.0.0.1:9/tiles/model.kvt"));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(asked.empty());
  for (const std::string& request : asked) {
    EXPECT_EQ(lvx::testing::requestTarget(request), "http://127.0.0.1:9/tiles/model.kvt");
    EXPECT_EQ(lvx::testing::requestHeader(request, "Proxy-Authorization"),
              "Basic b3BzOnMzY3JldA==");  // ops:s3cret
  }
  // Every other request of the program (the publication to Sketchfab among them) takes it too.
  EXPECT_EQ(KVT::globalDownloadSettings().proxy(), address);
}

}  // namespace
}  // namespace lvx::master
