/*
 * Checks which paths and addresses are handed to the desktop, which are refused, and what the user
 * is told on failure. A DesktopRecorder supplies a handler that ScopedDesktopHandler installs
 * until its scope ends, so an accepted request shows up in recorder.calls() for comparison. The
 * test of the missing launcher installs no handler, so that the search for a program itself runs.
 * The last test changes a value that outlives it and therefore sets it back to 0 itself.
 */
#include "master/toolkit/desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/scoped_variable.h"

namespace lvx::master {
namespace {

using lvx::testing::DesktopCall;
using lvx::testing::DesktopRecorder;
using ::testing::ElementsAre;

class Desktop : public lvx::testing::GuiTest {};

TEST_F(Desktop, OpensOnlyExistingRegularFilesAndFolders) {
  DesktopRecorder recorder;
  ScopedDesktopHandler scoped(recorder.handler());
  const QString file = scratchPath("report.html");
  QFile(file).open(QIODevice::WriteOnly);
  // An empty name gives the scratch folder itself, which exists, so it serves as the folder case.
  const QString folder = scratchPath("");

  EXPECT_TRUE(openWithDesktop(file));
  EXPECT_TRUE(openWithDesktop(folder));
  // Each entry fails for its own reason: nothing there, an empty path, a device that exists but is
  // no regular file, a web address, and a path on a network share.
  for (const QString& refused :
       {scratchPath("missing.html"), QString(), QStringLiteral("/dev/null"),
        QStringLiteral("https://example.org/"), QStringLiteral("//server/share/report.html")})
    EXPECT_FALSE(openWithDesktop(refused)) << refused.toStdString();

  // ElementsAre compares number and order too, so a refused path that still reached the handler
  // would fail here. The folder is expected in the form of QDir::absolutePath, which has no
  // trailing slash.
  EXPECT_THAT(recorder.calls(), ElementsAre(DesktopCall{"open", file},
                                            DesktopCall{"open", QDir(folder).absolutePath()}));
}

TEST_F(Desktop, ShowsAFileInItsFolderWhenTheFolderExists) {
  DesktopRecorder recorder;
  // This handler answers false, so both calls below return false; only the recorded calls tell a
  // request that was passed on from one that was refused beforehand.
  ScopedDesktopHandler scoped(recorder.handler(false));
  // The file is never created: its folder is enough for the request to be passed on.
  const QString file = scratchPath("tiles.kml");
  EXPECT_FALSE(showInFolder(file));  // the handler's answer is passed on
  EXPECT_FALSE(showInFolder(scratchPath("no folder/tiles.kml")));
  EXPECT_THAT(recorder.calls(), ElementsAre(DesktopCall{"showInFolder", file}));
}

TEST(WebPage, OnlySecureAddressesWithAHostAreOpened) {
  DesktopRecorder recorder;
  ScopedDesktopHandler recording(recorder.handler());
  const std::vector<std::pair<QString, bool>> cases = {
      {"https://example.org/tutorials", true}, {"http://example.org/tutorials", false},
      {"file:///etc/passwd", false},           {"https:///no-host", false},
      {"javascript:alert(1)", false},          {"", false}};
  for (const auto& [address, accepted] : cases)
    EXPECT_EQ(openWebPage(address), accepted) << address.toStdString();
  EXPECT_THAT(recorder.calls(),
              ElementsAre(DesktopCall{"openWebPage", "https://example.org/tutorials"}));
}

// A document store's address opens in the browser, a folder as a folder, nothing else.
TEST_F(Desktop, DestinationsOpenAsAddressesOrFolders) {
  DesktopRecorder recorder;
  ScopedDesktopHandler recording(recorder.handler());
  // Made absolute here so that the same string can serve as input and as the expected recorded
  // path.
  const QString folder = QDir(scratchPath("")).absolutePath();
  // Plain http is accepted here, although openWebPage refuses it when called directly; it is still
  // recorded as an "openWebPage" call.
  const std::vector<std::pair<QString, bool>> cases = {{"http://127.0.0.1:5984/lvx_output", true},
                                                       {"https://store.example/layer", true},
                                                       {folder, true},
                                                       {"http:///no-host", false},
                                                       {"ftp://store.example/layer", false},
                                                       {scratchPath("missing"), false},
                                                       {"", false}};
  for (const auto& [destination, opened] : cases)
    EXPECT_EQ(openDestination(destination), opened) << destination.toStdString();
  EXPECT_THAT(recorder.calls(),
              ElementsAre(DesktopCall{"openWebPage", "http://127.0.0.1:5984/lvx_output"},
                          DesktopCall{"openWebPage", "https://store.example/layer"},
                          DesktopCall{"open", folder}));
}

// Without a handler, files and folders go to the desktop's launcher; without one, or for a path
// that is not there, the user is told why.
TEST_F(Desktop, WithoutALauncherOrAPathTheUserIsToldWhy) {
  const QString folder = QDir(scratchPath("")).absolutePath();
  const QString empty = scratchPath("empty");
  QDir().mkpath(empty);
  // PATH now names one empty folder, so the launcher cannot be found whatever the machine has
  // installed. The first expected message quotes this same value.
  lvx::testing::ScopedVariable path("PATH", empty.toLocal8Bit().constData());
  EXPECT_TRUE(launcherProgram().isEmpty());
  const struct {
    QString path;
    QString why;
  } cases[] = {
      {folder,
       "No program opens folders and files on this desktop: its launcher \"xdg-open\" "
       "was not found on the search path (PATH: " +
           empty + ")."},
      {scratchPath("missing.jpg"), "\"" + scratchPath("missing.jpg") + "\" does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    lvx::testing::ModalDialogDriver driver;
    // The expected box is registered before the call, because a modal box keeps
    // openWithDesktopOrSay from returning until it is answered.
    driver.expectMessageBox("Open failed", c.why, "OK");
    EXPECT_FALSE(openWithDesktopOrSay(nullptr, c.path));
    EXPECT_EQ(driver.pending(), 0);
    // The reason can also be had without a box, and must be the same text.
    EXPECT_EQ(desktopFailureReason(c.path), c.why);
  }
}

TEST(DesktopHandler, ScopedHandlerGivesThePreviousOneBack) {
  DesktopRecorder outer;
  DesktopRecorder inner;
  ScopedDesktopHandler first(outer.handler());
  {
    ScopedDesktopHandler second(inner.handler());
    // The root folder always exists, so the request is not refused before it reaches a handler.
    openWithDesktop(QDir::rootPath());
  }
  openWithDesktop(QDir::rootPath());
  // One call each shows the change back: had the inner handler stayed installed after the block,
  // the counts would be 2 and 0.
  EXPECT_EQ(inner.calls().size(), 1u);
  EXPECT_EQ(outer.calls().size(), 1u);
}

TEST(GpuTimeoutDetectionLevel, IsOffHereUnlessATestSetsIt) {
  EXPECT_EQ(gpuTimeoutDetectionLevel(), 0);
  setGpuTimeoutDetectionLevelForTesting(3);
  EXPECT_EQ(gpuTimeoutDetectionLevel(), 3);
  // No value is a result of its own, not a way back to the initial 0, so the last line sets 0
  // explicitly for whatever runs later in this process.
  setGpuTimeoutDetectionLevelForTesting(std::nullopt);
  EXPECT_EQ(gpuTimeoutDetectionLevel(), std::nullopt);
  setGpuTimeoutDetectionLevelForTesting(0);
}

}  // namespace
}  // namespace lvx::master
