/*
 * Drives the export dialog through simulated clicks and key presses and checks the files, writer
 * calls and widget states that result. Most tests pass in RecordingWriters, which stand in for the
 * project model's writers and keep the arguments they receive; one exports with the real writers
 * to see a failure. Dialogs opened by an export block inside the click, so a ModalDialogDriver is
 * told what to expect before the click and asked afterwards whether everything was answered. Each
 * test gets a prepared project and an export folder from the fixture.
 */
#include "master/pages/block/block_export_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "geodesy/srs.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "master/tools/srs_chooser.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;

// Writers that record their calls and write "written" when told to succeed.
struct RecordingWriters {
  bool succeed = true;
  std::vector<fs::path> paths;
  std::vector<BlockExportOptions> options;
  int secondCalls = 0;

  // The functions capture this, so the recorder must outlive the dialog that holds them; the tests
  // declare it first for that reason.
  BlockXmlWriters writers() {
    BlockXmlWriters w;
    w.first = [this](const MasterKernel::Block&, const fs::path& path,
                     const BlockExportOptions& o) {
      // This is the temporary path the dialog hands out, not the final name, so tests count the
      // entries and check results through the final file.
      paths.push_back(path);
      options.push_back(o);
      if (succeed) std::ofstream(path) << "written";
      return succeed;
    };
    w.second = [this](const MasterKernel::Block&, const fs::path& path) {
      paths.push_back(path);
      ++secondCalls;
      if (succeed) std::ofstream(path) << "written";
      return succeed;
    };
    return w;
  }
};

// A file that can't be opened gives an empty string, so a comparison with expected text fails
// instead of crashing.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void clickExport(Dlg_exportBlock& dialog) {
  QTest::mouseClick(dialog.findChild<QPushButton*>("ppbExport"), Qt::LeftButton);
}

// Typing key by key emits textEdited, which marks the name as typed. Setting the text directly
// would skip that slot.
void typeFile(Dlg_exportBlock& dialog, const QString& path) {
  dialog.outputFile()->clear();
  QTest::keyClicks(dialog.outputFile(), path);
}

class BlockExportDialogTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    placed = std::make_unique<lvx::testing::PreparedProject>(true);
    fs::create_directories(folder());
  }
  void TearDown() override {
    // The project goes before the base class tears down the environment it was set up in.
    placed.reset();
    GuiTest::TearDown();
  }
  fs::path folder() const { return folders().temp / "exports"; }

  std::unique_ptr<lvx::testing::PreparedProject> placed;
};

TEST_F(BlockExportDialogTest, OutputNamesEndInXml) {
  struct Case {
    const char* typed;
    const char* written;
  };
  // The cases cover a suffix in capitals, a proper one, a foreign one that is kept and extended,
  // and none at all.
  const Case cases[] = {{"name.XML", "name.XML"},
                        {"name.xml", "name.xml"},
                        {"name.txt", "name.txt.xml"},
                        {"name", "name.xml"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Three of the names can meet on disk: "name" is written as "name.xml", which the second case
    // has already created. Without an empty folder the replace question would appear, and no
    // answer to it is queued.
    fs::remove_all(folder());
    fs::create_directories(folder());
    RecordingWriters recorder;
    Dlg_exportBlock dialog(nullptr, *placed->block, recorder.writers());
    dialog.show();
    typeFile(dialog, QString::fromStdString((folder() / c.typed).string()));
    ModalDialogDriver driver;
    driver.expect("file created", [](QWidget* created) {
      EXPECT_EQ(created->windowTitle(), QApplication::applicationName());
      static_cast<QDialog*>(created)->accept();
    });
    clickExport(dialog);
    EXPECT_TRUE(driver.waitUntilAnswered());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // One call shows that the export ran once; the content check below shows that the temporary
    // file reached the expected name.
    ASSERT_EQ(recorder.paths.size(), 1u);
    EXPECT_EQ(contentOf(folder() / c.written), "written");
  }
}

TEST_F(BlockExportDialogTest, OnlyATypedNameAsksToReplace) {
  const fs::path existing = folder() / "old.xml";
  std::ofstream(existing) << "old";
  RecordingWriters recorder;
  Dlg_exportBlock dialog(nullptr, *placed->block, recorder.writers());
  dialog.show();
  typeFile(dialog, QString::fromStdString(existing.string()));
  {
    ModalDialogDriver driver;
    // Cancel must stop the export before a writer is called, which the empty list of paths
    // confirms.
    driver.expectMessageBox("Confirm file name",
                            "old.xml already exists.\nDo you want to replace it?", "Cancel");
    clickExport(dialog);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_TRUE(dialog.isVisible());  // the choices stay for another try
  EXPECT_TRUE(recorder.paths.empty());
  EXPECT_EQ(contentOf(existing), "old");

  // The same name chosen in the file dialog, whose own question stands for ours.
  {
    ModalDialogDriver driver;
    driver.expect("file dialog", [&](QWidget* files) {
      auto* fileDialog = qobject_cast<QFileDialog*>(files);
      ASSERT_TRUE(fileDialog);
      EXPECT_EQ(fileDialog->windowTitle(), "Choose block export file name");
      // The file exists, so the file dialog would ask its own question, a further modal window
      // that this test does not expect.
      fileDialog->setOption(QFileDialog::DontConfirmOverwrite);
      lvx::testing::fillFileDialog(fileDialog, QString::fromStdString(existing.string()));
      // accept() is protected in QFileDialog, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(fileDialog, "accept");
    });
    QTest::mouseClick(dialog.findChild<QPushButton*>("ppbChooseOutputFile"), Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(dialog.outputFile()->text().toStdString(), existing.string());
  {
    ModalDialogDriver driver;
    // Only the closing message is expected here. The name is the same as before, but it now comes
    // from the file dialog, so the replace question must not appear.
    driver.expect("file created",
                  [](QWidget* created) { static_cast<QDialog*>(created)->accept(); });
    clickExport(dialog);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(contentOf(existing), "written");
}

TEST_F(BlockExportDialogTest, TheKernelsFailureIsShownAndTheOldFileStays) {
  const fs::path existing = folder() / "kept.xml";
  std::ofstream(existing) << "kept";
  Dlg_exportBlock dialog(nullptr, *placed->block);  // the project model's writers
  dialog.show();
  typeFile(dialog, QString::fromStdString(existing.string()));
  ModalDialogDriver driver;
  // The two boxes come in this order: Yes lets the export start, and the error follows once the
  // writer has failed.
  driver.expectMessageBox("Confirm file name", "kept.xml already exists.", "Yes");
  driver.expectMessageBox("Error", "Could not create XML file.", "OK");
  clickExport(dialog);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);  // closed after a failure too
  EXPECT_EQ(contentOf(existing), "kept");
  // One entry means that only kept.xml is left and the failed export leaves no temporary file
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(BlockExportDialogTest, FormatsChooseTheirSystemAndOptions) {
  RecordingWriters recorder;
  Dlg_exportBlock dialog(nullptr, *placed->block, recorder.writers());
  dialog.show();
  double latitude = 0, longitude = 0;
  // The expected definition is computed the same way as in the dialog, so the test holds no fixed
  // coordinates.
  ASSERT_TRUE(placed->block->defaultENUOrigin(latitude, longitude));
  const QString enu = QString::fromStdString(KVT::makeENUDefinition(latitude, longitude));
  EXPECT_EQ(dialog.srsSelector()->currentSRS().definition, enu);
  EXPECT_TRUE(dialog.srsArea()->isEnabled());
  EXPECT_TRUE(dialog.poseOptionsArea()->isEnabled());
  EXPECT_TRUE(dialog.tiePointOptionsArea()->isEnabled());
  lvx::testing::saveScreenshot(&dialog, "first-format");

  // Both options are moved off their defaults first, so that the checks after the switch prove a
  // reset: the rotation row must go from 2 back to 0.
  dialog.tiePointOption()->setChecked(true);
  dialog.poseOption()->setCurrentIndex(2);
  dialog.outputFormat()->setCurrentIndex(1);
  EXPECT_EQ(dialog.srsSelector()->currentSRS().definition, "EPSG:4978");
  EXPECT_FALSE(dialog.srsArea()->isEnabled());
  EXPECT_FALSE(dialog.tiePointOption()->isChecked());
  EXPECT_FALSE(dialog.tiePointOptionsArea()->isEnabled());
  EXPECT_EQ(dialog.poseOption()->currentIndex(), 0);
  lvx::testing::saveScreenshot(&dialog, "second-format");

  // Going back must propose the local system again and not keep the ECEF one.
  dialog.outputFormat()->setCurrentIndex(0);
  EXPECT_EQ(dialog.srsSelector()->currentSRS().definition, enu);
  dialog.tiePointOption()->setChecked(true);
  dialog.poseOption()->setCurrentIndex(1);
  typeFile(dialog, QString::fromStdString((folder() / "b.xml").string()));
  ModalDialogDriver driver;
  driver.expect("file created", [](QWidget* created) { static_cast<QDialog*>(created)->accept(); });
  clickExport(dialog);
  EXPECT_TRUE(driver.waitUntilAnswered());
  // Only the first writer records options, so a single entry also shows which writer was called.
  // Row 1 carries the data 1, hence pose code 1.
  ASSERT_EQ(recorder.options.size(), 1u);
  EXPECT_EQ(recorder.options[0].poseCode, 1);
  EXPECT_EQ(recorder.options[0].srsDefinition, enu.toStdString());
  EXPECT_TRUE(recorder.options[0].tiePoints);
}

TEST_F(BlockExportDialogTest, ABlockThatIsNotGeoreferencedSaysSo) {
  // The fixture's project is georeferenced, so this test prepares a second one that is not.
  lvx::testing::PreparedProject local(false);
  ASSERT_FALSE(local.block->isGeoreferenced());
  Dlg_exportBlock dialog(nullptr, *local.block);
  dialog.show();
  EXPECT_FALSE(dialog.srsArea()->isEnabled());
  bool warned = false;
  // A label counts as visible only when its parents are shown too, which is why the dialog is
  // shown before this search.
  for (auto* label : dialog.srsSelector()->findChildren<QLabel*>())
    warned |= label->isVisible() && label->text() == "Not georeferenced";
  EXPECT_TRUE(warned);
  lvx::testing::saveScreenshot(&dialog, "not-georeferenced");

  // A block without tie points keeps their option off.
  MasterKernel::Block empty(&local.project, "");
  // The states are set in the constructor, so they can be checked without showing this dialog.
  Dlg_exportBlock bare(nullptr, empty);
  EXPECT_FALSE(bare.tiePointOptionsArea()->isEnabled());
  EXPECT_FALSE(bare.poseOptionsArea()->isEnabled());
}

}  // namespace
}  // namespace lvx::master
