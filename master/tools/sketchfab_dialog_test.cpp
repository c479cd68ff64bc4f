#include "master/tools/sketchfab_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/environment.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/drivers/driver_testing.h"
#include "kernel/production/formats/herz_jesus_facade_testing.h"
#include "kernel/production/formats/tile_testing.h"
#include "kernel/production/output_naming.h"
#include "master/toolkit/gui_helpers.h"
#include "master/tools/sketchfab_testing.h"
#include "master/tools/sketchfab_token.h"
#include "master/tools/sketchfab_upload.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"
#include "testing/temp_dir.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::httpResponse;
using lvx::testing::ModalDialogDriver;
using lvx::testing::readFile;
using lvx::testing::saveScreenshot;
using lvx::testing::SketchfabStandIn;

// The façade tile, built once: reading the photos takes a while.
lvx::testing::HerzJesusFacade* facade() {
  // Both outcomes are remembered. A non-empty failure stops later calls from trying again, and
  // they get null at once, which SetUp() turns into a skip.
  static std::unique_ptr<lvx::testing::HerzJesusFacade> built;
  static std::string failure;
  if (!built && failure.empty()) {
    const auto datasets = lvx::testing::datasetsDir();
    auto candidate = std::make_unique<lvx::testing::HerzJesusFacade>();
    failure = !datasets ? "no photo sets" : candidate->build(*datasets / "herz-jesus-p8");
    // Handed over only after a build without an error text, so built never holds a half-built
    // façade.
    if (failure.empty()) built = std::move(candidate);
  }
  return built.get();
}

// The "v" lines of an OBJ file as numbers.
std::vector<std::array<double, 3>> objVertices(const std::string& text) {
  std::vector<std::array<double, 3>> vertices;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream tokens(line);
    std::string keyword;
    std::array<double, 3> v{};
    // The keyword is compared as a whole token, so "vn" and "vt" lines are passed over, as is a
    // "v" line with fewer than three numbers. Values after the third are ignored.
    if (tokens >> keyword && keyword == "v" && tokens >> v[0] >> v[1] >> v[2])
      vertices.push_back(v);
  }
  return vertices;
}

// Every file under a folder whose content holds the text.
std::vector<fs::path> filesHolding(const fs::path& folder, const std::string& text) {
  std::vector<fs::path> found;
  std::error_code error;
  // Moving on with increment(error) instead of ++ ends the walk on an error without throwing; the
  // files found up to then are returned.
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error))
    if (entry->is_regular_file() && readFile(entry->path()).find(text) != std::string::npos)
      found.push_back(entry->path());
  return found;
}

// Gives each test a fresh production with its tile on disk, and the helpers to fill in and operate
// the dialog by the object names of its widgets.
class PublishDialog : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A skip in SetUp() also keeps the test body from running, so production_ may stay empty here.
    if (!facade()) GTEST_SKIP() << "the herz-jesus photo set is not here";
    production_.emplace("OBJ");  // in the test's own temporary folder
    production_->project.setName("Herz-Jesu");
    // writeObjTile() returns the reason for a failure, so comparing it with "" prints that reason
    // in the test log.
    ASSERT_EQ(writeObjTile(), "");
  }

  // The façade as the OBJ driver writes a one-tile production without levels of detail.
  std::string writeObjTile() {
    lvx::testing::HerzJesusFacade& f = *facade();
    const KVT::Box3 box = KVT::facetsBoundingBox(f.facets);
    production_->addTile("Tile_0",
                         {box.xmin(), box.ymin(), box.zmin(), box.xmax(), box.ymax(), box.zmax()});
    const MasterKernel::ProductionDriver* driver =
        MasterKernel::ProductionDriverManager::instance().driver("OBJ");
    const MasterKernel::MeshProductionDriver* mesh =
        driver ? driver->driver()->asMeshDriver() : nullptr;
    // An unknown driver and one without a mesh interface both end here.
    if (!mesh) return "no OBJ driver";
    KVT::TileExportOptions options;
    options.driverOptions = production_->production->resolvedDriverOptions();
    MasterKernel::TileExportContext context;
    context.lodTreeType = MasterKernel::kLodTreeNone;
    context.tileOutputPath =
        driver->tileOutputPath(production_->production->destination(), "Tile_0");
    KVT::LODNode root;
    root.level = 14;
    // One unit wider than the facets' box on each side, so facets lying on the box's faces are
    // strictly inside the region: 0 to 10 becomes -1 to 11.
    root.region = lvx::testing::boxRegion(box.xmin() - 1, box.ymin() - 1, box.zmin() - 1,
                                          box.xmax() + 1, box.ymax() + 1, box.zmax() + 1);
    // Must run before the next lines, which take the tile's folder and file from root.outputPath.
    lvx::testing::nameTileNodes(*mesh, context, root);
    fs::create_directories(root.outputPath.parent_path());
    const lvx::kernel::I3SNodeFrame frame;
    const KVT::TileModel model{f.facets, f.textured, f.images, root, frame, options};
    // What the driver prints is captured, so a failure can be returned with its error output.
    const auto printed = lvx::testing::capture([&] { return mesh->produceTile(model); });
    if (!printed.ok) return "cannot write the tile: " + printed.err;
    // The dialog finds the model through the first job's output path. If that differed from the
    // file just written, the tests would run against a file that is not there.
    objPath_ = production_->production->jobs().front()->outputPath();
    return objPath_ == root.outputPath ? "" : "the job's output is not the tile's file";
  }

  template <class T>
  static T* find(QWidget& dialog, const char* name) {
    // ASSERT macros need a void function, so a missing name is only recorded as a failure here and
    // null is returned.
    T* widget = dialog.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static void type(QWidget& dialog, const char* field, const QString& text) {
    auto* edit = find<QLineEdit>(dialog, field);
    // Selecting everything and deleting it first makes this replace the content, so an empty text
    // clears the field.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // QTest types ASCII only; other characters arrive as an input method would put them.
    for (const QChar c : text) {
      if (c.unicode() < 128)
        QTest::keyClick(edit, c.toLatin1());
      else
        edit->insert(c);
    }
  }
  static void publish(QWidget& dialog) {
    // The click returns only after the dialog's slot has run to its end, boxes included. A
    // disabled button ignores it, so tests give a token first.
    QTest::mouseClick(find<QPushButton>(dialog, "ppbPublish"), Qt::LeftButton);
  }
  std::unique_ptr<Dlg_sketchfab> openDialog() {
    auto dialog = std::make_unique<Dlg_sketchfab>(nullptr, production_->production);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // Taken after the dialog is shown, so files made while opening it count as already there. A
    // further call replaces the list.
    temporaryBefore_ = temporaryFiles();
    return dialog;
  }
  // What the program's temporary folder holds (other parts of the program keep files there too).
  static std::vector<fs::path> temporaryFiles() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(KVT::applicationTempDirectory()))
      files.push_back(entry.path());
    // Directory iteration has no fixed order; sorting lets two lists be compared with ==.
    std::sort(files.begin(), files.end());
    return files;
  }

  // Optional, because it can be built only in SetUp(), after the skip has been decided.
  std::optional<lvx::testing::ProductionFixture> production_;
  // The tile's OBJ file, which is also the output path of the production's first job.
  fs::path objPath_;
  std::vector<fs::path> temporaryBefore_;  // when the dialog opened
};

// The summary is worked out again from the files on disk, then the publish button and the password
// field are followed through their states.
TEST_F(PublishDialog, ShowsTheModelFilesAndAsksForNameAndToken) {
  auto dialog = openDialog();
  const std::vector<fs::path> files = listModelFiles(objPath_);
  std::uintmax_t bytes = 0;
  for (const fs::path& file : files) bytes += fs::exists(file) ? fs::file_size(file) : 0;
  // The two limits keep the total in the range that modelSizeText() shows in KB, since the
  // expected text below is built with that unit: 307200 bytes would read "300 KB".
  ASSERT_GT(bytes, 1024u);
  ASSERT_LE(bytes, 1048576u);
  EXPECT_EQ(find<QLabel>(*dialog, "plblModelFiles")->text().toStdString(),
            "Tile_0.obj | " + std::to_string(files.size()) + " file(s) | " +
                std::to_string(bytes / 1024) + " KB");
  EXPECT_GE(files.size(), 3u);  // the OBJ, its library and a texture at least
  EXPECT_EQ(find<QLineEdit>(*dialog, "pleName")->text(), "Herz-Jesu");
  EXPECT_FALSE(find<QLineEdit>(*dialog, "plePassword")->isEnabled());
  saveScreenshot(dialog.get(), "opened");

  auto* publishButton = find<QPushButton>(*dialog, "ppbPublish");
  EXPECT_FALSE(publishButton->isEnabled());  // no token yet
  type(*dialog, "pleAPIToken", "  ");
  EXPECT_TRUE(publishButton->isEnabled());  // blanks count
  // Either field alone is enough to disable the button: the token still holds its blanks here.
  type(*dialog, "pleName", "");
  EXPECT_FALSE(publishButton->isEnabled());
  type(*dialog, "pleName", " ");
  EXPECT_TRUE(publishButton->isEnabled());
  QTest::mouseClick(find<QCheckBox>(*dialog, "pckPrivate"), Qt::LeftButton);
  EXPECT_TRUE(find<QLineEdit>(*dialog, "plePassword")->isEnabled());
}

// The values lie on both sides of each limit, where a change from > to >= would show. 5u << 20 is
// 5242880 bytes, which divides to exactly 5 MB.
TEST(ModelSizeText, RoundsDownToWholeUnits) {
  const std::pair<std::uintmax_t, const char*> sizes[] = {{0, "0 B"},        {1024, "1024 B"},
                                                          {1025, "1 KB"},    {1048576, "1024 KB"},
                                                          {1048577, "1 MB"}, {5u << 20, "5 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(modelSizeText(bytes).toStdString(), text);
}

// Follows one upload from the typed fields to the bytes received, with texts outside ASCII to show
// that they arrive as UTF-8.
TEST_F(PublishDialog, PublishesTheModelTurnedYUp) {
  SketchfabStandIn service(folders().root / "service");
  auto dialog = openDialog();
  type(*dialog, "pleName", QString::fromUtf8("Ἀθῆναι façade"));
  type(*dialog, "pleDescription", QString::fromUtf8("Herz-Jesu, 北京"));
  type(*dialog, "pleTags", QString::fromUtf8("église Kirche"));
  type(*dialog, "pleAPIToken", "t0k3n-secret");
  // The password field accepts input only while "private" is ticked. Unticking it again must
  // withdraw the text, which parts 6 and 7 of the request show below.
  QTest::mouseClick(find<QCheckBox>(*dialog, "pckPrivate"), Qt::LeftButton);
  type(*dialog, "plePassword", "withdrawn");
  QTest::mouseClick(find<QCheckBox>(*dialog, "pckPrivate"), Qt::LeftButton);
  saveScreenshot(dialog.get(), "filled");

  ModalDialogDriver driver;
  // Registered before the click, because publish() does not return until this box has been closed.
  driver.expect("success box", [](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    // A failed ASSERT leaves only this callback, not the test.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Information");
    EXPECT_EQ(box->text(),
              "Your model was successfully uploaded to <a href=\"https://sketchfab.com\">"
              "Sketchfab</a>.<br><a href=\"https://sketchfab.com/models/a1B2_c-3\">See your "
              "model</a>.");
    saveScreenshot(box, "success");
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  publish(*dialog);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // The archive must be gone after a success, and nothing else may be left behind.
  EXPECT_EQ(temporaryFiles(), temporaryBefore_);

  const std::vector<std::string> requests = service.requests();
  // A fatal check, because requests[0] is read next. It also shows that one click sends one
  // request.
  ASSERT_EQ(requests.size(), 1u);
  const std::vector<lvx::testing::FormPart> parts = lvx::testing::formParts(requests[0]);
  // The parts are checked by position, so the count must hold before they are indexed, and a
  // change of their order in the uploader fails here.
  ASSERT_EQ(parts.size(), 9u);
  EXPECT_EQ(parts[0].fileName, "Tile_0.zip");
  EXPECT_EQ(parts[1].content, "Tile_0.zip");
  EXPECT_EQ(parts[2].content, "t0k3n-secret");
  EXPECT_EQ(parts[3].content, "Ἀθῆναι façade");
  // The description and the tags go out with an addition: a line of the program's own after the
  // user's text, and one more tag after the user's two.
  EXPECT_EQ(parts[4].content,
            "Herz-Jesu, 北京\nModel created with Lumivox. community.korvath.example");
  EXPECT_EQ(parts[5].content, "église Kirche lumivox");
  EXPECT_EQ(parts[6].content, "0");
  EXPECT_EQ(parts[7].content, "");  // typed, then withdrawn by unticking "private"
  // The raw request is searched for the local folders and the user's name, which have no place in
  // an upload.
  for (const std::string& local :
       {folders().root.string(), folders().home.string(), KVT::currentUserName().value_or("?")})
    EXPECT_EQ(requests[0].find(local), std::string::npos) << local;

  // The archive: the model turned from Z up to Y up, its library, its textures untouched.
  const auto entries = lvx::testing::zipEntries(parts[0].content);
  std::vector<std::string> names, textures, originals;
  std::string obj;
  for (const auto& [name, content] : entries) {
    names.push_back(name);
    if (name == "Tile_0.obj") obj = content;
    // Textures are collected by content, not by name, so the comparison below does not depend on
    // what they are called in the archive.
    if (fs::path(name).extension() == ".jpg") textures.push_back(content);
  }
  for (const fs::path& file : listModelFiles(objPath_))
    if (file.extension() == ".jpg") originals.push_back(readFile(file));
  ASSERT_GE(names.size(), 3u);
  // The order in the archive is checked too: the model first, then its library.
  EXPECT_EQ(names[0], "Tile_0.obj");
  EXPECT_EQ(names[1], "Tile_0.mtl");
  EXPECT_EQ(textures.size(), 2u);
  // The archive and listModelFiles() may give the textures in different orders, so both lists are
  // sorted before they are compared.
  std::sort(textures.begin(), textures.end());
  std::sort(originals.begin(), originals.end());
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing whole image files
  // into the log.
  EXPECT_TRUE(textures == originals) << "the textures are not the model's own";
  const auto input = objVertices(readFile(objPath_));
  const auto turned = objVertices(obj);
  ASSERT_EQ(turned.size(), input.size());
  // Without a vertex the loop below would pass without comparing anything.
  ASSERT_FALSE(input.empty());
  // The tolerance grows with the value, to allow for rounding in the decimal text: near 0 it is
  // 1e-7, near 1000 about 1e-4.
  const auto near = [](double a, double b) { return std::abs(a - b) <= 1e-7 * (1 + std::abs(b)); };
  // Turning Z up into Y up maps (x, y, z) to (x, z, -y): the vertex (1, 2, 3) must come back as
  // (1, 3, -2). The order of the vertices must not change.
  for (size_t i = 0; i < input.size(); ++i)
    ASSERT_TRUE(near(turned[i][0], input[i][0]) && near(turned[i][1], input[i][2]) &&
                near(turned[i][2], -input[i][1]))
        << "vertex " << i;
}

TEST_F(PublishDialog, OtherRepliesShowTheirBoxAndKeepTheDialog) {
  SketchfabStandIn service(folders().root / "service");
  // Covers an error text with markup, an HTML page with status 500, an empty body and JSON that
  // breaks off. Only the first carries an error text to show; the others fall back to "Unknown
  // error".
  const struct {
    std::string reply;
    QString text;
  } cases[] = {
      {httpResponse(200, "OK", R"({"success": false, "error": "<b>Bad token</b>"})"),
       "Sketchfab server error (<b>Bad token</b>)."},
      {httpResponse(500, "Internal Server Error", "<html><h1>Down</h1></html>", "", "text/html"),
       "Sketchfab server error (Unknown error)."},
      {httpResponse(200, "OK", ""), "Sketchfab server error (Unknown error)."},
      {httpResponse(200, "OK", "{\"success\": "), "Sketchfab server error (Unknown error)."},
  };
  // One dialog serves all the cases, which shows that a failed upload leaves it fit for the next.
  auto dialog = openDialog();
  type(*dialog, "pleAPIToken", "t0k3n");
  for (const auto& c : cases) {
    service.setReply(c.reply);
    ModalDialogDriver driver;
    // c is captured by reference, which works because the box is answered before this pass of the
    // loop ends.
    driver.expect("error box", [&c](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), "Error");
      EXPECT_EQ(box->icon(), QMessageBox::Critical);
      // The blanks added by showErrorMessage() are part of the box's text, so the expected text is
      // padded the same way.
      EXPECT_EQ(box->text(), c.text.leftJustified(80));
      EXPECT_EQ(box->textFormat(), Qt::PlainText);  // the server's words are not markup
      saveScreenshot(box, "server error");
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    publish(*dialog);
    EXPECT_TRUE(driver.waitUntilAnswered());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(temporaryFiles(), temporaryBefore_);
  }
  // One request for each case: a bad reply does not make the dialog send again.
  EXPECT_EQ(service.requests().size(), std::size(cases));

  // Success without a model id: the box has no link, and the dialog closes.
  service.setReply(httpResponse(200, "OK", R"({"success": true})"));
  ModalDialogDriver driver;
  driver.expect("success box", [](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->text().contains("See your model"));
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  // Still the dialog of the failed cases; this success is what closes it.
  publish(*dialog);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(PublishDialog, TransferFailuresShowTheTransferError) {
  auto dialog = openDialog();
  type(*dialog, "pleAPIToken", "t0k3n");
  for (const bool untrusted : {true, false}) {
    SketchfabStandIn service(folders().root / (untrusted ? "untrusted" : "refused"), untrusted);
    std::optional<ScopedUploadEndpoint> refused;
    if (!untrusted)
      refused.emplace(UploadEndpoint{
          "https://127.0.0.1:" + std::to_string(lvx::testing::refusedLoopbackPort()), {}});
    ModalDialogDriver driver;
    driver.expect("transfer error", [](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), QString("Transfer error.").leftJustified(80));
      // The wording of the transfer message is not fixed here, only that the user can unfold one.
      EXPECT_FALSE(box->detailedText().isEmpty());
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    publish(*dialog);
    EXPECT_TRUE(driver.waitUntilAnswered());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(temporaryFiles(), temporaryBefore_);
  }
}

// The program's progress dialog, as the main window shows it for the kernel callbacks.
class ProgressStandIn {
 public:
  ProgressStandIn() {
    auto& callbacks = MasterKernel::KernelCallbacks::instance();
    // The callbacks belong to one shared instance and hold a plain pointer to this object, so it
    // must stay alive while they are set and must clear them when it goes.
    callbacks.progressUser = this;
    // The lambdas capture nothing and get their object back through the user argument.
    callbacks.progressBeginFunction = [](std::int32_t maximum, const char* title, void* user) {
      auto* self = static_cast<ProgressStandIn*>(user);
      self->dialog_ = std::make_unique<QProgressDialog>(title, "Cancel", 0, maximum);
      self->dialog_->setWindowModality(Qt::ApplicationModal);
      // By default Qt waits some seconds before it shows a progress dialog; with 0 it appears at
      // once, so the test has something to click.
      self->dialog_->setMinimumDuration(0);
      // Without these two lines the dialog would reset and hide itself on reaching the maximum. It
      // should go only with the end callback.
      self->dialog_->setAutoReset(false);
      self->dialog_->setAutoClose(false);
      self->dialog_->setValue(0);
    };
    callbacks.progressStepFunction = [](std::int32_t value, void* user) {
      auto* self = static_cast<ProgressStandIn*>(user);
      self->dialog_->setValue(value);
      // The upload blocks the GUI thread, so a click on Cancel is delivered only when events are
      // processed here. The false returned after it asks the kernel to stop.
      QCoreApplication::processEvents();
      return !self->dialog_->wasCanceled();
    };
    callbacks.progressEndFunction = [](void* user) {
      static_cast<ProgressStandIn*>(user)->dialog_.reset();
    };
  }
  ~ProgressStandIn() {
    auto& callbacks = MasterKernel::KernelCallbacks::instance();
    // Cleared so that a later upload in the same process does not call into a destroyed object.
    callbacks.progressBeginFunction = nullptr;
    callbacks.progressStepFunction = nullptr;
    callbacks.progressEndFunction = nullptr;
    callbacks.progressUser = nullptr;
  }

 private:
  // Exists only between the begin and the end callback.
  std::unique_ptr<QProgressDialog> dialog_;
};

TEST_F(PublishDialog, ACancelInTheProgressDialogIsSilent) {
  SketchfabStandIn service(folders().root / "service");
  // Holds back the server's reply, so the upload is still running when Cancel is clicked; with an
  // immediate reply the test would be a race.
  lvx::testing::Latch silentServer;
  service.holdReplies(&silentServer);
  ProgressStandIn progress;
  auto dialog = openDialog();
  type(*dialog, "pleAPIToken", "t0k3n");
  ModalDialogDriver driver;
  driver.expect("progress dialog", [](QWidget* widget) {
    auto* box = qobject_cast<QProgressDialog*>(widget);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->labelText(), "Uploading model files...");
    saveScreenshot(box, "uploading");
    // The search gives no name, because Cancel is the progress dialog's only button.
    QTest::mouseClick(box->findChild<QPushButton*>(), Qt::LeftButton);
  });
  publish(*dialog);
  silentServer.open();
  // No waiting is needed: the progress dialog was answered inside publish(), which has returned.
  EXPECT_EQ(driver.pending(), 0);
  EXPECT_EQ(driver.seen().size(), 1);  // no box after the cancel
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(find<QLineEdit>(*dialog, "pleAPIToken")->text(), "t0k3n");
  EXPECT_EQ(temporaryFiles(), temporaryBefore_);
}

// Goes through three refusals: a driver other than OBJ, a production without jobs, and a model
// file that has disappeared.
TEST_F(PublishDialog, ProductionsAndModelsItCannotPublish) {
  auto dialog = openDialog();
  type(*dialog, "pleAPIToken", "t0k3n");
  {
    // Changed after the dialog opened, which shows that the driver is looked at on the click and
    // not at construction.
    production_->production->setDriverName("LVX");
    ModalDialogDriver driver;
    driver.expectMessageBox("Error", "Production not handled.", "OK");
    publish(*dialog);
    EXPECT_TRUE(driver.waitUntilAnswered());
    // Set back, because the last part of the test must get past this check to reach the packing.
    production_->production->setDriverName("OBJ");
  }
  {
    // Without a job the constructor must cope as well: the summary stays blank.
    lvx::testing::ProductionFixture jobless("OBJ");
    Dlg_sketchfab other(nullptr, jobless.production);
    EXPECT_EQ(find<QLabel>(other, "plblModelFiles")->text(), "");
    type(other, "pleAPIToken", "t0k3n");
    ModalDialogDriver driver;
    driver.expectMessageBox("Error", "Production not handled.", "OK");
    publish(other);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // The job still exists, so publish() passes its first check and fails only when the packing
  // tries to load the file.
  fs::remove(objPath_);
  ModalDialogDriver driver;
  driver.expectMessageBox("Error", "Failed to load model file.", "OK");
  publish(*dialog);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(temporaryFiles(), temporaryBefore_);
}

// Follows the token from an older settings entry into its own file, then checks that file's
// permissions, its content and what happens when it is damaged.
TEST_F(PublishDialog, TheTokenIsKeptEncipheredForTheUserAlone) {
  const QString legacyKey = settingsKeyPrefix() + "/Master/SketchfabAPIToken";
  // Must be set before the dialog opens, since the constructor reads the token.
  desktopSettings().setValue(legacyKey, "legacy-t0k3n");
  {
    // The block ends the dialog's life here: its destructor writes the token, and the checks below
    // need the file.
    auto dialog = openDialog();
    EXPECT_EQ(find<QLineEdit>(*dialog, "pleAPIToken")->text(), "legacy-t0k3n");
    type(*dialog, "pleAPIToken", "n3w-t0k3n");
    // This button rejects the dialog, so the checks below also show that the token is kept without
    // an upload.
    QTest::mouseClick(find<QPushButton>(*dialog, "pushButton_2"), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
  }
  EXPECT_FALSE(desktopSettings().contains(legacyKey));
  const fs::path file = sketchfabTokenPath();
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  // The mask leaves only the permission bits: 0600 lets the owner read and write the file and
  // gives others nothing. The folder needs 0700, since the owner must also be able to enter it.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // Neither the new token nor the old one may stand as plain text in a file under the
  // configuration folder.
  for (const char* secret : {"n3w-t0k3n", "legacy-t0k3n"})
    EXPECT_TRUE(filesHolding(folders().config, secret).empty()) << secret;
  // A new dialog must get the token back from the file. It is a temporary, so it is destroyed at
  // the end of this statement and stores its field again.
  EXPECT_EQ(openDialog()->findChild<QLineEdit*>("pleAPIToken")->text(), "n3w-t0k3n");

  // A damaged file reads as no token.
  lvx::testing::writeFile(file, "damaged");
  // Read directly before a dialog opens, because the dialog on the next line stores its field
  // again when it is destroyed.
  EXPECT_EQ(readSketchfabToken(), "");
  EXPECT_EQ(openDialog()->findChild<QLineEdit*>("pleAPIToken")->text(), "");
}

}  // namespace
}  // namespace lvx::master
