// The block commands of the main window on real blocks: KML export, load and unload, extraction
// and a resubmission that fails.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>

#include <gdal.h>
#include <ogr_api.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/property_tree.h"
#include "jobs/job_feedback.h"
#include "kernel/production/production.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/photo_testing.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/project/project_tree_view.h"
#include "master/pages/project/project_ui.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/tools/srs_handler.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;

// Calls the window's block commands on blocks placed directly in a saved project and checks what
// the user is told, what changed and what stayed. Dialogs are modal, so their answers are
// registered with a ModalDialogDriver before the command is called, in the order in which they
// appear. Tests that need real photos copy the herz-jesus block and skip when that photo set is
// absent; the others make empty blocks or write small files under the test's root. Blocks added
// behind the window's back are unknown to the tree until the project is refreshed or shown.
class BlockCommands : public testing::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    newProject("site", "site");
    showWindow();
  }

  // The placed herz-jesus block (8 photos on the globe), copied into the window's project.
  MasterKernel::Block* placedBlock() {
    // Null when the photo set is absent, which the callers turn into a skip. The member keeps the
    // source project alive until the test ends.
    herz = lvx::testing::HerzJesusProject::make(true);
    if (!herz) return nullptr;
    auto* block = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
    block->copyFrom(*herz->prepared->block, false);
    // The slash is there for the KML test, which checks that the proposed file name does not
    // contain it.
    block->setName("Herz/Jesus");
    return block;
  }

  std::unique_ptr<lvx::testing::HerzJesusProject> herz;
};

TEST_F(BlockCommands, TheKMLExportOfAPlacedBlockHoldsOnePlacemarkPerPhoto) {
  MasterKernel::Block* block = placedBlock();
  if (!block) GTEST_SKIP() << "the herz-jesus photo set is absent";
  // Placemarks need positions on the globe, so the block must be placed before the count means
  // anything.
  ASSERT_TRUE(block->isGeoreferenced());
  const fs::path kml = root / "photos.kml";
  {
    ModalDialogDriver driver;
    driver.expect("save dialog", [&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_TRUE(files);
      // The block's name holds "/": the proposed file name does not.
      EXPECT_EQ(files->selectedFiles().value(0),
                QString::fromStdString((root / "Herz_Jesus.kml").string()));
      lvx::testing::fillFileDialog(files, QString::fromStdString(kml.string()));
      // accept() is protected in QFileDialog, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(files, "accept");
    });
    driver.expect("file created", [](QWidget* dialog) {
      lvx::testing::saveScreenshot(dialog, "file created");
      // The answer gets a plain QWidget; calling reject by name needs no cast to the dialog's
      // type.
      QMetaObject::invokeMethod(dialog, "reject");
    });
    window->exportBlockToKML(block);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // GDAL opens nothing until its drivers are registered.
  GDALAllRegister();
  GDALDatasetH document =
      GDALOpenEx(kml.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  ASSERT_TRUE(document) << "GDAL reads the file";
  GIntBig placemarks = 0;
  // A KML document can be read as several layers, so the features are summed over all of them.
  for (int layer = 0; layer < GDALDatasetGetLayerCount(document); ++layer)
    placemarks += OGR_L_GetFeatureCount(GDALDatasetGetLayer(document, layer), TRUE);
  GDALClose(document);
  EXPECT_EQ(placemarks, 8);
}

// Walks through one block's states: unloaded unasked while unmodified, kept on Cancel, saved and
// unloaded on Yes, and loaded again from what was saved.
TEST_F(BlockCommands, UnloadAsksForAModifiedBlockAndLoadBringsItBack) {
  MasterKernel::Block* block = placedBlock();
  if (!block) GTEST_SKIP() << "the herz-jesus photo set is absent";
  // The saved file is what loadBlock reads later. Clearing the modified flag makes the first
  // unload run without a question, which no driver would be there to answer.
  ASSERT_TRUE(project->save().ok());
  block->setModified(false);
  window->showProjectItem(block);

  // Unchanged: nothing asked.
  EXPECT_TRUE(window->unloadBlock(block));
  EXPECT_FALSE(block->isLoaded());
  // The page stays on the block although its photos are gone.
  EXPECT_EQ(window->shownItem(), block);
  ASSERT_TRUE(window->loadBlock(block));
  EXPECT_EQ(block->photogroups().numPhotos(), 8u);

  block->setModified(true);
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Warning", "has been modified", "Cancel");
    // A cancelled unload returns true as well, so isLoaded() below is what shows that the block
    // stayed.
    EXPECT_TRUE(window->unloadBlock(block));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_TRUE(block->isLoaded()) << "cancelled";
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Warning", "has been modified", "Yes");
    EXPECT_TRUE(window->unloadBlock(block));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(block->isLoaded());
  // The project's own system is offered to the chooser once a block is loaded.
  const QString grid = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
  // Added after the earlier load, so the chooser can know it only if this next load registers the
  // project's systems afresh.
  project->spatialReferenceSystems().findOrAdd(grid.toStdString(), "Site grid");
  ASSERT_TRUE(window->loadBlock(block));
  EXPECT_EQ(block->photogroups().numPhotos(), 8u) << "saved before it went";
  EXPECT_TRUE(SRSHandler::instance()->userDefinedSRS().contains(SRSDefinition("Site grid", grid)));
}

TEST_F(BlockCommands, AFailedExtractionIsReportedAndLeavesTheProjectUnmodified) {
  MasterKernel::Block* block = placedBlock();
  if (!block) GTEST_SKIP() << "the herz-jesus photo set is absent";
  const fs::path kml = root / "region.kml";
  // KML writes longitude before latitude: the ring runs from 6.2 to 6.3 east and 45.4 to 45.6
  // north, and its fifth point repeats the first to close it.
  std::ofstream(kml) << R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Placemark><Polygon><outerBoundaryIs>
<LinearRing><coordinates>6.2,45.4,0 6.3,45.4,0 6.3,45.6,0 6.2,45.6,0 6.2,45.4,0</coordinates>
</LinearRing></outerBoundaryIs></Polygon></Placemark></Document></kml>)";
  const auto blocks = project->blocks().size();
  ModalDialogDriver driver;
  driver.expect("extract dialog", [&](QWidget* dialog) {
    auto* file = dialog->findChild<QLineEdit*>("pleKMLFile");
    ASSERT_TRUE(file);
    // Typed key by key as a user would, so the dialog reacts to the text and enables its button,
    // which is checked before the click.
    QTest::keyClicks(file, QString::fromStdString(kml.string()));
    auto* extract = dialog->findChild<QPushButton*>("ppbExtractBlock");
    ASSERT_TRUE(extract->isEnabled());
    QTest::mouseClick(extract, Qt::LeftButton);
  });
  driver.expectMessageBox("Error", "Failed to extract block.", "OK");
  EXPECT_FALSE(window->extractBlock(block));
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(project->blocks().size(), blocks);
  // The window is marked as changed only after an extraction that succeeded. The block was added
  // directly to the project, which does not mark it.
  EXPECT_FALSE(window->isModified());
}

TEST_F(BlockCommands, AResubmissionThatFailsSaysSo) {
  // The project's queue lies under a file: no job can be written there.
  auto* output = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  // Gives the block an AT without submitting one. Without it the command would return false before
  // trying anything, and no box would come.
  output->at().emplace(output, "Block_1");
  ASSERT_TRUE(project->save().ok());
  std::ofstream(root / "not a folder") << "x";
  project->setJobQueuePath(root / "not a folder" / "queue");
  ModalDialogDriver driver;
  // The text is matched as a part of the box's text: the cause follows this sentence and is
  // checked in the submission tests.
  driver.expectMessageBox("Submission failed", "Failed to submit aerotriangulation.", "OK");
  EXPECT_FALSE(window->submitAgainBlockAT(output));
  EXPECT_TRUE(driver.waitUntilAnswered());
}

TEST_F(BlockCommands, TheATLogIsCopiedOverAnOlderExport) {
  auto* block = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  block->setName("Log/block");
  auto& at = block->at().emplace(block, "Block_1");
  // The AT finds its log through its job, so a job has to be set before logFilePath() gives a
  // path.
  at.d().setJob("job_1_Block_AT.xml", project->jobQueuePath(), MasterKernel::JobStatus::Failed);
  ASSERT_FALSE(at.logFilePath().empty());
  fs::create_directories(at.logFilePath().parent_path());
  std::ofstream(at.logFilePath()) << "the new log";
  const fs::path target = root / "support.log";
  std::ofstream(target) << "an older export";
  // Nothing runs an engine here: the log is written by hand and only its export is under test.
  ModalDialogDriver driver;
  driver.expect("save dialog", [&](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->selectedFiles().value(0),
              QString::fromStdString((root / "Log_block.log").string()));
    // The target exists already. Without this option the file dialog would ask about overwriting
    // in a box of its own, which the driver does not expect.
    files->setOption(QFileDialog::DontConfirmOverwrite);
    lvx::testing::fillFileDialog(files, QString::fromStdString(target.string()));
    QMetaObject::invokeMethod(files, "accept");
  });
  driver.expect("file created",
                [](QWidget* dialog) { QMetaObject::invokeMethod(dialog, "reject"); });
  window->exportBlockATLogFile(block);
  EXPECT_TRUE(driver.waitUntilAnswered());
  std::ifstream copied(target);
  // Reads the whole file: the new text has 11 characters and the old one 15, so writing over it
  // without truncating would leave the last 4 behind.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "the new log");
}

// Two failures on one block: an export into a folder that does not exist, then a load from a
// damaged file. Neither may leave traces in the folder, the block or the window's modified state.
TEST_F(BlockCommands, AFailedLoadOrKMLExportIsReportedAndChangesNothing) {
  MasterKernel::Block* block = placedBlock();
  if (!block) GTEST_SKIP() << "the herz-jesus photo set is absent";
  ASSERT_TRUE(project->save().ok());
  block->setModified(false);
  window->showProjectItem(block);
  {
    // The folder of the proposed file does not exist: nothing can be written there.
    ModalDialogDriver driver;
    driver.expect("save dialog", [&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_TRUE(files);
      lvx::testing::fillFileDialog(files,
                                   QString::fromStdString((root / "gone" / "b.kml").string()));
      QMetaObject::invokeMethod(files, "accept");
    });
    driver.expectMessageBox("Error", "Could not create KML file.", "OK");
    window->exportBlockToKML(block);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // The failed export did not create the folder on its way.
  EXPECT_FALSE(fs::exists(root / "gone"));

  ASSERT_TRUE(window->unloadBlock(block));
  // Unloading marks the project as changed. Saving clears that, so the last check can show that
  // the failed load did not set it again.
  ASSERT_TRUE(window->saveProject());
  ASSERT_FALSE(window->isModified());
  // Damaged after the save, so the save cannot put a good file back.
  std::ofstream(block->filePath(), std::ios::trunc) << "<damaged";
  // Leaves no backup beside the damaged file that could be read in its place.
  fs::remove(block->filePath().string() + ".bak");
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Load error", "Failed to load block.", "OK");
    EXPECT_FALSE(window->loadBlock(block));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(block->isLoaded());
  EXPECT_FALSE(window->isModified());
}

TEST_F(BlockCommands, AnImportFileThatCannotBeReadIsReportedAndAddsNoBlock) {
  // A block that must survive: the count below stays at 1 instead of being trivially 0.
  project->addBlock(std::make_unique<MasterKernel::Block>(project, ""))->setName("Kept");
  ASSERT_TRUE(project->save().ok());
  window->showProjectItem(project);
  const fs::path file = root / "blocks.xml";
  std::ofstream(file) << "<Blocks/>";
  // Goes through the menu's action, so the connection to the command is covered as well.
  auto* import = window->findChild<QAction*>("actionImportBlocks");
  ASSERT_TRUE(import);
  ASSERT_TRUE(import->isEnabled());
  {
    ModalDialogDriver driver;
    driver.expect("open dialog", [&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_TRUE(files);
      EXPECT_EQ(files->windowTitle(), "Import blocks");
      // The dialog starts in the project's folder.
      EXPECT_EQ(files->directory().absolutePath(), QString::fromStdString(root.string()));
      EXPECT_EQ(files->nameFilters(), QStringList({"Blocks import files (*.xml *.xls *.xlsx)",
                                                   "BlocksExchange XML format (*.xml)",
                                                   "MS Excel block definition (*.xls *.xlsx)"}));
      lvx::testing::fillFileDialog(files, QString::fromStdString(file.string()));
      QMetaObject::invokeMethod(files, "accept");
    });
    driver.expect("error", [](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box);
      EXPECT_EQ(box->windowTitle(), "Error");
      EXPECT_TRUE(box->text().contains("Failed to import blocks.")) << box->text().toStdString();
      // The cause, with the file's name, is in the expandable details; the main text holds just
      // the sentence for the user.
      EXPECT_TRUE(box->detailedText().contains("blocks.xml"));
      lvx::testing::saveScreenshot(box, "import failed");
      box->button(QMessageBox::Ok)->click();
    });
    import->trigger();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  ASSERT_EQ(project->blocks().size(), 1u);
  EXPECT_FALSE(window->isModified());

  // No file chosen: nothing asked, nothing done.
  ModalDialogDriver driver;
  // An empty answer chooses nothing, so the command gets an empty path and returns false before it
  // reads anything.
  driver.expectFileDialog({});
  EXPECT_FALSE(window->importBlocks());
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(project->blocks().size(), 1u);
}

TEST_F(BlockCommands, ABlockWhoseRunningATCannotBeCancelledStaysAndTheUserIsTold) {
  // The job runs according to its feedback, but the queue does not hold it: no cancel reaches it.
  auto* block = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  block->setName("Busy");
  auto& at = block->at().emplace(block, "Block_1");
  at.d().setJob("job_1_Busy.xml", project->jobQueuePath(), MasterKernel::JobStatus::Running);
  KVT::Feedback running;
  // The job state is refreshed from this feedback before deletion. With it the job counts as
  // active, so the command tries to cancel it instead of clearing it.
  KVT::setFeedbackRunning(running, 40, "Matching");
  fs::create_directories(at.d().feedbackFilePath().parent_path());
  ASSERT_TRUE(KVT::savePropertyTree(running, at.d().feedbackFilePath(), false));
  ASSERT_TRUE(project->save().ok());
  window->showProjectItem(block);
  ModalDialogDriver driver;
  // Three boxes in this order: the cancel fails, the user is asked all the same and agrees, and
  // then the project refuses to remove the block.
  driver.expectMessageBox(
      "Error", "Failed to remove block because aerotriangulation process could not be cancelled.",
      "OK");
  driver.expectMessageBox(QApplication::applicationName(),
                          "Do you really want to remove the block 'Busy' ?", "OK");
  driver.expectMessageBox("Error", "Failed to remove block.", "OK");
  EXPECT_FALSE(window->deleteBlock(block));
  EXPECT_TRUE(driver.waitUntilAnswered());
  ASSERT_EQ(project->blocks().size(), 1u) << "its job goes on: the block stays";
  // The command moved the page to the project and emptied the tree before trying to remove the
  // block, so both must have been restored after the refusal.
  EXPECT_EQ(window->shownItem(), block);
  EXPECT_TRUE(window->projectTree()->lineOf(block));
}

TEST_F(BlockCommands, TheBlockMenuActsOnTheCurrentItem) {
  auto* first = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  first->setName("First");
  auto* second = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  second->setName("Second");
  ASSERT_TRUE(project->save().ok());
  window->showProjectItem(first);
  window->setCurrentProjectItem(second);  // as the project page's list makes it
  auto* clone = window->findChild<QAction*>("actionCloneBlock");
  ASSERT_TRUE(clone);
  // trigger() does nothing on a disabled action. Enabling it here keeps the test to the question
  // of which block is used.
  clone->setEnabled(true);
  clone->trigger();
  ASSERT_EQ(project->blocks().size(), 3u);
  // The name shows that Second was copied, though First was on the page.
  EXPECT_EQ(project->blocks().back()->name(), "Second - copy");
  EXPECT_EQ(window->shownItem(), first) << "the shown page stays";
}

// What the photo set editor notes about an addition belongs to that block: another block shown
// from the tree shows no note of it.
TEST_F(BlockCommands, TheNoteOfUnreadableFilesBelongsToTheBlockTheyWereAddedTo) {
  const fs::path photos = root / "photos";
  lvx::testing::writeJpeg(photos / "IMG_1.jpg", 64, 48);
  lvx::testing::writeJpeg(photos / "IMG_2.jpg", 64, 48);
  // The extension passes for a photo but the content does not, so this file is found in the folder
  // and then fails to be read.
  std::ofstream(photos / "broken.jpg") << "not a picture";
  auto* first = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  first->setName("First");
  auto* second = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  second->setName("Second");
  ASSERT_TRUE(project->save().ok());
  // The blocks were added directly to the project; the tree has no lines to click until it is
  // refreshed.
  window->refreshProject();
  W_projectTreeView& tree = *window->projectTree();
  const auto showFromTree = [&](MasterKernel::MasterItem* item) {
    // An item view takes its mouse events on the viewport, and visualItemRect is in the viewport's
    // coordinates.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      tree.visualItemRect(tree.lineOf(item)).center());
    EXPECT_EQ(window->shownItem(), item);
  };
  showFromTree(first);
  auto* tabs = window->findChild<QTabWidget*>("block_pTabWidget");
  tabs->setCurrentWidget(window->findChild<QWidget*>("block_tabPhotos"));
  auto* notes = window->findChild<QListWidget*>("pListWidgetPhotogroupsErrors");
  ASSERT_TRUE(notes);
  // Searches the list at each call: the same widget serves both blocks, so it is asked once after
  // the addition and once after the switch.
  const auto noteOfUnreadableFiles = [&] {
    for (int i = 0; i < notes->count(); ++i)
      if (notes->item(i)->text().contains("could not be read as photos")) return true;
    return false;
  };
  {
    ModalDialogDriver driver;
    driver.expectFileDialog(QString::fromStdString(photos.string()));
    QTest::mouseClick(window->findChild<QPushButton*>("ppbAddPhotoDir"), Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // Two of the three files are photos; the broken one leads to the note and not to a failed
  // addition.
  EXPECT_EQ(first->photogroups().numPhotos(), 2u);
  EXPECT_TRUE(noteOfUnreadableFiles());
  lvx::testing::saveScreenshot(window.get(), "first-block-with-the-note");

  showFromTree(second);
  // The same tab as before, so both blocks are compared in the same view.
  tabs->setCurrentWidget(window->findChild<QWidget*>("block_tabPhotos"));
  EXPECT_FALSE(noteOfUnreadableFiles());
  lvx::testing::saveScreenshot(window.get(), "second-block-without-it");
}

// The text a label or a tool tip shows: rich text rendered, anything else as it is.
QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
    return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

// An empty description shows the placeholder on every item page; a long one its first line, and
// the whole text as written in the tool tip.
TEST_F(BlockCommands, DescriptionsShowThePlaceholderOrTheUsersTextAsWritten) {
  auto* block = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  // Each item is owned by the one above it, project, block, reconstruction, production, so there
  // is one item for each of the four pages.
  auto* reconstruction =
      block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
  auto* production =
      reconstruction->addProduction(std::make_unique<MasterKernel::Production>(reconstruction));
  ASSERT_TRUE(project->save().ok());
  window->refreshProject();
  const struct {
    MasterKernel::MasterItem* item;
    const char* label;
  } pages[] = {{project, "project_plblDescription"},
               {block, "block_plblDescription"},
               {reconstruction, "reconstruction_plblDescription"},
               {production, "production_plblDescription"}};
  for (const auto& page : pages) {
    // Names the page in a failure message, since the same checks run for all four.
    SCOPED_TRACE(page.label);
    // Set before the item is shown, because the page takes over the description at that moment.
    page.item->setDescription("");
    window->showProjectItem(page.item);
    auto* label = window->findChild<QLabel*>(page.label);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), descriptionPlaceholderHtml());
    EXPECT_EQ(label->toolTip(), "");
    lvx::testing::saveScreenshot(window.get(), QString(page.label) + "-empty");

    // The first text has tags and an ampersand, which would be swallowed or turned bold if not
    // escaped; the second has an ampersand alone, which must not show up as "&amp;".
    for (const QString first : {"Survey of <b>2024</b> & after", "R&D survey"}) {
      const QString written = first + "\nsecond line";
      page.item->setDescription(written.toStdString());
      window->showProjectItem(page.item);
      // "R&D survey" followed by a second line is shown as "R&D survey... ", with the space after
      // the dots.
      EXPECT_EQ(shownText(label->text(), label->textFormat()), first + "... ");
      EXPECT_EQ(shownText(label->toolTip()), written);
      lvx::testing::saveScreenshot(window.get(), QString(page.label) + "-written");
    }
  }
}

// "Edit control points..." on a block whose aerotriangulation file is damaged says so and
// changes nothing.
TEST_F(BlockCommands, ControlPointsOfABlockWhoseATCannotBeReadAreNotEdited) {
  auto* block = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  lvx::testing::writeJpeg(root / "photos" / "IMG_1.jpg", 64, 48);
  ASSERT_TRUE(block->photogroups().addPhoto(root / "photos" / "IMG_1.jpg"));
  ASSERT_TRUE(project->save().ok());
  fs::create_directories(block->atFilePath().parent_path());
  // Written after the project was saved, so the window works with a block whose AT file on disk is
  // not readable.
  std::ofstream(block->atFilePath()) << "damaged";
  window->refreshProject();
  window->showProjectItem(block);
  auto* tabs = window->findChild<QTabWidget*>("block_pTabWidget");
  tabs->setCurrentWidget(window->findChild<QWidget*>("block_tabControlPoints"));
  auto* edit = window->findChild<QPushButton*>("block_ppbEditControlPoints");
  ASSERT_TRUE(edit);
  ASSERT_TRUE(edit->isEnabled());
  {
    ModalDialogDriver driver;
    driver.expect("error", [&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box) << lvx::testing::describeDialog(dialog).toStdString();
      EXPECT_EQ(box->windowTitle(), "Error");
      // The box names the damaged file, so the user knows which one is meant.
      EXPECT_TRUE(box->text().contains(QString::fromStdString(block->atFilePath().string())))
          << box->text().toStdString();
      lvx::testing::saveScreenshot(box, "unreadable-at");
      box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(window->isModified());
  std::ifstream in(block->atFilePath());
  // The file is byte for byte as before: the refused edit did not write a fresh AT over it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "damaged");
}

}  // namespace
}  // namespace lvx::master
