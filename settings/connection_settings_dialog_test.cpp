/*
 * Drives the dialog with key and mouse events and checks the fields, the connection settings file
 * and the process's global download settings. Key events matter because only user input or an
 * accepted detection marks the dialog as changed. A message box blocks the click that opens it, so
 * each test tells the ModalDialogDriver what to expect before it clicks. The system's own proxy
 * lookup is used in one detection test, and FixedProxies supplies chosen answers in the other.
 */
#include "settings/connection_settings_dialog.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <mutex>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/connection_settings.h"
#include "core/download.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/loopback_server.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace lvx::settings {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::ScopedVariable;

// Types the text into the focused field as a user would, one key event per character; unlike
// QTest::keyClicks it takes any character.
void typeText(QWidget* widget, const QString& text) {
  // The key code is 0 and the character travels as the event's text, which is what a line edit
  // inserts. sendEvent() delivers at once and takes no ownership, so the events can live on the
  // stack.
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

// The colon and the at sign also act as separators in a user:password@host address, and the bytes
// c3 b6 are one UTF-8 letter, so the password shows whether each step keeps such characters
// intact.
const QString kPassword = QString::fromUtf8("p:ss@w\xc3\xb6rd");

// Answers with a fixed list, as a system configuration would.
class FixedProxies : public ProxyDetector {
 public:
  explicit FixedProxies(QList<QNetworkProxy> proxies) : proxies_(std::move(proxies)) {}
  QList<QNetworkProxy> proxiesFor(const QUrl&) const override { return proxies_; }

 private:
  QList<QNetworkProxy> proxies_;
};

class ConnectionSettingsDialog : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The global settings outlive a single test, so they are emptied here; otherwise a proxy left
    // by an earlier test would appear in the next dialog.
    KVT::globalDownloadSettings().setProxy("");
    KVT::globalDownloadSettings().setProxyCredentials("", "");
  }

  // The name must be the object name given in the dialog's form; findChild() returns null for any
  // other, and the callers count on a field.
  static QLineEdit* field(QDialog& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(name);
  }
  static void type(QDialog& dialog, const char* name, const QString& text) {
    QLineEdit* edit = field(dialog, name);
    // With the old text selected, the first key replaces it instead of adding to it.
    edit->selectAll();
    typeText(edit, text);
  }
  // The button is looked up by its standard role, so its label does not matter.
  static void press(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(which),
                      Qt::LeftButton);
  }
  // The click returns only after the slot has finished, including any message box it opened.
  static void detect(QDialog& dialog) {
    QTest::mouseClick(dialog.findChild<QPushButton*>("ppbDetectProxyConfiguration"),
                      Qt::LeftButton);
  }
  static QStringList fields(QDialog& dialog) {
    return {field(dialog, "pleProxy")->text(), field(dialog, "pleProxyUser")->text(),
            field(dialog, "pleProxyPassword")->text()};
  }

  // As a member it is in place before SetUp() runs and lasts until the fixture is destroyed.
  ScopedVariable appData_{"APPDATA", nullptr};
};

TEST_F(ConnectionSettingsDialog, TypedSettingsReachAFreshProgramThroughTheProxy) {
  // The proxy answers itself for the server's address and records what it was asked.
  std::mutex mutex;
  std::vector<std::string> asked;
  // Declared after the mutex and the list, which the handler uses by reference, so the server is
  // destroyed before them.
  lvx::testing::LoopbackServer proxy([&](const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(request);
    return lvx::testing::httpResponse(200, "OK", "through the proxy");
  });
  const QString address = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
  ScopedVariable noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
  const fs::path path = KVT::connectionSettingsPath();
  {
    Dlg_connectionSettings dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(fields(dialog), QStringList({"", "", ""}));
    EXPECT_EQ(field(dialog, "pleProxyPassword")->echoMode(), QLineEdit::Password);
    type(dialog, "pleProxy", address);
    type(dialog, "pleProxyUser", "ops");
    type(dialog, "pleProxyPassword", kPassword);
    lvx::testing::saveScreenshot(&dialog, "typed");
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  struct stat status;
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type bits. 0600 lets only the owner read and write the file, which
  // matters because it holds the credentials.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::string bytes = lvx::testing::readFile(path);
  EXPECT_EQ(bytes.find(kPassword.toStdString()), std::string::npos) << "password in the clear";
  // The plain ASCII start of the password is searched for as well: it would also be found if the
  // rest had been written in another encoding than UTF-8.
  EXPECT_EQ(bytes.find("p:ss"), std::string::npos);

  // A new dialog fills its fields from the process's settings, not from the file; the file is put
  // to use by the separate program below.
  Dlg_connectionSettings reopened;
  EXPECT_EQ(fields(reopened), QStringList({address, "ops", kPassword}));

  const fs::path output = folders().temp / "probe.out";
  // The probe is a process of its own, so it can know the proxy and the credentials only from the
  // saved file. It prints the body it receives, and "through the proxy" is the answer of the
  // loopback server above.
  const std::int32_t code = KVT::runProcessHidden(
      KVT::commandLineText({DOWNLOAD_PROBE, "http://127.0.0.1:9/asked"}), "", output);
  EXPECT_EQ(code, 0) << lvx::testing::readFile(output);
  EXPECT_EQ(lvx::testing::readFile(output), "through the proxy");
  std::lock_guard<std::mutex> lock(mutex);
  // Exactly one request means that the credentials went along with the first one, with no refused
  // attempt before it.
  ASSERT_EQ(asked.size(), 1u);
  // A client asks a proxy for the full address, where a server asked directly would see just
  // /asked.
  EXPECT_EQ(lvx::testing::requestTarget(asked[0]), "http://127.0.0.1:9/asked");
  // Basic authentication encodes user:password in Base64. The first colon separates the two, so
  // the one inside the password stays part of it.
  const QByteArray credentials = "ops:" + kPassword.toUtf8();
  EXPECT_EQ(lvx::testing::requestHeader(asked[0], "Proxy-Authorization"),
            "Basic " + credentials.toBase64().toStdString());
}

// The blocks build on each other through the process's settings: the proxy stored by the second is
// the text retyped in the third and the value that must survive the Cancel in the fourth.
TEST_F(ConnectionSettingsDialog, OnlyAnEditedDialogIsSaved) {
  const fs::path path = KVT::connectionSettingsPath();
  {
    Dlg_connectionSettings dialog;
    dialog.show();
    press(dialog, QDialogButtonBox::Ok);
  }
  EXPECT_FALSE(fs::exists(path)) << "OK without an edit writes nothing";

  // A password without a user keeps no password.
  {
    Dlg_connectionSettings dialog;
    dialog.show();
    type(dialog, "pleProxy", "proxy.example:3128");
    type(dialog, "pleProxyPassword", "secret");
    press(dialog, QDialogButtonBox::Ok);
  }
  // A separate settings object is filled from the file, so the checks do not see the values held
  // by the global one.
  KVT::DownloadSettings loaded;
  ASSERT_TRUE(loaded.loadConnectionSettings());
  EXPECT_EQ(loaded.proxy(), "proxy.example:3128");
  EXPECT_EQ(loaded.proxyPassword(), "");

  // Retyping the same text is an edit: the file is written again.
  fs::remove(path);
  {
    Dlg_connectionSettings dialog;
    dialog.show();
    // The old text is read before the typing replaces it. Each key counts as an edit, even though
    // the field ends with the text it began with.
    type(dialog, "pleProxy", field(dialog, "pleProxy")->text());
    press(dialog, QDialogButtonBox::Ok);
  }
  EXPECT_TRUE(fs::exists(path));

  // Cancel stores nothing, neither in the file nor in the process.
  fs::remove(path);
  {
    Dlg_connectionSettings dialog;
    dialog.show();
    type(dialog, "pleProxy", "cancelled:1");
    press(dialog, QDialogButtonBox::Cancel);
  }
  EXPECT_FALSE(fs::exists(path));
  // Cancel does not go through accept(), so the typed text never leaves the field.
  EXPECT_EQ(KVT::globalDownloadSettings().proxy(), "proxy.example:3128");
}

TEST_F(ConnectionSettingsDialog, AFailedSaveIsSaidAndTheDialogStaysOpen) {
  // A plain file where the configuration folder belongs.
  const fs::path folder = KVT::connectionSettingsPath().parent_path();
  fs::create_directories(folder.parent_path());
  // With a file in the folder's place, no settings file can be created below it, whatever the
  // user's permissions are.
  lvx::testing::writeFile(folder, "");
  Dlg_connectionSettings dialog;
  dialog.show();
  type(dialog, "pleProxy", "proxy.example:3128");
  ModalDialogDriver driver;
  driver.expectMessageBox("Error", "Failed to save connection settings.", "OK");
  press(dialog, QDialogButtonBox::Ok);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_TRUE(dialog.isVisible());
  // Once the obstacle is gone, the second OK saves without further typing, because the failed
  // attempt left the dialog marked as changed.
  fs::remove(folder);
  press(dialog, QDialogButtonBox::Ok);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(fs::exists(KVT::connectionSettingsPath()));
}

TEST_F(ConnectionSettingsDialog, TheSystemsProxyIsDetected) {
  ScopedVariable proxy("http_proxy", "http://u:p@127.0.0.1:3128");
  ScopedVariable noProxy("no_proxy", nullptr);
  const fs::path path = KVT::connectionSettingsPath();
  {
    Dlg_connectionSettings dialog;
    dialog.show();
    ModalDialogDriver driver;
    driver.expectMessageBox("Information", "A proxy configuration has been detected.", "Cancel");
    detect(dialog);
    EXPECT_EQ(fields(dialog), QStringList({"", "", ""})) << "Cancel changes nothing";
    driver.expectMessageBox("Information", "A proxy configuration has been detected.", "Accept");
    detect(dialog);
    EXPECT_EQ(fields(dialog), QStringList({"127.0.0.1:3128", "u", "p"}));
    lvx::testing::saveScreenshot(&dialog, "detected");
    press(dialog, QDialogButtonBox::Cancel);
  }
  EXPECT_FALSE(fs::exists(path)) << "Cancel after a detection stores nothing";
}

TEST_F(ConnectionSettingsDialog, DetectionAnswers) {
  QNetworkProxy portless(QNetworkProxy::HttpProxy, "proxy.example", 0);
  struct Case {
    QList<QNetworkProxy> proxies;
    QString title, message;
    QStringList filled;
  };
  // An empty list is an error and leaves the typed text alone. A NoProxy entry has no host, user
  // or password, so accepting it clears the fields. Of two proxies only the first is taken, and
  // its port 0 adds no ":0" to the address.
  const Case cases[] = {
      {{}, "Error", "Could not detect proxy configuration.", {"typed:1", "", ""}},
      {{QNetworkProxy(QNetworkProxy::NoProxy)},
       "Information",
       "Your network configuration doesn't need proxy settings.",
       {"", "", ""}},
      {{portless, QNetworkProxy(QNetworkProxy::HttpProxy, "second", 8080)},
       "Information",
       "A proxy configuration has been detected.",
       {"proxy.example", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    Dlg_connectionSettings dialog;
    dialog.setProxyDetector(std::make_shared<FixedProxies>(c.proxies));
    dialog.show();
    type(dialog, "pleProxy", "typed:1");
    ModalDialogDriver driver;
    // The error box keeps its ordinary OK button, while the dialog relabels the one in the
    // information box.
    driver.expectMessageBox(c.title, c.message, c.title == "Error" ? "OK" : "Accept");
    detect(dialog);
    EXPECT_TRUE(driver.waitUntilAnswered());
    EXPECT_EQ(fields(dialog), c.filled);
  }
  // Accepting the direct connection empties the three values, which OK then stores.
  Dlg_connectionSettings dialog;
  dialog.setProxyDetector(
      std::make_shared<FixedProxies>(QList<QNetworkProxy>{QNetworkProxy::NoProxy}));
  // Set after the dialog was built, so loadSettings() must run again to show it. The old value
  // also gives the final check its meaning: an empty proxy in the file then shows that it was
  // cleared.
  KVT::globalDownloadSettings().setProxy("old:1");
  dialog.loadSettings();
  dialog.show();
  ModalDialogDriver driver;
  driver.expectMessageBox("Information", "doesn't need proxy settings", "Accept");
  detect(dialog);
  press(dialog, QDialogButtonBox::Ok);
  KVT::DownloadSettings loaded;
  ASSERT_TRUE(loaded.loadConnectionSettings());
  EXPECT_EQ(loaded.proxy(), "");
}

}  // namespace
}  // namespace lvx::settings
