/*
 * Runs the main window's item commands through their real dialogs and checks the project, its
 * files and its job queue afterwards. The main fixture opens a window on a scratch copy of a
 * prepared survey, and a derived one adds a submitted production whose files the cases then
 * damage. A modal dialog blocks the command that opened it, so each case tells a ModalDialogDriver
 * what to expect and how to answer before it starts the command. The parameterized suites take the
 * damage, the way to the command and the checks from tables. The split report tests need no
 * window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "data/color_equalization.h"
#include "geodesy/srs.h"
#include "jobs/job_queue_client.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/tiling_settings.h"
#include "master/pages/block/block_split_dialog.h"
#include "master/pages/reconstruction/color_equalization_dialog.h"
#include "master/shell/block_split_command.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/menu_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/local_engine_start.h"
#include "master/tools/srs_handler.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/internal_tiles_3d_view.h"
#include "master/views3d/tile_inspection.h"
#include "testing/capture.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/read_only_folder.h"
#include "testing/temp_dir.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using MasterKernel::JobStatus;
using MasterKernel::Production;
using MasterKernel::Project;
using MasterKernel::Reconstruction;

// A main window on a copy of a georeferenced synthetic survey (the prepared project keeps its
// own file locked).
class ItemCommandsTest : public testing::MainWindowTest {
 public:
  void SetUp() override {
    MainWindowTest::SetUp();
    {
      // The scope closes the prepared project before the window opens the copy. The block is named
      // before the save, so the copy carries the name "Survey", on which later expected texts
      // rely.
      lvx::testing::PreparedProject prepared(true);
      prepared.block->setName("Survey");
      ASSERT_TRUE(prepared.project.save().ok());
      root = folders().temp / "survey";
      fs::copy(prepared.project.directory(), root, fs::copy_options::recursive);
    }
    // The lock file was copied along with the folder while the prepared project was still open.
    // Left there, it would make the copy look as if it were in use.
    fs::remove(root / "P.lvp.lock");
    showWindow({1100, 750});
    // A fatal assertion inside showWindow() leaves only that function, so the failure is asked for
    // here before the window is used.
    if (HasFatalFailure()) return;
    window->openProject(QString::fromStdString((root / "P.lvp").string()));
    ASSERT_TRUE(window->currentProject());
    project = window->currentProject();
    // Both pointers are borrowed: the window owns the project and the project owns its blocks.
    // They hold as long as the window keeps this project open.
    block = project->blocks().front().get();
  }

  // Tiles of 60 m in UTM zone 32.
  void tile(Reconstruction& reconstruction) {
    lvx::testing::capture([&] {
      // A failure here leaves the lambda only. The caller goes on, which is why tests that need
      // several tiles assert the tile count themselves.
      ASSERT_TRUE(reconstruction.setSrs("EPSG:32632"));
      // The settings are copied, changed and set back as a whole, so the other fields keep their
      // values. The layout is updated last because the tiles follow from both the reference system
      // and the tiling.
      MasterKernel::TilingSettings tiling = reconstruction.tiling();
      tiling.mode = MasterKernel::TilingMode::RegularPlanarGrid;
      tiling.tileSize = 60;
      reconstruction.setTiling(tiling);
      reconstruction.updateLayout();
    });
  }

  // The commands' cases reach the window and its project from outside the fixture.
  using MainWindowTest::project;
  using MainWindowTest::root;
  using MainWindowTest::window;
  MasterKernel::Block* block = nullptr;
};

// Works in three stages: the real dialog with a replaced split, a replaced dialog with the same
// split, and finally the window's command with nothing replaced. The first two look at what
// reaches the split, the last at what a failure does to the project.
TEST_F(ItemCommandsTest, SplitSendsTheDialogsSettingsAndShowsTheKernelsFailure) {
  // The dialog accepted untouched gives the defaults, the block's ENU frame and the origin 0, 0.
  MasterKernel::Project::SplitOptions sent;
  // Counts the calls that reach the replaced split. It is 1 after the first stage and must still
  // be 1 after the second, which shows that the bad parameters were stopped earlier.
  int calls = 0;
  SplitCommandSteps steps;
  steps.split = [&](Project&, MasterKernel::Block&, const Project::SplitOptions& options,
                    std::vector<Project::SubBlock>&) {
    sent = options;
    ++calls;
    // Plays a kernel that refuses, so the error box must follow although the options were valid.
    return false;
  };
  {
    ModalDialogDriver driver;
    driver.expect("split dialog", [](QWidget* dialog) {
      lvx::testing::saveScreenshot(dialog, "split-dialog");
      // accept() is a slot of QDialog, so it can be called by name through a plain QWidget pointer
      // without the dialog's type.
      QMetaObject::invokeMethod(dialog, "accept");
    });
    driver.expectMessageBox("Error", "Failed to split block.", "OK");
    EXPECT_FALSE(runBlockSplit(window.get(), *project, *block, steps));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(sent.maxPhotos, 5000);
  EXPECT_EQ(sent.minHeight, 0);
  EXPECT_EQ(sent.maxHeight, 100);
  EXPECT_EQ(sent.baseSize, 1000);
  // An exact comparison of doubles holds here because the default passes through without
  // arithmetic. A value converted on its way, say from a percentage, would need a tolerance.
  EXPECT_EQ(sent.reserved, 0.1);
  double latitude = 0, longitude = 0;
  // The expected frame is worked out from the block itself, so the test does not depend on where
  // the synthetic survey lies.
  ASSERT_TRUE(block->defaultENUOrigin(latitude, longitude));
  EXPECT_EQ(sent.srsDefinition, KVT::makeENUDefinition(latitude, longitude));
  ASSERT_TRUE(sent.origin);
  EXPECT_EQ(*sent.origin, (std::array<double, 2>{0, 0}));

  // Sizes no grid can be made of never reach the split.
  steps.dialog = [](QWidget*, MasterKernel::Block&) {
    BlockSplitParameters bad;
    bad.baseSize = -5;
    return std::optional<BlockSplitParameters>(bad);
  };
  {
    ModalDialogDriver driver;
    // The text is only a fragment of the message: enough to tell which parameter was refused,
    // while the rest of the sentence may change.
    driver.expectMessageBox("Error", "base size", "OK");
    EXPECT_FALSE(runBlockSplit(window.get(), *project, *block, steps));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(calls, 1);

  // The window's command with the project model's split: the failure, and nothing changed.
  EXPECT_FALSE(window->isModified());
  {
    ModalDialogDriver driver;
    driver.expect("split dialog",
                  [](QWidget* dialog) { QMetaObject::invokeMethod(dialog, "accept"); });
    driver.expectMessageBox("Error", "Failed to split block.", "OK");
    // Goes through the window's overload, which returns before warnProjectChanged() when the split
    // fails. The project must therefore stay unmodified with its single block.
    EXPECT_FALSE(window->splitBlock(block));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(window->isModified());
  EXPECT_EQ(project->blocks().size(), 1u);
}

// Calls splitReport() directly with hand-made records. Both point to the same block, and just the
// first has bounds, which is enough for the reported size.
TEST(SplitReportTest, NamesTheGridAndEscapesNames) {
  Project project;
  MasterKernel::Block* part = project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
  part->setName("North <b>&</b>");
  std::vector<Project::SubBlock> records(2);
  for (auto& r : records) {
    r.srsDefinition = "EPSG:32632";
    r.block = part;
  }
  // The size in the report is the extent of the first record: 501500 - 500000 = 1500, and 5001500
  // - 5000000 = 1500 in the other direction.
  records[0].minX = 500000;
  records[0].maxX = 501500;
  records[0].minY = 5000000;
  records[0].maxY = 5001500;
  const QString plain = splitReport("Survey <1>", records);
  EXPECT_TRUE(plain.contains("Splitting of block 'Survey &lt;1&gt;'"));
  EXPECT_TRUE(plain.contains("split into <b>2</b> sub-blocks"));
  EXPECT_TRUE(plain.contains("The size of sub-blocks is <b>1500 meters</b>."));
  EXPECT_TRUE(plain.contains("<u>North &lt;b&gt;&amp;&lt;/b&gt;</u>"));
  EXPECT_TRUE(plain.contains("min=500000 ; max=501500"));
  EXPECT_FALSE(plain.contains("The splitting origin is"));
  // Without an origin the grid starts at 0, so the report proposes (0 ; 0) or multiples of the
  // size 1500.
  EXPECT_TRUE(plain.contains(
      "Use (<b>0</b> ; <b>0</b>), or <b>multiples of 1500</b>, as custom tiling origin "
      "coordinates"));
  // With an origin given, the proposal is that origin alone. The fraction .5 shows that
  // coordinates are not rounded to whole units, and 250 that no needless decimals are added.
  records[0].origin = std::array<double, 2>{250, 750.5};
  const QString withOrigin = splitReport("Survey", records);
  EXPECT_TRUE(withOrigin.contains("The splitting origin is (<b>250</b> ; <b>750.5</b>)."));
  EXPECT_TRUE(
      withOrigin.contains("Use (<b>250</b> ; <b>750.5</b>) as custom tiling origin coordinates"));
  EXPECT_FALSE(withOrigin.contains("multiples of"));
}

// The whole report of one sub-block split with an origin, in its order.
TEST(SplitReportTest, ReportsEverySentenceInOrder) {
  Project project;
  MasterKernel::Block* part = project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
  part->setName("Survey - 1");
  // Two control points and no photo, so the two counts differ and cannot be swapped unnoticed in
  // the expected text.
  for (const char* name : {"A", "B"}) {
    MasterKernel::ControlPoint point;
    point.name = name;
    part->controlPoints().points.push_back(point);
  }
  Project::SubBlock record;
  record.srsDefinition = "EPSG:32632";
  record.origin = std::array<double, 2>{500000, 5000000};
  // 502000 - 500000 = 2000 is the size. It has to appear twice in the report, once as the size of
  // the sub-blocks and once in the advice on the tile size.
  record.minX = 500000;
  record.maxX = 502000;
  record.minY = 5000000;
  record.maxY = 5002000;
  record.block = part;
  // Axis names, unit and display name are asked from the same sources for the expected text, so it
  // does not fix how the reference system spells them. The report adds an "s" to the unit, as in
  // "meters".
  const KVT::SRS srs(record.srsDefinition);
  const QString name = SRSHandler::displayName("EPSG:32632");
  const QString unit = QString::fromStdString(srs.unitX) + "s";
  const QString expected =
      "<p><b><u>Splitting of block 'Survey'</u></b></p>"
      "<p>The block was successfully split into <b>1</b> sub-blocks in SRS <b>" +
      name +
      "</b>.</p>"
      "<p>The splitting origin is (<b>500000</b> ; <b>5000000</b>).</p>"
      "<p>The size of sub-blocks is <b>2000 " +
      unit +
      "</b>.</p>"
      "<ul><li><p><u>Survey - 1</u>:<br/><b>0 photo(s)</b>, 2 control point(s)<br/>" +
      QString::fromStdString(srs.axisX) + " (" + unit + "): min=500000 ; max=502000<br/>" +
      QString::fromStdString(srs.axisY) + " (" + unit +
      "): min=5000000 ; max=5002000</p></li></ul>"
      "<p>When defining a reconstruction for one of the above blocks, please:</p>"
      "<ul><li><p>Use <b>" +
      name +
      "</b> as SRS</p></li>"
      "<li><p>Use <b>regular planar grid</b> as tiling mode</p></li>"
      "<li><p>Use a tile size that <b>divides 2000</b></p></li>"
      "<li><p>Use (<b>500000</b> ; <b>5000000</b>) as custom tiling origin coordinates</p></li>"
      "</ul>"
      "<p><i>For more detail about splitting results, please refer to the sub-blocks "
      "definition.</i></p>"
      "<p><i>A KML export of sub-block regions is available in the project folder.</i></p>";
  // Compares the whole text, markup included, so any change of wording, order or number format in
  // the report has to be repeated above.
  EXPECT_EQ(splitReport("Survey", {record}), expected);
}

// A split that made sub-blocks shows its report and counts as a change of the project.
TEST_F(ItemCommandsTest, ASuccessfulSplitShowsItsReport) {
  // The replaced split creates no blocks, so the second sub-block is added here. Its name looks
  // like a tag on purpose.
  MasterKernel::Block* part = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  part->setName("Survey <south>");
  SplitCommandSteps steps;
  steps.split = [&](Project&, MasterKernel::Block&, const Project::SplitOptions&,
                    std::vector<Project::SubBlock>& records) {
    Project::SubBlock record;
    record.srsDefinition = "EPSG:32632";
    record.minX = 500000;
    record.maxX = 501000;
    record.minY = 5000000;
    record.maxY = 5001000;
    record.block = block;
    records.push_back(record);
    record.block = part;
    // The record is reused for the second sub-block, moved by one size: minY becomes 5001000 and
    // maxY 5002000. The two regions touch without overlapping, and each is 1000 wide and high.
    record.minY += 1000;
    record.maxY += 1000;
    records.push_back(record);
    return true;
  };
  // Taken from the block rather than written as a number, so the test follows the size of the
  // synthetic survey.
  const QString photos = QString("%1 photo(s)").arg(block->photogroups().numPhotos());
  ModalDialogDriver driver;
  driver.expect("split dialog",
                [](QWidget* dialog) { QMetaObject::invokeMethod(dialog, "accept"); });
  driver.expect("split report", [&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName(), "dlg_viewReport");
    EXPECT_EQ(dialog->windowTitle(), QApplication::applicationName());
    auto* title = dialog->findChild<QLabel*>("plblTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Split report");
    auto* text = dialog->findChild<QTextEdit*>("pTextEdit");
    ASSERT_TRUE(text);
    // Reads what the user sees, after the text edit has interpreted the markup. A name that was
    // not escaped would lose its "<south>" here, so finding it shows that it was escaped.
    const QString shown = text->toPlainText();
    EXPECT_TRUE(shown.contains("Splitting of block 'Survey'"));
    EXPECT_TRUE(shown.contains("split into 2 sub-blocks"));
    EXPECT_TRUE(shown.contains("Survey <south>:"));  // the name as typed, not as markup
    EXPECT_TRUE(shown.contains(photos));
    EXPECT_TRUE(shown.contains("or multiples of 1000, as custom tiling origin"));
    lvx::testing::saveScreenshot(dialog, "split-report");
    // The report is modal as well: runBlockSplit() returns true only after it is closed.
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_TRUE(runBlockSplit(window.get(), *project, *block, steps));
  EXPECT_TRUE(driver.waitUntilAnswered());
}

// A system the user named is rich text in the report only as written.
TEST_F(ItemCommandsTest, TheSplitReportEscapesTheNameTheUserGaveTheSystem) {
  const SRSDefinition named("<i>Site</i> & grid", "EPSG:32632");
  // The handler is one instance shared by the whole test program. The system is therefore removed
  // right after the report is built and before any check, so other tests do not see the name.
  SRSHandler::instance()->addUserDefinedSRS(named);
  std::vector<Project::SubBlock> records(1);
  records[0].srsDefinition = "EPSG:32632";
  records[0].block = block;
  // Gives the region an extent, as the report works out a size from the bounds.
  records[0].maxX = records[0].maxY = 500;
  const QString html = splitReport("Survey", records);
  SRSHandler::instance()->removeUserDefinedSRS(named);
  // The tags of the name must show as text in both places that use it: the heading sentence and
  // the advice on the reference system.
  EXPECT_TRUE(html.contains("in SRS <b>&lt;i&gt;Site&lt;/i&gt; &amp; grid</b>"))
      << html.toStdString();
  EXPECT_TRUE(html.contains("Use <b>&lt;i&gt;Site&lt;/i&gt; &amp; grid</b> as SRS"))
      << html.toStdString();
  EXPECT_FALSE(html.contains("<i>Site"));
}

TEST_F(ItemCommandsTest, ExportToXmlShowsTheKernelsFailure) {
  ModalDialogDriver driver;
  const fs::path target = root / "block.xml";
  driver.expect("export dialog", [&](QWidget* dialog) {
    auto* file = dialog->findChild<QLineEdit*>("pleOutputFile");
    ASSERT_TRUE(file);
    // Typed key by key, because only user input makes a QLineEdit emit textEdited; setText() would
    // not reach a dialog that listens to that signal.
    QTest::keyClicks(file, QString::fromStdString(target.string()));
    // The failure shows inside this answer: answered from here.
    ModalDialogDriver inner;
    inner.expectMessageBox("Error", "Could not create XML file.", "OK");
    QTest::mouseClick(dialog->findChild<QPushButton*>("ppbExport"), Qt::LeftButton);
    EXPECT_TRUE(inner.waitUntilAnswered());
  });
  window->exportBlockToXML(block);
  EXPECT_TRUE(driver.waitUntilAnswered());
  // A failed export must leave no file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(target));
}

// One story in which each step builds on the one before: a reconstruction is made, cloned,
// inspected, exported and finally removed, first declined and then confirmed. A change to an early
// step shifts the counts checked later.
TEST_F(ItemCommandsTest, ReconstructionsAreMadeClonedExportedAndRemoved) {
  Reconstruction* made = window->newReconstruction(block);
  ASSERT_TRUE(made);
  EXPECT_EQ(block->reconstructions().size(), 1u);
  EXPECT_EQ(window->shownItem(), made);
  EXPECT_TRUE(window->isModified());
  lvx::testing::saveScreenshot(window.get(), "new-reconstruction");
  tile(*made);
  const int tiles = made->tileCount();
  // With a single tile, the comparison with the number of exported footprints below would say
  // little.
  ASSERT_GT(tiles, 1);

  Reconstruction* copy = window->cloneReconstruction(made);
  ASSERT_TRUE(copy);
  EXPECT_EQ(block->reconstructions().size(), 2u);
  EXPECT_EQ(copy->name(), made->name() + " - copy");
  EXPECT_EQ(window->shownItem(), made);  // the shown page stays

  // Quality control of the copy, from the tree, while the page shows the original: the copy's
  // tiles in the inspection dialog, shown without waiting.
  window->runProjectItemCommand(ProjectItemCommand::ReconstructionQualityControl, copy);
  Dlg_internalTiles3dView& inspection = tileInspectionDialog();
  EXPECT_TRUE(inspection.isVisible());
  EXPECT_EQ(inspection.reconstruction(), copy);
  // The inspection dialog does not block and is reached through one accessor, so it stays open
  // until closed here. Left visible, it would be in the way of the dialogs that follow.
  inspection.reject();

  // The tiling as KML, read back by GDAL: one footprint per tile.
  const fs::path kml = root / "tiling.kml";
  {
    ModalDialogDriver driver;
    driver.expect("file dialog", [&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      // The cast succeeds only for Qt's own file dialog; one drawn by the platform would not be a
      // QFileDialog the driver can reach like this.
      ASSERT_TRUE(files);
      EXPECT_EQ(files->windowTitle(), "Choose KML file name");
      lvx::testing::fillFileDialog(files, QString::fromStdString(kml.string()));
      QMetaObject::invokeMethod(files, "accept");
    });
    // Closed without opening the file.
    driver.expect("file created", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    window->exportReconstructionTilingToKML(made);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // GDAL finds no driver until they are registered. Registering again in the same process does no
  // harm.
  GDALAllRegister();
  std::unique_ptr<GDALDataset> dataset(static_cast<GDALDataset*>(
      GDALOpenEx(kml.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  ASSERT_TRUE(dataset);
  GIntBig features = 0;
  // Summed over the layers, so the check does not depend on how the footprints are grouped in the
  // file.
  for (int i = 0; i < dataset->GetLayerCount(); ++i)
    features += dataset->GetLayer(i)->GetFeatureCount();
  EXPECT_EQ(features, tiles);

  // Removing asks in plain text, with the number of productions lost.
  made->addProduction(std::make_unique<Production>(made));
  made->addProduction(std::make_unique<Production>(made));
  // The name is replaced by one with markup for the first question and put back for the second,
  // whose expected text is built from it.
  const std::string name = made->name();
  made->setName("<b>Bold</b> & co");
  {
    ModalDialogDriver driver;
    driver.expect("question", [](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box);
      EXPECT_EQ(box->textFormat(), Qt::PlainText);  // the name shows as typed
      EXPECT_EQ(box->text(),
                "Do you really want to remove the reconstruction '<b>Bold</b> & co' ?\n"
                "2 production(s) will be lost.");
      box->button(QMessageBox::Cancel)->click();
    });
    // Declining returns before anything is touched, so both reconstructions must still be there
    // afterwards.
    EXPECT_FALSE(window->deleteReconstruction(made));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  made->setName(name);
  EXPECT_EQ(block->reconstructions().size(), 2u);
  {
    ModalDialogDriver driver;
    // The productions are still attached, so the box has a second line as well; the expected text
    // covers the first line only.
    driver.expectMessageBox(QApplication::applicationName(),
                            "Do you really want to remove the reconstruction '" +
                                QString::fromStdString(made->name()) + "' ?",
                            "OK");
    EXPECT_TRUE(window->deleteReconstruction(made));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  ASSERT_EQ(block->reconstructions().size(), 1u);
  EXPECT_EQ(block->reconstructions().front(), copy);
  // The page showed the removed reconstruction, so the window has to fall back to the project
  // instead of keeping a pointer to it.
  EXPECT_EQ(window->shownItem(), project);  // the removed one was shown
  EXPECT_FALSE(window->isModified());       // and the project was saved
}

// Follows one production through its life: cancelled wizard, submission, cancel and resubmit,
// update, removal. The pending jobs are compared with the count at the start and the engine starts
// are added up, so the steps depend on their order.
TEST_F(ItemCommandsTest, ProductionsAreSubmittedThroughTheWizard) {
  Reconstruction* reconstruction = window->newReconstruction(block);
  ASSERT_TRUE(reconstruction);
  tile(*reconstruction);
  const int tiles = reconstruction->tileCount();
  ASSERT_GT(tiles, 1);
  MasterKernel::JobQueue& queue = project->jobQueue();
  const std::uint64_t before = queue.pendingJobCount();
  // The local engine would take the jobs: its start is counted, not made.
  int engineStarts = 0;
  setLocalEngineStarter([&](const std::string&) {
    ++engineStarts;
    return true;
  });
  // Puts the default starter back however the test ends, also when an assertion returns early. The
  // installed function refers to the local counter, which must not be reached after the test.
  // Being declared later than the counter, this object is destroyed before it.
  struct Restore {
    ~Restore() { setLocalEngineStarter({}); }
  } restore;

  // Cancel: no production, no job.
  {
    ModalDialogDriver driver;
    driver.expect("wizard", [](QWidget* dialog) {
      QTest::mouseClick(dialog->findChild<QPushButton*>("ppbCancel"), Qt::LeftButton);
    });
    // A null result stands for the cancelled wizard. The checks that follow cover the three traces
    // a submission could leave: a production, jobs in the queue and a started engine.
    EXPECT_EQ(window->submitNewProduction(reconstruction), nullptr);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_TRUE(reconstruction->productions().empty());
  EXPECT_EQ(queue.pendingJobCount(), before);
  EXPECT_EQ(engineStarts, 0);

  // Through every page to Submit: one job per tile in the project's queue.
  Production* production = nullptr;
  {
    ModalDialogDriver driver;
    driver.expect("wizard", [](QWidget* dialog) {
      // Next is enabled while another page follows, so the loop ends on the last page whatever
      // their number. Submit is pressed only there.
      auto* next = dialog->findChild<QPushButton*>("ppbNext");
      while (next->isEnabled()) QTest::mouseClick(next, Qt::LeftButton);
      lvx::testing::saveScreenshot(dialog, "wizard-last-page");
      QTest::mouseClick(dialog->findChild<QPushButton*>("ppbOk"), Qt::LeftButton);
    });
    production = window->submitNewProduction(reconstruction);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  ASSERT_TRUE(production);
  ASSERT_EQ(reconstruction->productions().size(), 1u);
  // The two differ on purpose: the page stays on the reconstruction, while the new production
  // becomes the target of the Production menu. The menu picks further down rely on this, since
  // nothing is selected in between.
  EXPECT_EQ(window->currentItem(), production);
  EXPECT_EQ(window->shownItem(), reconstruction);
  EXPECT_EQ(queue.pendingJobCount(), before + tiles);
  EXPECT_EQ(engineStarts, 1);
  lvx::testing::saveScreenshot(window.get(), "submitted");

  // Cancelled, then resubmitted from the Production menu: the same jobs again, not more, and
  // the local engine started again to run them.
  ASSERT_TRUE(production->cancelJobs());
  EXPECT_EQ(queue.pendingJobCount(), before);
  Ui::LVXMaster_mainWindow& form = window->form();
  lvx::testing::pickFromMenu(form.menuProduction, form.actionResubmitProduction);
  // Exactly one job per tile again. A resubmission that added jobs instead of reusing them would
  // give more than before + tiles.
  EXPECT_EQ(queue.pendingJobCount(), before + tiles);
  EXPECT_EQ(engineStarts, 2);

  // An update of the one completed, obsolete job is confirmed first; once confirmed, that job
  // is queued and the engine started for it.
  ASSERT_TRUE(production->cancelJobs());
  // Just the first job is set to completed and obsolete; the others stay cancelled. The update
  // must choose this one alone, which is why the queue grows by 1 below and not by the number of
  // tiles.
  MasterKernel::ProductionJob& done = *production->jobs().front();
  done.setStatus(JobStatus::Completed);
  done.setObsolete(true);
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Confirm submission",
                            "The existing production results will be overwitten.", "Cancel");
    lvx::testing::pickFromMenu(form.menuProduction, form.actionSubmitProductionUpdate);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // Declining the confirmation leaves both counters where they were: nothing pending beyond the
  // start, and still 2 engine starts.
  EXPECT_EQ(queue.pendingJobCount(), before);
  EXPECT_EQ(engineStarts, 2);
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Confirm submission",
                            "The existing production results will be overwitten.", "OK");
    lvx::testing::pickFromMenu(form.menuProduction, form.actionSubmitProductionUpdate);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // The job goes from completed back to pending, the queue holds before + 1 and the third engine
  // start follows.
  EXPECT_EQ(done.status(), JobStatus::Pending);
  EXPECT_EQ(queue.pendingJobCount(), before + 1);
  EXPECT_EQ(engineStarts, 3);

  // Removing asks in plain text.
  {
    ModalDialogDriver driver;
    driver.expectMessageBox(QApplication::applicationName(),
                            "Do you really want to remove the production '" +
                                QString::fromStdString(production->name()) + "' from the list ?",
                            "OK");
    EXPECT_TRUE(window->deleteProduction(production));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_TRUE(reconstruction->productions().empty());
  // The pointer is only compared here and not followed, because the production no longer exists.
  EXPECT_NE(window->currentItem(), production);
}

// In the reference manager `dialog`, gives the first photo a new file in `folder` (made, since
// the survey's photos are not on disk) and clicks Apply once this answer returns, so that the
// apply's own box is the next dialog; `moved` is the new path.
void moveAPhotoAndApply(QWidget* dialog, const fs::path& folder, fs::path& moved) {
  // Asked by class name through the meta-object, so the dialog's header is not needed. An
  // assertion that fails here leaves this function, and the caller's later dialogs then do not
  // come.
  ASSERT_TRUE(dialog->inherits("lvx::master::Dlg_referenceManager"))
      << lvx::testing::describeDialog(dialog).toStdString();
  auto* tree = dialog->findChild<QTreeView*>("pTreeViewResources");
  ASSERT_TRUE(tree);
  QAbstractItemModel* model = tree->model();
  // Column 1 holds the kind of resource and column 3 its path. The loop ends at the row count when
  // no image is listed, which the assertion below it catches.
  int row = 0;
  while (row < model->rowCount() && model->index(row, 1).data().toString() != "Image") ++row;
  ASSERT_LT(row, model->rowCount());
  const fs::path old = model->index(row, 3).data().toString().toStdString();
  // The file name is kept and just the folder changes, as when a user has moved the photos.
  moved = folder / old.filename();
  fs::create_directories(folder);
  lvx::testing::writeFile(moved, "photo");
  model->setData(model->index(row, 3), QString::fromStdString(moved.string()));
  QPushButton* apply = dialog->findChild<QPushButton*>("ppbApplyChanges");
  QTimer::singleShot(0, apply, [apply] { QTest::mouseClick(apply, Qt::LeftButton); });
}

// The manager's changes to a block that was loaded only for it reach the block's file.
TEST_F(ItemCommandsTest, TheReferenceManagerKeepsItsChangesToUnloadedBlocks) {
  // Unloading is the precondition of the case: the manager has to load the block, change it, write
  // it and unload it again.
  ASSERT_TRUE(window->unloadBlock(block));
  ASSERT_FALSE(block->isLoaded());
  fs::path moved;
  {
    // The last expectation is the same manager: once the information box is closed, it is the
    // active dialog again and has to be closed too.
    ModalDialogDriver driver;
    driver.expect("reference manager",
                  [&](QWidget* dialog) { moveAPhotoAndApply(dialog, root / "moved", moved); });
    driver.expectMessageBox("Information", "Resource paths changes have been successfully applied!",
                            "OK");
    driver.expect("reference manager after the apply", [](QWidget* dialog) {
      lvx::testing::saveScreenshot(dialog, "applied");
      static_cast<QDialog*>(dialog)->reject();
    });
    window->showReferenceManager();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(block->isLoaded());  // unloaded again
  // Loading again reads the block's file, so the new path found below comes from disk and not from
  // objects left in memory.
  ASSERT_TRUE(block->load().ok());
  bool found = false;
  for (const auto& group : block->photogroups().list())
    for (const auto& photo : group->photos()) found |= photo->imagePath == moved;
  EXPECT_TRUE(found) << moved;

  // With every block loaded, the manager opens at once and nothing is unloaded afterwards.
  {
    // The block was loaded by the test itself this time, so the manager must leave it loaded when
    // it closes.
    ModalDialogDriver driver;
    driver.expect("reference manager", [](QWidget* dialog) {
      EXPECT_TRUE(dialog->inherits("lvx::master::Dlg_referenceManager"))
          << lvx::testing::describeDialog(dialog).toStdString();
      static_cast<QDialog*>(dialog)->reject();
    });
    window->showReferenceManager();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_TRUE(block->isLoaded());
}

// A row clicked in the reconstruction page's productions list is what the Production menu acts
// on.
TEST_F(ItemCommandsTest, TheProductionClickedInTheListIsWhatTheProductionMenuActsOn) {
  // The page stays on the reconstruction throughout; just the click in its list changes the
  // current item. That is the case in which commandItem() has to prefer the current item over the
  // shown one.
  Reconstruction* reconstruction = window->newReconstruction(block);
  ASSERT_TRUE(reconstruction);
  tile(*reconstruction);
  // Added to the model directly, past the window's commands, so the page has to be shown again to
  // list them.
  Production* first = reconstruction->addProduction(std::make_unique<Production>(reconstruction));
  Production* second = reconstruction->addProduction(std::make_unique<Production>(reconstruction));
  second->setName("Second");
  window->showProjectItem(reconstruction);
  auto* list = window->findChild<QTableView*>("reconstruction_pTableViewProductions");
  ASSERT_TRUE(list);
  // The list may fill after the call returns, so the test handles events until both rows are
  // there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 2; }));
  // The row is looked up by name, so the test does not rely on how the list is sorted.
  int row = 0;
  while (row < 2 && list->model()->index(row, 0).data().toString() != "Second") ++row;
  ASSERT_LT(row, 2);
  // The viewport, not the view, receives mouse events, and visualRect() is given in its
  // coordinates. The middle of the cell is hit whatever the column widths are.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(row, 1)).center());
  EXPECT_EQ(window->currentItem(), second);
  lvx::testing::saveScreenshot(window.get(), "second-production-clicked");

  Ui::LVXMaster_mainWindow& form = window->form();
  {
    ModalDialogDriver driver;
    driver.expectMessageBox(QApplication::applicationName(),
                            "Do you really want to remove the production 'Second' from the list ?",
                            "OK");
    lvx::testing::pickFromMenu(form.menuProduction, form.actionDeleteProduction);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // The production not clicked is what remains. Had the menu gone by the shown page, or by the
  // first row, this would fail.
  ASSERT_EQ(reconstruction->productions().size(), 1u);
  EXPECT_EQ(reconstruction->productions().front(), first);
}

// The inter-tile colour equalization opens from the tree's line of a reconstruction, and from the
// Reconstruction menu for the reconstruction selected in the block page's list.
TEST_F(ItemCommandsTest, ColorEqualizationOpensForTheReconstructionTheUserChose) {
  Reconstruction* reconstruction = window->newReconstruction(block);
  ASSERT_TRUE(reconstruction);
  tile(*reconstruction);
  // The tiling was changed past the window's commands, so the window is told to bring its tree up
  // to date.
  window->refreshProject();
  const auto expectDialog = [&](ModalDialogDriver& driver, const QString& step) {
    // The step name is captured by copy, because the answer runs after this helper has returned
    // and the string it was given is gone by then.
    driver.expect("colour equalization", [&, step](QWidget* dialog) {
      EXPECT_TRUE(qobject_cast<Dlg_colorEqualization*>(dialog))
          << lvx::testing::describeDialog(dialog).toStdString();
      lvx::testing::saveScreenshot(dialog, step);
      static_cast<QDialog*>(dialog)->reject();
    });
  };
  {
    ModalDialogDriver driver;
    expectDialog(driver, "from-the-tree");
    lvx::testing::pickFromTreeMenu(*window->projectTree(), reconstruction,
                                   "Inter-tile color equalization...");
    EXPECT_TRUE(driver.waitUntilAnswered());
  }

  // The second way starts from the block's page: a click in its list makes the reconstruction
  // current while the block stays shown. The menu must open the dialog for the former.
  window->showProjectItem(block);
  auto* list = window->findChild<QListWidget*>("block_pListWidgetReconstructions");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 1);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(0)).center());
  EXPECT_EQ(window->currentItem(), reconstruction);
  EXPECT_EQ(window->shownItem(), block);
  Ui::LVXMaster_mainWindow& form = window->form();
  {
    ModalDialogDriver driver;
    expectDialog(driver, "from-the-menu");
    lvx::testing::pickFromMenu(form.menuReconstruction, form.actionReconstructionColorEqualization);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
}

// Declining the job warning of the Apply asked for on closing keeps the manager open with its
// changes, and the project as it was.
TEST_F(ItemCommandsTest, DecliningTheJobWarningOnClosingKeepsTheReferenceManagerAndItsChanges) {
  // Needs exactly one pending job, so one production gets one job, for the first tile. That is the
  // "1 job(s)" of the warning below.
  Reconstruction* reconstruction = window->newReconstruction(block);
  ASSERT_TRUE(reconstruction);
  tile(*reconstruction);
  Production* production =
      reconstruction->addProduction(std::make_unique<Production>(reconstruction));
  production->setDriverName("OBJ");
  production->setDestination((root / "obj").string());
  production->addJob(std::make_unique<MasterKernel::TileProductionJob>(
      production, reconstruction->tile(0).name()));
  // submit() returns 0 on success. The assertion on the tile's status then confirms that the job
  // waits in the queue.
  lvx::testing::capture([&] { ASSERT_EQ(production->submit(project->jobQueuePath()), 0); });
  ASSERT_EQ(reconstruction->tile(0).jobStatus(), MasterKernel::JobStatus::Pending);
  // Saved before the file is read, so that the comparison at the end sees nothing but what the
  // declined apply might write.
  ASSERT_TRUE(window->saveProject());
  const auto photoPaths = [&] {
    std::vector<fs::path> paths;
    for (const auto& group : block->photogroups().list())
      for (const auto& photo : group->photos()) paths.push_back(photo->imagePath);
    return paths;
  };
  const std::vector<fs::path> before = photoPaths();
  const std::string projectFile = lvx::testing::readFile(project->filePath());
  QString moved;
  // Returns the row count when there is no image row. It is called again in the second answer
  // rather than keeping the row found in the first.
  const auto imageRow = [](QAbstractItemModel* model) {
    int row = 0;
    while (row < model->rowCount() && model->index(row, 1).data().toString() != "Image") ++row;
    return row;
  };
  ModalDialogDriver driver;
  // Four dialogs follow from one click on Close: the manager, the question whether to apply, the
  // job warning, and the manager again because the warning was declined.
  driver.expect("reference manager", [&](QWidget* dialog) {
    QAbstractItemModel* model = dialog->findChild<QTreeView*>("pTreeViewResources")->model();
    const int row = imageRow(model);
    ASSERT_LT(row, model->rowCount());
    moved = QString::fromStdString((root / "moved" / "photo.jpg").string());
    model->setData(model->index(row, 3), moved);
    QPushButton* close = dialog->findChild<QPushButton*>("ppbClose");
    // The click opens the question inside its own handler, so it is posted: this answer has to
    // return first for the driver to take the next dialog.
    QTimer::singleShot(0, close, [close] { QTest::mouseClick(close, Qt::LeftButton); });
  });
  driver.expectMessageBox("Question", "Do you want to apply your changes before closing?", "Apply");
  driver.expectMessageBox(
      "Warning", "1 job(s) are pending or running and are going to be cancelled.", "Cancel");
  driver.expect("reference manager still open", [&](QWidget* dialog) {
    ASSERT_TRUE(dialog->inherits("lvx::master::Dlg_referenceManager"))
        << lvx::testing::describeDialog(dialog).toStdString();
    QAbstractItemModel* model = dialog->findChild<QTreeView*>("pTreeViewResources")->model();
    EXPECT_EQ(model->index(imageRow(model), 3).data().toString(), moved);
    EXPECT_TRUE(dialog->findChild<QPushButton*>("ppbApplyChanges")->isEnabled());
    lvx::testing::saveScreenshot(dialog, "declined");
    // The changes are dropped first; rejecting with changes pending would ask the same question
    // again, and no further answer is prepared.
    QTest::mouseClick(dialog->findChild<QPushButton*>("ppbCancelChanges"), Qt::LeftButton);
    static_cast<QDialog*>(dialog)->reject();
  });
  lvx::testing::pickFromMenu(window->form().menuFile, window->form().actionProjectReferenceManager);
  EXPECT_TRUE(driver.waitUntilAnswered());
  // Compared in three places: the paths in memory, the job of the tile and the project file on
  // disk.
  EXPECT_EQ(photoPaths(), before);
  EXPECT_EQ(reconstruction->tile(0).jobStatus(), MasterKernel::JobStatus::Pending);
  EXPECT_EQ(lvx::testing::readFile(project->filePath()), projectFile);
}

TEST_F(ItemCommandsTest, TheJobQueueMonitorOpensOnce) {
  window->openJobQueueMonitor();
  window->openJobQueueMonitor();
  int monitors = 0;
  // The monitor does not block, so the second call comes while the first one is open. Each visible
  // monitor adds 1, hence two windows would give 2.
  for (QWidget* top : QApplication::topLevelWidgets())
    monitors += top->inherits("lvx::master::Dlg_jobQueueMonitor") && top->isVisible();
  EXPECT_EQ(monitors, 1);
}

// Every file under `folder` with its content, to tell that nothing changed.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
  // Paths are relative to the folder and the list is sorted, because the order of a directory walk
  // is not defined. A folder that does not exist gives an empty list. Only regular files count, so
  // an empty folder that was created does not show as a difference.
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code error;
  if (!fs::exists(folder, error)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files.emplace_back(fs::relative(entry.path(), folder).string(),
                         lvx::testing::readFile(entry.path()));
  std::sort(files.begin(), files.end());
  return files;
}

// Commands on items whose files are missing or damaged: each completes, making again what is
// missing, or says why and leaves the project and its files as they were. The reconstruction is
// tiled and has an OBJ production of its first tile, submitted to the project's queue.
class DamagedFiles : public ItemCommandsTest {
 public:
  void SetUp() override {
    ItemCommandsTest::SetUp();
    if (HasFatalFailure()) return;
    // Everything is put together through the model and saved at the end, so each case starts with
    // an unmodified project, one reconstruction and one production with a single pending job.
    reconstruction = window->newReconstruction(block);
    ASSERT_TRUE(reconstruction);
    tile(*reconstruction);
    production = reconstruction->addProduction(std::make_unique<Production>(reconstruction));
    production->setName("Model");
    production->setDriverName("OBJ");
    production->setDestination((root / "obj").string());
    production->addJob(std::make_unique<MasterKernel::TileProductionJob>(
        production, reconstruction->tile(0).name()));
    lvx::testing::capture([&] { ASSERT_EQ(production->submit(project->jobQueuePath()), 0); });
    ASSERT_TRUE(window->saveProject());
  }
  void TearDown() override {
    locked.clear();  // before the scratch folders go
    ItemCommandsTest::TearDown();
  }
  // The fixture gives the production one job, so the first is the one meant. Not to be called
  // after the production was deleted.
  MasterKernel::ProductionJob* job() { return production->jobs().front().get(); }
  // The queue's folders of pending jobs, emptied and made read-only: no job can be queued.
  void lockPendingJobs() {
    // Emptied before it is locked, since a read-only folder would not let its files be removed.
    // The lock is asserted: if writes still went through, the job could be queued and the case
    // would test nothing.
    for (const auto& entry : fs::directory_iterator(project->jobQueuePath() / "Pending")) {
      for (const auto& file : fs::directory_iterator(entry.path())) fs::remove(file.path());
      locked.push_back(std::make_unique<lvx::testing::ReadOnlyFolder>(entry.path()));
      ASSERT_TRUE(locked.back()->holds());
    }
  }

  Reconstruction* reconstruction = nullptr;
  Production* production = nullptr;
  // Owned by the fixture, so a lock set by a case's damage function lasts through the command and
  // the checks.
  std::vector<std::unique_ptr<lvx::testing::ReadOnlyFolder>> locked;
};

// Written as a job's feedback and compared character by character afterwards, so a command that
// rewrote the file, even with the same status, would show.
const char kCompletedFeedback[] =
    "<Feedback version=\"1.0\"><Status>Completed</Status><Message></Message></Feedback>";
const char kFailedFeedback[] =
    "<Feedback version=\"1.0\"><Status>Failed</Status><Message>No model.</Message></Feedback>";

// Asks the queue for the job's state, independent of the status the job object holds in memory.
// The two can differ, and several cases check both.
JobStatus queued(DamagedFiles& t) {
  return MasterKernel::JobQueueManager::instance()
      .jobQueue(t.job()->jobQueuePath())
      .jobStatus(t.job()->jobName());
}

// A production command on a production whose files are missing or damaged: the dialogs it shows
// (title, text, button pressed) and what holds afterwards.
struct ProductionCase {
  // One row of the table. It is built before any window exists, so the functions receive the
  // running fixture as an argument.
  const char* name;
  std::function<void(DamagedFiles&)> damage;
  // A pointer to member, since the form and its actions belong to the window of each test. It is
  // applied to that form when the command is picked.
  QAction* Ui::LVXMaster_mainWindow::*action;
  // In the order in which they appear. An empty title stands for the application's name, which is
  // not known when the table is built; an empty list means no dialog at all.
  std::vector<std::array<const char*, 3>> dialogs;
  std::function<void(DamagedFiles&)> check;
};
// Found by GoogleTest through the argument's namespace, so a failure names the case instead of
// printing the bytes of the structure.
void PrintTo(const ProductionCase& c, std::ostream* out) { *out << c.name; }

const ProductionCase kProductionCases[] = {
    // The job left the queue; with no feedback to say so, its state does.
    {"CancelAPendingJobWhoseFeedbackIsDamaged",
     [](DamagedFiles& t) { lvx::testing::writeFile(t.job()->feedbackFilePath(), "<Feed"); },
     &Ui::LVXMaster_mainWindow::actionCancelProduction,
     {},
     [](DamagedFiles& t) {
       // The queue is asked first; the job then updates itself from its files, and the broken
       // feedback must not keep it from becoming cancelled.
       EXPECT_EQ(queued(t), JobStatus::Cancelled);
       t.job()->updateStatus();
       EXPECT_EQ(t.job()->status(), JobStatus::Cancelled);
     }},
    // A job whose folder is gone still waits in the queue: the cancel takes it out.
    {"CancelAPendingJobWhoseFolderIsGone",
     [](DamagedFiles& t) { fs::remove_all(t.job()->directory()); },
     &Ui::LVXMaster_mainWindow::actionCancelProduction,
     {},
     [](DamagedFiles& t) { EXPECT_EQ(queued(t), JobStatus::Cancelled); }},
    // The queue is made again and the job submitted to it.
    {"ResubmitAFailedJobWhoseQueueIsGone",
     [](DamagedFiles& t) {
       // The failure is set on the job in memory while the whole queue folder is removed, so the
       // resubmission finds neither the job's file nor a place to put it.
       t.job()->setStatus(JobStatus::Failed);
       fs::remove_all(t.project->jobQueuePath());
     },
     &Ui::LVXMaster_mainWindow::actionResubmitProduction,
     {},
     [](DamagedFiles& t) {
       EXPECT_EQ(t.job()->status(), JobStatus::Pending);
       EXPECT_EQ(queued(t), JobStatus::Pending);
     }},
    // The failed job keeps its record when it cannot be queued again.
    {"ResubmitIntoAQueueThatCannotBeWritten",
     [](DamagedFiles& t) {
       t.job()->setStatus(JobStatus::Failed);
       // The status alone lives in memory. The feedback file is written as the record on disk, so
       // that a later updateStatus() has something to read.
       lvx::testing::writeFile(t.job()->feedbackFilePath(), kFailedFeedback);
       // Its file left the queue when it failed.
       t.lockPendingJobs();
     },
     &Ui::LVXMaster_mainWindow::actionResubmitProduction,
     {{"Submission failed", "Failed to resubmit production.", "OK"}},
     [](DamagedFiles& t) {
       // Updated from disk before the check: a resubmission that had already removed or replaced
       // the feedback would no longer give Failed here.
       t.job()->updateStatus();
       EXPECT_EQ(t.job()->status(), JobStatus::Failed);
       EXPECT_EQ(lvx::testing::readFile(t.job()->feedbackFilePath()), kFailedFeedback);
     }},
    // The job's folder is made again for the update.
    {"UpdateACompletedJobWhoseFolderIsGone",
     [](DamagedFiles& t) {
       // Completed and obsolete together are what makes a job part of an update, the same state
       // the wizard test sets.
       t.job()->setStatus(JobStatus::Completed);
       t.job()->setObsolete(true);
       fs::remove_all(t.job()->directory());
     },
     &Ui::LVXMaster_mainWindow::actionSubmitProductionUpdate,
     {{"Confirm submission", "The existing production results will be overwitten.", "OK"}},
     [](DamagedFiles& t) {
       EXPECT_EQ(t.job()->status(), JobStatus::Pending);
       EXPECT_EQ(queued(t), JobStatus::Pending);
       // The definition is written again with the folder; without it the queued job would have
       // nothing to run from.
       EXPECT_TRUE(fs::exists(t.job()->definitionFilePath()));
     }},
    // The completed job stays completed and obsolete, with its feedback, when its update cannot
    // be queued.
    {"UpdateIntoAQueueThatCannotBeWritten",
     [](DamagedFiles& t) {
       // The confirmation is accepted and the failure comes after it, so two boxes are listed for
       // this case.
       t.job()->setStatus(JobStatus::Completed);
       t.job()->setObsolete(true);
       lvx::testing::writeFile(t.job()->feedbackFilePath(), kCompletedFeedback);
       t.lockPendingJobs();
     },
     &Ui::LVXMaster_mainWindow::actionSubmitProductionUpdate,
     {{"Confirm submission", "The existing production results will be overwitten.", "OK"},
      {"Submission failed", "Failed to submit update.", "OK"}},
     [](DamagedFiles& t) {
       // Checked before and after the update from disk: first that the command left the object
       // alone, then that the files still tell the same.
       EXPECT_EQ(t.job()->status(), JobStatus::Completed);
       EXPECT_TRUE(t.job()->isObsolete());
       EXPECT_EQ(lvx::testing::readFile(t.job()->feedbackFilePath()), kCompletedFeedback);
       t.job()->updateStatus();
       EXPECT_EQ(t.job()->status(), JobStatus::Completed);
     }},
    {"DeleteAProductionWhoseFolderIsGone",
     [](DamagedFiles& t) { fs::remove_all(t.production->directory()); },
     &Ui::LVXMaster_mainWindow::actionDeleteProduction,
     {{"", "Do you really want to remove the production 'Model' from the list ?", "OK"}},
     [](DamagedFiles& t) {
       // Goes through the reconstruction, because the fixture's production pointer is no longer
       // valid after the removal.
       EXPECT_TRUE(t.reconstruction->productions().empty());
       EXPECT_FALSE(t.window->isModified()) << "the removal is saved";
     }},
};

// Combines the fixture with the table row, so the row's functions can be handed the test itself.
class DamagedProduction : public DamagedFiles,
                          public ::testing::WithParamInterface<ProductionCase> {};

// The damage comes first and the production's page after it, so the page opens on the damaged
// state too. Showing the production also makes it the item the menu acts on.
TEST_P(DamagedProduction, TheCommandCompletesOrSaysWhy) {
  const ProductionCase& c = GetParam();
  c.damage(*this);
  window->showProjectItem(production);
  ModalDialogDriver driver;
  // The expected dialogs are queued before the menu pick, which does not return while one is open.
  // For a row without dialogs nothing is queued and the checks alone decide.
  for (const auto& [title, text, button] : c.dialogs)
    driver.expectMessageBox(*title ? QString(title) : QApplication::applicationName(), text,
                            button);
  Ui::LVXMaster_mainWindow& form = window->form();
  lvx::testing::pickFromMenu(form.menuProduction, form.*(c.action));
  EXPECT_TRUE(driver.waitUntilAnswered());
  c.check(*this);
}

// The generator turns the row's name into the test's name, which is why the names in the table
// consist of letters and digits without spaces.
INSTANTIATE_TEST_SUITE_P(Commands, DamagedProduction, ::testing::ValuesIn(kProductionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// How the user reaches the colour equalization of the reconstruction.
struct Route {
  // The two routes differ in where the target comes from: the tree's menu names it directly, while
  // the main menu takes the current item.
  const char* name;
  std::function<void(DamagedFiles&)> open;
};
const Route kColorEqualizationRoutes[] = {
    {"tree",
     [](DamagedFiles& t) {
       t.window->refreshProject();
       lvx::testing::pickFromTreeMenu(*t.window->projectTree(), t.reconstruction,
                                      "Inter-tile color equalization...");
     }},
    {"menu",
     [](DamagedFiles& t) {
       t.window->showProjectItem(t.block);
       auto* list = t.window->findChild<QListWidget*>("block_pListWidgetReconstructions");
       // One combined assertion, so a null list is not asked for its count. It leaves just this
       // function, and the dialogs then never come.
       ASSERT_TRUE(list && list->count() == 1);
       QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                         list->visualItemRect(list->item(0)).center());
       Ui::LVXMaster_mainWindow& form = t.window->form();
       lvx::testing::pickFromMenu(form.menuReconstruction,
                                  form.actionReconstructionColorEqualization);
     }},
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class DamagedColorLaws : public DamagedFiles, public ::testing::WithParamInterface<Route> {};

// A tile whose colour laws cannot be read stops a new equalization before any texture is reset,
// with the file named; the dialog then shows what is on disk.
TEST_P(DamagedColorLaws, ANewEqualizationIsRefusedNamingTheFile) {
  // At least two tiles are needed: the damaged one is at index 1, after an intact one at 0. An
  // equalization that reset textures tile by tile before checking them all would change tile 0 and
  // be noticed. A third, when there is one, adds an intact tile behind it.
  const int tiles = std::min(3, reconstruction->tileCount());
  ASSERT_GE(tiles, 2);
  for (int i = 0; i < tiles; ++i) {
    MasterKernel::InternalTile& tile = reconstruction->tile(i);
    fs::create_directories(tile.directory());
    // The content is never a real model; the files just have to exist for refreshStatus() to take
    // the tile as completed.
    lvx::testing::writeFile(tile.geometryPath(), "model");
    lvx::testing::writeFile(tile.texturedGeometryPath(), "model");
    KVT::LinearLawMeanEstimator laws;
    // Saved by the class that also reads it, so the laws of the intact tiles are readable and the
    // refusal can only be about the damaged one.
    laws.addMeasure(7, {2.0, 3.0, 4.0}, 2);
    ASSERT_TRUE(laws.save(tile.colorEqualizationPath()));
    tile.refreshStatus();
  }
  MasterKernel::InternalTile& damaged = reconstruction->tile(1);
  lvx::testing::writeFile(damaged.colorEqualizationPath(), "damaged");
  ASSERT_TRUE(window->saveProject());
  // Taken after the damage and the save, so what differs at the end was written by the refused
  // equalization.
  const auto before = snapshot(root);
  const std::string text = "The color equalization file \"" +
                           damaged.colorEqualizationPath().string() + "\" of tile '" +
                           damaged.name() + "' cannot be read.";
  ModalDialogDriver driver;
  // Four dialogs follow each other: the equalization, its confirmation, the refusal, and the
  // equalization once more after the refusal closes. The click is posted because it opens the
  // confirmation from within its handler.
  driver.expect("colour equalization", [](QWidget* dialog) {
    auto* button = dialog->findChild<QPushButton*>("ppbNewColorEqualization");
    ASSERT_TRUE(button && button->isEnabled());
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
  });
  driver.expect("confirmation", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
  driver.expect("refusal", [&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_TRUE(box) << lvx::testing::describeDialog(dialog).toStdString();
    EXPECT_EQ(box->windowTitle(), "Error");
    // The whole text is compared: path and tile name have to be those of the damaged tile, not of
    // the first one looked at.
    EXPECT_EQ(box->text().toStdString(), text);
    lvx::testing::saveScreenshot(box, QStringLiteral("damaged-laws-") + GetParam().name);
    box->button(QMessageBox::Ok)->click();
  });
  driver.expect("colour equalization after the refusal", [](QWidget* dialog) {
    // Nothing was set: no notice of a new setting, and the equalization can still be asked for.
    EXPECT_FALSE(dialog->findChild<QWidget*>("pFrameWarning")->isVisible());
    EXPECT_TRUE(dialog->findChild<QWidget*>("pFrameNewColorEqualization")->isEnabled());
    static_cast<QDialog*>(dialog)->accept();
  });
  {
    lvx::testing::Quiet quiet;
    GetParam().open(*this);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(snapshot(root), before);
  // The tiles in memory must not have been reset either; the files alone would not show that.
  for (int i = 0; i < tiles; ++i)
    EXPECT_EQ(reconstruction->tile(i).status(), MasterKernel::TileStatus::Completed) << i;
}

INSTANTIATE_TEST_SUITE_P(Routes, DamagedColorLaws, ::testing::ValuesIn(kColorEqualizationRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// The reference manager's Apply on a project whose files cannot all be rewritten: the new photo
// path reaches the project in memory, and the error box lists every file the apply could not
// write, leaving it as it was.
struct ReferenceApplyCase {
  // One row of the table: what to damage, which boxes come before the result, and the exact list
  // of failures the result must show.
  const char* name;
  // Damages the project; returns the file that must stay as it was.
  std::function<fs::path(DamagedFiles&)> damage;
  std::vector<std::array<const char*, 3>> boxesBefore;  // shown before the apply's own box
  // A function, since the text contains the reconstruction's name, which is not known before the
  // fixture has run.
  std::function<std::string(DamagedFiles&)> details;
};
void PrintTo(const ReferenceApplyCase& c, std::ostream* out) { *out << c.name; }

const ReferenceApplyCase kReferenceApplyCases[] = {
    {"DamagedViewsFile",
     [](DamagedFiles& t) {
       const fs::path views = t.reconstruction->directory() / "views.bin";
       // A fatal assertion needs a function that returns nothing, and this one returns a path. The
       // test therefore looks for any failure after the damage and stops there.
       EXPECT_TRUE(fs::exists(views));
       lvx::testing::writeFile(views, "damaged");
       return views;
     },
     {},
     [](DamagedFiles& t) {
       // "Survey" is the name the block was given when the fixture prepared the project.
       return "Failed during reconstruction update (Survey/ " + t.reconstruction->name() + ")\n";
     }},
    {"BlockFolderThatCannotBeWritten",
     [](DamagedFiles& t) {
       // The lock is handed to the fixture, since a local one would end with this function and the
       // folder would be writable again before the apply.
       t.locked.push_back(std::make_unique<lvx::testing::ReadOnlyFolder>(t.block->directory()));
       EXPECT_TRUE(t.locked.back()->holds());
       // The block's file lies in the locked folder, so its content must survive. The save reports
       // its own box first, whose text is left open by the empty string in the row.
       return t.block->filePath();
     },
     {{"Project write error", "", "OK"}},
     [](DamagedFiles&) { return std::string("Failed to save project\n"); }},
};

class DamagedReferences : public DamagedFiles,
                          public ::testing::WithParamInterface<ReferenceApplyCase> {};

// Photo change, warning about the pending job, boxes of the save, list of failures, then the
// manager again: the answers are queued in this order for both rows, with the middle part empty
// for the first.
TEST_P(DamagedReferences, TheApplySaysWhatItCouldNotWrite) {
  const ReferenceApplyCase& c = GetParam();
  const fs::path kept = c.damage(*this);
  // Covers the checks that are not fatal inside the damage function. Without the intended damage
  // the apply would succeed and the driver would wait for boxes that never come.
  if (HasFailure()) return;
  const std::string keptContent = lvx::testing::readFile(kept);
  fs::path moved;
  ModalDialogDriver driver;
  driver.expect("reference manager",
                [&](QWidget* dialog) { moveAPhotoAndApply(dialog, root / "moved", moved); });
  // The fixture's submitted job causes this one. The number in front is left out of the expected
  // fragment.
  driver.expectMessageBox("Warning", "job(s) are pending or running and are going to be cancelled.",
                          "OK");
  for (const auto& [title, text, button] : c.boxesBefore)
    driver.expectMessageBox(title, text, button);
  driver.expect("error box", [&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_TRUE(box) << lvx::testing::describeDialog(dialog).toStdString();
    EXPECT_EQ(box->windowTitle(), "Error");
    EXPECT_EQ(box->text().trimmed(), "Changes have been applied, but some error occur.");
    // The list is compared in full, so an additional file reported by the apply would fail the
    // case as well.
    EXPECT_EQ(box->detailedText().toStdString(), c.details(*this));
    lvx::testing::saveScreenshot(box, QStringLiteral("reference-apply-") + c.name);
    box->button(QMessageBox::Ok)->click();
  });
  driver.expect("reference manager after the apply",
                [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
  window->showReferenceManager();
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(lvx::testing::readFile(kept), keptContent);
  // Looks at the block in memory, which was loaded all along. The new path must be there even when
  // the file could not be written.
  bool found = false;
  for (const auto& group : block->photogroups().list())
    for (const auto& photo : group->photos()) found |= photo->imagePath == moved;
  EXPECT_TRUE(found) << moved;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedReferences, ::testing::ValuesIn(kReferenceApplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 3D views of a reconstruction whose tiles were computed and whose tile and production files
// are gone since: each view opens as the user reaches it, without a question or an error, and
// writes nothing.
struct ViewRoute {
  const char* name;
  // Either the inspection dialog or the main window. The test searches the returned widget for the
  // viewer and closes it unless it is the window.
  std::function<QWidget*(DamagedFiles&)> open;  // returns what to look at
};
void PrintTo(const ViewRoute& route, std::ostream* out) { *out << route.name; }

const ViewRoute kViewRoutes[] = {
    {"TileInspection",
     [](DamagedFiles& t) -> QWidget* {
       t.window->showProjectItem(t.reconstruction);
       Ui::LVXMaster_mainWindow& form = t.window->form();
       lvx::testing::pickFromMenu(form.menuReconstruction, form.actionReconstructionQualityControl);
       Dlg_internalTiles3dView& inspection = tileInspectionDialog();
       EXPECT_TRUE(inspection.isVisible());
       EXPECT_EQ(inspection.reconstruction(), t.reconstruction);
       // Without tile models left to load, the dialog is expected to show the point cloud.
       EXPECT_TRUE(inspection.showsPointCloud());
       return &inspection;
     }},
    {"ReconstructionPage",
     [](DamagedFiles& t) -> QWidget* {
       t.window->showProjectItem(t.reconstruction);
       Ui::LVXMaster_mainWindow& form = t.window->form();
       // The tab is switched by hand because the 3D view is on a tab that need not be the current
       // one; a hidden view would not draw and the test would wait in vain.
       form.reconstruction_pTabWidget->setCurrentWidget(form.reconstruction_pTabSpatialFramework);
       EXPECT_TRUE(form.reconstruction_pFrame3dView->isVisible());
       return t.window.get();
     }},
    {"BlockPage",
     [](DamagedFiles& t) -> QWidget* {
       t.window->showProjectItem(t.block);
       Ui::LVXMaster_mainWindow& form = t.window->form();
       form.block_pTabWidget->setCurrentWidget(form.block_tab3dView);
       EXPECT_TRUE(form.block_pFrame3dView->isVisible());
       return t.window.get();
     }},
};

class GoneTileFiles : public DamagedFiles, public ::testing::WithParamInterface<ViewRoute> {};

// The tiles are first made to look completed, then their folders are deleted. The order matters:
// the project in memory and on disk still speaks of computed tiles whose files no longer exist.
TEST_P(GoneTileFiles, TheViewsOpenAndWriteNothing) {
  for (int i = 0; i < reconstruction->tileCount(); ++i) {
    MasterKernel::InternalTile& tile = reconstruction->tile(i);
    fs::create_directories(tile.directory());
    lvx::testing::writeFile(tile.geometryPath(), "model");
    lvx::testing::writeFile(tile.texturedGeometryPath(), "model");
    tile.refreshStatus();
    ASSERT_EQ(tile.status(), MasterKernel::TileStatus::Completed);
  }
  ASSERT_TRUE(window->saveProject());
  // refreshStatus() is not called after this, so the tiles keep the status Completed and the views
  // have a reason to look for the models.
  for (int i = 0; i < reconstruction->tileCount(); ++i)
    fs::remove_all(reconstruction->tile(i).directory());
  fs::remove_all(production->directory());
  // Taken after the deletion, so a view that made a folder's files again would show up as a
  // difference.
  const auto before = snapshot(root);
  {
    ModalDialogDriver driver;  // no dialog is expected: one shown fails the test
    QWidget* shown = GetParam().open(*this);
    ASSERT_TRUE(shown);
    // A question the loading asked would have come once the view drew what it loaded.
    const auto drawn = [shown] {
      for (auto* view : shown->findChildren<lvx::viewer::LVXViewerWidget*>())
        if (view->isVisible() && view->scene() && view->getFrameStamp() &&
            view->getFrameStamp()->getFrameNumber() > 1)
          return true;
      return false;
    };
    // Up to 30 seconds, as the first drawing of a 3D view can be slow; the wait ends as soon as
    // the condition holds.
    EXPECT_TRUE(QTest::qWaitFor(drawn, 30000));
    EXPECT_TRUE(driver.waitForPostedEvents());
    lvx::testing::saveScreenshot(shown, QStringLiteral("gone-tiles-") + GetParam().name);
    // The inspection dialog does not block and would stay open after the test. The window is left
    // to the fixture.
    if (shown != window.get()) static_cast<QDialog*>(shown)->reject();
    EXPECT_TRUE(driver.seen().isEmpty()) << driver.seen().join("\n").toStdString();
  }
  EXPECT_EQ(snapshot(root), before);
}

INSTANTIATE_TEST_SUITE_P(Views, GoneTileFiles, ::testing::ValuesIn(kViewRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// Tags saved from the tile inspection while the block folder cannot be written: the window says
// why, the dialog keeps its changes marked (closing with Save keeps it open), the block file
// stays as it was, and the next save writes the tags.
TEST_F(DamagedFiles, ATileInspectionSaveThatCannotWriteKeepsItsChanges) {
  // The same edit is saved three times: from the menu while the folder is locked, on closing while
  // it is still locked, and from the menu once it is writable. The first two must fail without
  // losing the edit, the third must write it.
  window->showProjectItem(reconstruction);
  Ui::LVXMaster_mainWindow& form = window->form();
  lvx::testing::pickFromMenu(form.menuReconstruction, form.actionReconstructionQualityControl);
  Dlg_internalTiles3dView& inspection = tileInspectionDialog();
  ASSERT_TRUE(inspection.isVisible());
  // With every tile selected, the tag chosen next applies to each of them, which the count at the
  // end relies on.
  inspection.action("Select all")->trigger();
  auto* tags = inspection.findChild<QComboBox*>("pcbTagEdition");
  ASSERT_TRUE(tags);
  tags->setCurrentIndex(tags->findText("Type 2"));
  ASSERT_TRUE(inspection.isModified());
  const fs::path blockFile = block->filePath();
  const std::string before = lvx::testing::readFile(blockFile);
  // Makes sure the tag is not in the file yet, so finding it later can only come from the save.
  ASSERT_EQ(before.find("Type 2"), std::string::npos);
  QMenu* file = inspection.findChild<QMenuBar*>()->actions().front()->menu();

  const auto expectWriteError = [](ModalDialogDriver& driver, const char* shot) {
    // The screenshot's name is captured by copy: the answer runs after the helper has returned,
    // and the pointer itself refers to a string literal that lives on.
    driver.expect("write error", [shot](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box) << lvx::testing::describeDialog(dialog).toStdString();
      EXPECT_EQ(box->windowTitle(), "Project write error");
      EXPECT_TRUE(box->text().contains("Failed to write block file")) << box->text().toStdString();
      lvx::testing::saveScreenshot(box, shot);
      box->button(QMessageBox::Ok)->click();
    });
  };
  {
    // The lock covers just this scope; the folder is writable again when it ends, before the third
    // save.
    lvx::testing::ReadOnlyFolder locked(block->directory());
    ASSERT_TRUE(locked.holds());
    {
      ModalDialogDriver driver;
      expectWriteError(driver, "tile-save-failed");
      lvx::testing::pickFromMenu(file, inspection.action("Save"));
      EXPECT_TRUE(driver.waitUntilAnswered());
    }
    EXPECT_TRUE(inspection.isModified());
    EXPECT_TRUE(inspection.windowTitle().endsWith("*")) << inspection.windowTitle().toStdString();
    EXPECT_TRUE(inspection.action("Save")->isEnabled());
    lvx::testing::saveScreenshot(&inspection, "tile-save-failed-dialog");
    {
      ModalDialogDriver driver;
      driver.expectMessageBox(QApplication::applicationName(),
                              "Do you want to save your changes before closing?", "Save");
      expectWriteError(driver, "tile-close-save-failed");
      // Escape asks to close. Choosing Save leads into the same write error, and the dialog must
      // then stay open, as closing would throw the tags away.
      QTest::keyClick(&inspection, Qt::Key_Escape);
      EXPECT_TRUE(driver.waitUntilAnswered());
    }
    EXPECT_TRUE(inspection.isVisible());
    EXPECT_TRUE(inspection.isModified());
    EXPECT_EQ(lvx::testing::readFile(blockFile), before);
  }
  {
    // Nothing is queued, so a box would be recorded as seen. None may appear now that the folder
    // can be written.
    ModalDialogDriver driver;  // no box
    lvx::testing::pickFromMenu(file, inspection.action("Save"));
    EXPECT_TRUE(driver.seen().isEmpty()) << driver.seen().join("\n").toStdString();
  }
  EXPECT_FALSE(inspection.isModified());
  EXPECT_FALSE(inspection.windowTitle().endsWith("*"));
  KVT::ptree stored;
  // Read back from the block's file, so the count below concerns what was stored, not what the
  // dialog shows.
  ASSERT_TRUE(KVT::loadPropertyTree(stored, blockFile, true));
  int tagged = 0;
  // A std::function because a lambda held in an auto variable cannot call itself by name. It walks
  // the whole tree and so does not depend on how deep the tiles are nested. A tile without a tag
  // yields an empty string and adds 0, one tagged "Type 2" adds 1.
  const std::function<void(const KVT::ptree&)> count = [&](const KVT::ptree& node) {
    for (const auto& [key, child] : node) {
      if (key == "Tile") tagged += child.get<std::string>("Tag", "") == "Type 2";
      count(child);
    }
  };
  count(stored);
  // Equality covers both directions: no tile was left out, and none was written twice.
  EXPECT_EQ(tagged, reconstruction->tileCount());
  // The changes are saved by now, so closing asks nothing.
  inspection.reject();
}

}  // namespace
}  // namespace lvx::master
