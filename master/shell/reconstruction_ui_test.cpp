/*
 * Drives the reconstruction page of the main window through its tabs, buttons and dialogs, and
 * checks the reconstruction object behind it. One photo project is written to disk for the suite;
 * each test opens its own copy and adds a new reconstruction, so it can edit and save without
 * touching the others. An action that opens a modal dialog blocks until the dialog closes, so the
 * answers are queued in a driver beforehand, in the order the dialogs will come, and pending()
 * then tells whether they came. Several tests save and reopen the project to check what was
 * stored.
 */
#include "master/pages/reconstruction/reconstruction_ui.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <cmath>
#include <fstream>
#include <functional>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "jobs/presets.h"
#include "jobs/shipped_presets.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/surface_constraint.h"
#include "master/pages/reconstruction/reset_tiles_dialog.h"
#include "master/pages/reconstruction/tile_tools_testing.h"
#include "master/pages/reconstruction/w_internal_tiles_selection.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/program_walk_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/message_box.h"
#include "master/tools/srs_chooser.h"
#include "master/tools/srs_handler.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/reconstruction3d_view.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/temp_dir.h"
#include "viewer/kml_meshes.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;
using MasterKernel::Reconstruction;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The herz-jesus block placed on the globe, with its AT, saved once for the suite; each test
// opens its own copy in the main window and adds a new reconstruction to it.
class ReconstructionPage : public testing::MainWindowTest {
 protected:
  // When the photo set is absent the function returns early and saved_ stays null, which is what
  // SetUp tests in order to skip. The whole project folder is copied, so nothing depends on the
  // local project object once this function ends.
  static void SetUpTestSuite() {
    auto herzJesus = lvx::testing::HerzJesusProject::make(true);
    if (!herzJesus) return;
    saved_ = new lvx::testing::TempDir;
    MasterKernel::Project& project = herzJesus->prepared->project;
    ASSERT_TRUE(project.save().ok());
    fs::copy(project.filePath().parent_path(), saved_->path() / "herz-jesus",
             fs::copy_options::recursive);
    file_ = saved_->path() / "herz-jesus" / project.filePath().filename();
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds for a suite that was skipped.
    delete saved_;
    saved_ = nullptr;
  }

  void SetUp() override {
    MainWindowTest::SetUp();
    if (!saved_) GTEST_SKIP() << "the herz-jesus-p8 photo set is absent";
    const fs::path copy = folders().home / "herz-jesus";
    fs::copy(file_.parent_path(), copy, fs::copy_options::recursive);
    showWindow({1200, 850});
    // A fatal assertion inside showWindow only leaves showWindow, so the failure has to be looked
    // for here before going on with a window that may not be usable.
    if (HasFatalFailure()) return;
    {
      lvx::testing::Quiet quiet;
      window->openProject(q(copy / file_.filename()));
    }
    ASSERT_TRUE(window->currentProject());
    // Both pointers are borrowed from the open project. Opening a project again replaces these
    // objects, so a test that does so has to fetch the reconstruction anew.
    block = window->currentProject()->blocks()[0].get();
    recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  }

  ReconstructionUi& page() { return *window->reconstructionPage(); }
  void show() {
    lvx::testing::Quiet quiet;
    window->showProjectItem(recons);
  }
  void tab(const char* name) {
    lvx::testing::Quiet quiet;
    w<QTabWidget>("reconstruction_pTabWidget")->setCurrentWidget(w(name));
  }
  // Types into a field as the user does, then leaves it with Return.
  void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    // With the old text selected, the first key replaces it instead of being inserted into it.
    field->selectAll();
    QTest::keyClicks(field, text);
    lvx::testing::Quiet quiet;
    QTest::keyClick(field, Qt::Key_Return);
  }
  // The picker's entry with that definition, as the user picks it.
  void pickSrs(const QString& definition) {
    lvx::testing::Quiet quiet;
    SRSDefinition srs(SRSHandler::displayName(definition), definition);
    // The signal is emitted directly, so a test can pick a definition that the list does not
    // offer, such as the invalid one in the region test.
    emit page().srsPicker()->currentSRSChanged(srs);
  }
  // Whether the picker offers the definition.
  bool offers(const QString& definition) {
    // A picker without a combo box offers nothing: the loop condition tests the pointer and the
    // function returns false.
    auto* combo = page().srsPicker()->findChild<QComboBox*>();
    for (int i = 0; combo && i < combo->count(); ++i)
      if (combo->itemData(i).toString() == definition) return true;
    return false;
  }
  // A regular planar grid in the middle of the recommended range, typed.
  void planarGrid() {
    tab("reconstruction_pTabSpatialFramework");
    {
      lvx::testing::Quiet quiet;
      // The signal activated stands for a choice made by the user; changing the index from code
      // would not emit it. Entry 1 is the regular planar grid, as the first test checks.
      emit w<QComboBox>("reconstruction_pcbTilingMode")->activated(1);
    }
    double minimum = 0, maximum = 0;
    recons->recommendedTileSizeRange(minimum, maximum);
    // The number is typed with six significant digits, so 1234.5678 becomes 1234.57. Taking the
    // middle of the range keeps such rounding from leaving it.
    type(w<QLineEdit>("reconstruction_pleTileSize"), QString::number((minimum + maximum) / 2));
  }
  QString text(const char* label) { return w<QLabel>(label)->text(); }
  // A KML document of polygons given as lists of (longitude, latitude, height).
  static void writeKml(const fs::path& path, const std::vector<std::vector<KVT::Vec3>>& polygons) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n";
    // The default of six digits would write 7.12345678 degrees as 7.12346, which can shift a point
    // by about half a metre on the ground. The squares drawn by the tests are as small as one
    // metre, so they need more digits.
    out.precision(12);
    for (const auto& ring : polygons) {
      out << "<Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>";
      for (const KVT::Vec3& p : ring) out << p[0] << "," << p[1] << "," << p[2] << " ";
      // The first point is repeated because a KML ring has to be closed: four corners give five
      // coordinates. A ring therefore needs at least one point, whereas an empty list of polygons
      // is fine and writes a document without any.
      out << ring.front()[0] << "," << ring.front()[1] << "," << ring.front()[2];
      out << "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>\n";
    }
    out << "</Document></kml>\n";
  }

  static lvx::testing::TempDir* saved_;
  static fs::path file_;
  MasterKernel::Block* block = nullptr;
  Reconstruction* recons = nullptr;
};

lvx::testing::TempDir* ReconstructionPage::saved_ = nullptr;
fs::path ReconstructionPage::file_;

TEST_F(ReconstructionPage, ANewReconstructionGetsItsFrameworkAndTiles) {
  // Tags and an ampersand in the name would be interpreted by a rich-text label; the title has to
  // show them as typed, hence the check of the text format below.
  recons->setName("<i>Façade</i> & co");
  show();
  EXPECT_EQ(text("reconstruction_plblHeaderTitle"), "Reconstruction - <i>Façade</i> & co");
  EXPECT_EQ(w<QLabel>("reconstruction_plblHeaderTitle")->textFormat(), Qt::PlainText);
  saveScreenshot(window.get(), "general");

  tab("reconstruction_pTabSpatialFramework");
  EXPECT_TRUE(offers("EPSG:32632")) << "the UTM zone of the region's centre";
  pickSrs("EPSG:32632");
  EXPECT_EQ(recons->srs(), "EPSG:32632");
  planarGrid();
  EXPECT_EQ(recons->tiling().mode, MasterKernel::TilingMode::RegularPlanarGrid);
  double minimum = 0, maximum = 0;
  recons->recommendedTileSizeRange(minimum, maximum);
  EXPECT_GE(recons->tiling().tileSize, minimum);
  EXPECT_LE(recons->tiling().tileSize, maximum);
  // This count is the yardstick for the rest of the test: the preview text, the children of the 3D
  // group, the rows of the table and the reopened project all have to agree with it.
  const int tiles = recons->tileCount();
  ASSERT_GT(tiles, 1);
  EXPECT_TRUE(text("reconstruction_pblbTilingPreview")
                  .startsWith(QString("The tiling contains <b>%1 tile(s)</b>").arg(tiles)));
  EXPECT_EQ(text("reconstruction_plblMainInstruction"), "Ready for production");
  EXPECT_EQ(page().view3d()->reconstruction(), recons);
  EXPECT_EQ(page().view3d()->tilingGroup()->getNumChildren(), static_cast<unsigned>(tiles));
  // The view draws in the main window: its context is current beside the hidden one.
  viewer::LVXViewerWidget* viewer = page().view3d()->viewerWidget();
  // Frames are drawn by direct calls, so the picture grabbed next does not depend on when the
  // event loop would have repainted the view.
  for (int frame = 0; frame < 3; ++frame) viewer->renderFrame();
  EXPECT_TRUE(viewer->glWidget()->isValid());
  EXPECT_FALSE(viewer->glWidget()->grabFramebuffer().isNull());
  saveScreenshot(window.get(), "spatial framework");

  tab("reconstruction_pTabReference3dModel");
  EXPECT_TRUE(page().view3d()->isRenderingSuspended()) << "it renders only on its tab";
  QStandardItemModel* model = page().tileModel();
  // An assertion rather than an expectation: with fewer rows, item() would return null in the loop
  // below.
  ASSERT_EQ(model->rowCount(), tiles);
  for (int row = 0; row < tiles; ++row) EXPECT_EQ(model->item(row, 1)->text(), "Unprocessed");
  EXPECT_EQ(text("reconstruction_plblInternalTilesInfo"),
            QString("<p>0/%1 tile(s) completed.</p>").arg(tiles));
  saveScreenshot(window.get(), "reference 3D model");

  tab("reconstruction_pTabReconstructionConstraints");
  saveScreenshot(window.get(), "constraints");
  tab("reconstruction_pTabSettings");
  saveScreenshot(window.get(), "settings");

  // The project saved and opened again shows the same framework.
  ASSERT_TRUE(window->saveProject());
  const QString path = q(window->currentProject()->filePath());
  {
    lvx::testing::Quiet quiet;
    window->openProject(path);
  }
  ASSERT_TRUE(window->currentProject());
  Reconstruction* again = window->currentProject()->blocks()[0]->reconstructions().back();
  // The reconstruction added in SetUp went away with the project that was closed, so the member is
  // pointed at its saved counterpart, the last of the block, before show() uses it.
  recons = again;
  show();
  EXPECT_EQ(again->srs(), "EPSG:32632");
  EXPECT_TRUE(text("reconstruction_pblbTilingPreview")
                  .startsWith(QString("The tiling contains <b>%1 tile(s)</b>").arg(tiles)));
}

TEST_F(ReconstructionPage, RegionOfInterestTypedImportedAndRestored) {
  show();
  tab("reconstruction_pTabSpatialFramework");
  pickSrs("EPSG:32632");
  const MasterKernel::OptionalBox defaults = recons->roi().boundingBox();
  // The bounds are optional values and are dereferenced below, so a missing one has to stop the
  // test here.
  ASSERT_TRUE(defaults.isComplete());

  // A refused system changes nothing, not even the modification time.
  const auto modified = recons->lastModifiedDateTime();
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Error", "Invalid SRS.", "OK");
    pickSrs("EPSG:999999");
  }
  EXPECT_EQ(recons->srs(), "EPSG:32632");
  page().refresh();
  EXPECT_EQ(recons->lastModifiedDateTime(), modified) << "a refresh alone changes nothing";

  // Typed with the decimal point under a decimal-comma locale.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Half a unit is exact in binary and in one decimal, so the typed text gives back the same
  // number. A default of 412.3 becomes 413.5, which differs from the default and lies slightly
  // inside the region.
  const double xMin = std::floor(*defaults.XMin) + 1.5;
  type(w<QLineEdit>("reconstruction_pleROIXmin"), QString::number(xMin, 'f', 1));
  // The previous locale is put back before the checks, so that a failing one cannot leave the
  // German locale to the tests that follow.
  QLocale::setDefault(before);
  EXPECT_DOUBLE_EQ(*recons->roi().boundingBox().XMin, xMin);
  // The field shows the stored value again with six decimals and a point: 413.5 reads 413.500000.
  EXPECT_EQ(w<QLineEdit>("reconstruction_pleROIXmin")->text(), QString::number(xMin, 'f', 6));

  // A KML square of 10 m around the region's centre, in longitude and latitude.
  KVT::SRSTransformation toWgs84("EPSG:32632", "EPSG:4326");
  KVT::SRSTransformation fromWgs84("EPSG:4326", "EPSG:32632");
  const double cx = (*defaults.XMin + *defaults.XMax) / 2;
  const double cy = (*defaults.YMin + *defaults.YMax) / 2;
  std::vector<KVT::Vec3> ring;
  for (const auto& [dx, dy] : {std::pair{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}) {
    // The corners lie 5 m to each side of the centre in the page's own system and are turned into
    // degrees, as KML wants longitude and latitude.
    const KVT::Vec3 p = toWgs84.transformOrKeep({cx + dx, cy + dy, 0});
    ring.push_back({p[0], p[1], 0});
  }
  const fs::path kml = folders().home / "roi.kml";
  writeKml(kml, {ring});
  {
    ModalDialogDriver driver;
    driver.expectFileDialog(q(kml));
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbImportROIFromKML"), Qt::LeftButton);
  }
  const MasterKernel::OptionalBox imported = recons->roi().boundingBox();
  // The file's degrees come back as metres in the system the square was drawn in, so both sides
  // are 10 m again but for the rounding of the trip.
  EXPECT_NEAR(*imported.sizeX(), 10, 0.5);
  EXPECT_NEAR(*imported.sizeY(), 10, 0.5);
  // The file gives the horizontal extent only: its points have height 0, yet the lower bound is
  // the one of the default region.
  EXPECT_DOUBLE_EQ(*imported.ZMin, *recons->defaultROI().boundingBox().ZMin);
  saveScreenshot(window.get(), "imported region");

  {
    ModalDialogDriver driver;
    driver.expectFileDialog(q(lvx::testing::writeFile(folders().home / "bad.kml", "<kml")));
    driver.expectMessageBox("Error", "Could not load KML file.", "OK");
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbImportROIFromKML"), Qt::LeftButton);
  }
  // The failed import must leave the bounds of the successful one before it.
  EXPECT_EQ(recons->roi().boundingBox().XMin, imported.XMin);

  {
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbRestoreROI"), Qt::LeftButton);
  }
  EXPECT_EQ(recons->roi().boundingBox().XMin, recons->defaultROI().boundingBox().XMin);
}

// Once a production exists the framework and the settings are fixed, whatever the user tries.
TEST_F(ReconstructionPage, InProductionNothingCanBeEdited) {
  show();
  planarGrid();
  // Copied while editing is still allowed, to be compared with the tiling after the dialog has
  // been accepted.
  const MasterKernel::TilingSettings tiling = recons->tiling();
  recons->addProduction(std::make_unique<MasterKernel::Production>(recons));
  // The production was added to the object directly, so the page has to be told to read the state
  // again before it locks its controls.
  page().refresh();
  EXPECT_EQ(text("reconstruction_plblMainInstruction"), "In production");
  // A widget also counts as disabled when one of its parents is, so this holds whether the page
  // locks the control itself or a frame around it.
  for (const char* name : {"reconstruction_pleROIXmin", "reconstruction_ppbRestoreROI",
                           "reconstruction_pFrameTilingMode", "reconstruction_pFrameTileSize",
                           "reconstruction_ppbLoadPreset", "reconstruction_pcbPreset"})
    EXPECT_FALSE(w(name)->isEnabled()) << name;
  saveScreenshot(window.get(), "in production");

  // The advanced options only show the origin: OK applies nothing.
  ModalDialogDriver driver;
  driver.expect("tiling options", [](QWidget* dialog) {
    EXPECT_FALSE(dialog->findChild<QLineEdit*>("pleOriginX")->isEnabled());
    saveScreenshot(dialog, "tiling options");
    // The call is queued so that the dialog closes after this callback has returned, not while the
    // driver is still inside it. The other callbacks that accept or reject in this way do so for
    // the same reason.
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  page().showAdvancedTilingOptions();
  EXPECT_EQ(recons->tiling(), tiling);

  // A preset dropped on the settings is refused.
  const fs::path preset = folders().home / "dense.cfg";
  MasterKernel::ReconstructionSettings dense;
  dense.setReconsParams(lvx::jobs::ReconsParams());
  // The program writes this preset itself, so its content gives no ground for refusal and the
  // production is left as the cause.
  ASSERT_TRUE(dense.saveParamsPreset(preset));
  driver.expectMessageBox("Error", "Could not load preset file.", "OK");
  EXPECT_FALSE(page().loadPresetFile(q(preset)));
  EXPECT_FALSE(recons->settings().reconsParams);
}

// The group of options is optional and has to be created before a value can be set. With one
// option as the only content, presets made here differ by a single number and are easy to tell
// apart.
lvx::jobs::ReconsParams paramsWith(const char* option, int value) {
  lvx::jobs::ReconsParams params;
  params.globalMesh.emplace().setInt(option, value);
  return params;
}

TEST_F(ReconstructionPage, PresetsLoadMergeAndSave) {
  show();
  tab("reconstruction_pTabSettings");
  const auto savePreset = [&](const char* name, const char* option, int value) {
    MasterKernel::ReconstructionSettings settings;
    settings.setReconsParams(paramsWith(option, value));
    const fs::path path = folders().home / name;
    EXPECT_TRUE(settings.saveParamsPreset(path));
    return path;
  };
  // Both presets set the same option to different values, 7 and 3, so loading the second one over
  // the first is a real conflict. Their names come from the file names without the extension.
  const fs::path a = savePreset("A.cfg", "component", 7);
  const fs::path b = savePreset("B.cfg", "component", 3);

  ModalDialogDriver driver;
  driver.expectFileDialog(q(a));
  {
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbLoadPreset"), Qt::LeftButton);
  }
  // Only the file dialog was queued: nothing was loaded before, so the page has nothing to replace
  // and asks no question.
  ASSERT_EQ(driver.pending(), 0);
  EXPECT_EQ(recons->settings().presetName, "A");
  EXPECT_EQ(text("reconstruction_plblAdvancedSettingsName"), "A");
  EXPECT_EQ(w<QComboBox>("reconstruction_pcbPreset")->currentText(), "Custom");

  // Now that preset A is loaded, another load asks what to do with it. Merging joins the names,
  // which gives "A + B" below.
  driver.expect("replace or merge", [](QWidget* dialog) {
    saveScreenshot(dialog, "replace or merge");
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("pCmdLinkMergePresets"), Qt::LeftButton);
  });
  {
    lvx::testing::Quiet quiet;
    EXPECT_TRUE(page().loadPresetFile(q(b)));
  }
  ASSERT_EQ(driver.pending(), 0);
  EXPECT_EQ(recons->settings().presetName, "A + B");
  EXPECT_EQ(text("reconstruction_plblAdvancedSettingsName"), "A + B");
  saveScreenshot(window.get(), "merged presets");

  // A preset that cannot be written says so.
  driver.expectFileDialog(q(folders().home / "missing" / "folder" / "x.cfg"));
  // The folder in the chosen path does not exist, so the write fails. The driver answers the file
  // dialog first and this message second.
  driver.expectMessageBox("Error", "Could not save preset file.", "OK");
  {
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbSavePreset"), Qt::LeftButton);
  }
  ASSERT_EQ(driver.pending(), 0);

  // Saved, then loaded back over nothing: the same parameters.
  const fs::path saved = folders().home / "saved.cfg";
  driver.expectFileDialog(q(saved));
  QTest::mouseClick(w<QPushButton>("reconstruction_ppbSavePreset"), Qt::LeftButton);
  ASSERT_TRUE(fs::exists(saved));
  // Copied before the settings are removed, since it is the value that the reloaded file has to
  // reproduce.
  const auto merged = recons->settings().reconsParams;
  {
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbRemoveAdvancedSettings"), Qt::LeftButton);
  }
  EXPECT_FALSE(recons->settings().reconsParams);
  EXPECT_EQ(w<QComboBox>("reconstruction_pcbPreset")->currentText(), "Default");
  {
    lvx::testing::Quiet quiet;
    // The settings were just removed, so this load has nothing to merge with and no question is
    // queued for it.
    EXPECT_TRUE(page().loadPresetFile(q(saved)));
  }
  EXPECT_EQ(recons->settings().reconsParams, merged);

  // A file dropped on the low-level settings goes the same way.
  const fs::path dropped = savePreset("dropped.cfg", "component", 9);
  driver.expect("replace or merge", [](QWidget* dialog) {
    // Replacing drops the merged parameters altogether, so the result is compared below with a set
    // holding the one option of the dropped file.
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("pCmdLinkReplacePreset"), Qt::LeftButton);
  });
  QWidget* area = w("reconstruction_pFrameAdvancedSettingsArea");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(q(dropped))});
  // The event is handed to the window, so its position has to be in the window's coordinates; the
  // centre of the area is mapped to them for the window to find what lies under the drop.
  QDropEvent drop(area->mapTo(window.get(), area->rect().center()), Qt::CopyAction, &data,
                  Qt::LeftButton, Qt::NoModifier);
  {
    lvx::testing::Quiet quiet;
    // The cast is needed because event() is protected in QWidget but public in QObject; the call
    // still reaches the window's own override.
    static_cast<QObject*>(window.get())->event(&drop);  // as a real drag ends
  }
  ASSERT_EQ(driver.pending(), 0);
  EXPECT_EQ(recons->settings().presetName, "dropped");
  EXPECT_EQ(recons->settings().reconsParams, paramsWith("component", 9));

  // What is not a preset changes nothing: binary, truncated, far too large.
  const MasterKernel::ReconstructionSettings kept = recons->settings();
  std::string truncated = lvx::testing::readFile(dropped);
  // Half of a good preset: it begins like a valid file and ends too early.
  truncated.resize(truncated.size() / 2);
  const fs::path huge = folders().home / "huge.cfg";
  { std::ofstream(huge).flush(); }
  // Sets the size to 100 MiB without writing that much data from the test.
  fs::resize_file(huge, 100u << 20);
  // The binary content is given with its length of 4, because it begins with a zero byte and a
  // plain C string would end right there.
  for (const fs::path& bad :
       {lvx::testing::writeFile(folders().home / "binary.cfg", std::string("\0\x01\xff\x10", 4)),
        lvx::testing::writeFile(folders().home / "truncated.cfg", truncated), huge}) {
    SCOPED_TRACE(bad.filename().string());
    driver.expectMessageBox("Error", "Could not load preset file.", "OK");
    lvx::testing::Quiet quiet;
    EXPECT_FALSE(page().loadPresetFile(q(bad)));
    EXPECT_EQ(recons->settings(), kept);
    // The name is compared on its own, so the test does not rely on the comparison of the settings
    // covering it.
    EXPECT_EQ(recons->settings().presetName, kept.presetName);
  }

  // Whatever the preset's name, the proposed file stays in the project's folder.
  MasterKernel::ReconstructionSettings named = recons->settings();
  named.presetName = "../up/and:out";
  recons->setSettings(named);
  page().refresh();
  QString proposed;
  driver.expect("save preset", [&](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_TRUE(files);
    // Only the proposed name is of interest; rejecting the dialog leaves the disk untouched.
    proposed = files->selectedFiles().value(0);
    files->reject();
  });
  QTest::mouseClick(w<QPushButton>("reconstruction_ppbSavePreset"), Qt::LeftButton);
  ASSERT_EQ(driver.pending(), 0);
  // Slashes and the colon become underscores: "../up/and:out" gives ".._up_and_out.cfg". With the
  // slashes kept, the path would climb out of the project's folder.
  EXPECT_EQ(proposed, q(window->currentProject()->directory() / ".._up_and_out.cfg"));
}

// The spatial framework's panel shows whole on a large screen and on a small laptop's: nothing
// of it needs scrolling sideways, and every control beside the 3D view is whole.
TEST_F(ReconstructionPage, TheSpatialFrameworkShowsUnclippedOnLargeAndSmallScreens) {
  show();
  planarGrid();
  auto* area = w<QScrollArea>("reconstruction_pScrollAreaSpatialFramework");
  for (const QSize size : {QSize(1600, 1200), QSize(1366, 768)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    tab("reconstruction_pTabSpatialFramework");
    // Gives the event loop time to apply the new size and lay out the tab before it is measured.
    QTest::qWait(50);
    saveScreenshot(window.get(),
                   QString("spatial framework %1x%2").arg(size.width()).arg(size.height()));
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    // The hidden scroll bar alone would prove little, since a bar can be switched off while the
    // content is cut. This compares the room there is with the least width the content asks for.
    EXPECT_GE(area->viewport()->width(), area->widget()->minimumSizeHint().width());
    QStringList clipped;
    // Every control of the page, the 3D view's tool bar included.
    for (const QString& control : testing::clippedControls(window.get())) clipped << control;
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join('\n').toStdString();
  }
}

// "Load preset..." opens where the installation's presets lie; the quick one is taken from there.
TEST_F(ReconstructionPage, LoadPresetOpensOnTheShippedPresets) {
  show();
  tab("reconstruction_pTabSettings");
  const fs::path quick =
      MasterKernel::presetsDirectory() / (std::string(MasterKernel::kQuickPreviewPreset) + ".cfg");
  ModalDialogDriver driver;
  QStringList offered;
  // The folder and its files are read before the dialog is filled in, since choosing a file may
  // change the folder shown.
  driver.expect("open preset", [&](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->directory().absolutePath(), q(MasterKernel::presetsDirectory()));
    offered = files->directory().entryList({"*.cfg"}, QDir::Files, QDir::Name);
    saveScreenshot(files, "shipped presets");
    lvx::testing::fillFileDialog(files, q(quick));
    // QFileDialog makes accept() protected, while it is public in QDialog, hence the cast.
    static_cast<QDialog*>(files)->accept();
  });
  {
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbLoadPreset"), Qt::LeftButton);
  }
  ASSERT_EQ(driver.pending(), 0);
  // The listing is sorted by name, so the order of the expected names matters.
  EXPECT_EQ(offered, (QStringList{"Draft without a GPU.cfg", "Quick preview without a GPU.cfg"}));
  EXPECT_EQ(recons->settings().presetName, MasterKernel::kQuickPreviewPreset);
  // The parameters read from the file must equal those the program gives for the same preset name,
  // so the file and the code cannot drift apart unnoticed.
  EXPECT_EQ(recons->settings().reconsParams,
            MasterKernel::shippedReconstructionPreset(MasterKernel::kQuickPreviewPreset));
  EXPECT_EQ(text("reconstruction_plblAdvancedSettingsName"), MasterKernel::kQuickPreviewPreset);
  saveScreenshot(window.get(), "quick preset loaded");
}

// A preset of another version, or a damaged one, is refused with its reason and changes nothing.
TEST_F(ReconstructionPage, APresetOfAnotherVersionOrDamagedSaysWhy) {
  show();
  tab("reconstruction_pTabSettings");
  const fs::path newer = folders().home / "newer.cfg";
  const fs::path damaged = folders().home / "damaged.cfg";
  // Nothing but the version differs from what is accepted, so the reason shown has to be the
  // version.
  lvx::testing::writeContainer(newer, "<ReconsParams version=\"2\"/>\n", "xml");
  // Here the versions are the accepted ones and the value is at fault: a word stands where a whole
  // number belongs. The message has to name the option, its group and the text found.
  lvx::testing::writeContainer(damaged,
                               "<ReconsParams version=\"1\"><ExtractCloudParams version=\"1\">"
                               "<mipmap>three</mipmap></ExtractCloudParams></ReconsParams>\n",
                               "xml");
  // Both cases are compared with this copy, since a refused file must leave the settings and the
  // preset name alone.
  const MasterKernel::ReconstructionSettings kept = recons->settings();
  const struct {
    fs::path file;
    QString reason;
  } cases[] = {
      {newer,
       "It was written by another version of the suite: its settings are of version 2, this "
       "version reads version 1."},
      {damaged,
       "The file is damaged: the option \"mipmap\" of \"ExtractCloudParams\" holds \"three\", "
       "which is not a whole number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // A driver for each case, so an answer left over from the first cannot be taken for the
    // second.
    ModalDialogDriver driver;
    driver.expectFileDialog(q(c.file));
    driver.expect("refusal", [&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box);
      EXPECT_EQ(box->windowTitle(), "Error");
      EXPECT_EQ(box->text(), "Could not load preset file.");
      EXPECT_EQ(box->informativeText(), "\"" + q(c.file) + "\": " + c.reason);
      saveScreenshot(box, c.file.stem().c_str());
      box->accept();
    });
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbLoadPreset"), Qt::LeftButton);
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_EQ(recons->settings(), kept);
    EXPECT_EQ(recons->settings().presetName, kept.presetName);
  }
}

TEST_F(ReconstructionPage, SurfaceConstraintsFromAMeshAndFromPolygons) {
  show();
  planarGrid();
  // The region's box: the reconstruction's system is its internal frame until chosen.
  ASSERT_EQ(recons->srs(), recons->internalSRS());
  const MasterKernel::OptionalBox box = recons->roi().boundingBox();
  ASSERT_TRUE(box.isComplete());
  // The wall stands at this y, in the middle of the region, and reaches 1 m beyond it in x and in
  // height. Its two triangles therefore cross the region from side to side.
  const double cy = (*box.YMin + *box.YMax) / 2;
  // A vertical wall across the whole region.
  const fs::path wall = lvx::testing::writeFile(
      folders().home / "wall.part.obj",
      QString("v %1 %3 %4\nv %2 %3 %4\nv %2 %3 %5\nv %1 %3 %5\nf 1 2 3\nf 1 3 4\n")
          .arg(*box.XMin - 1, 0, 'f', 3)
          .arg(*box.XMax + 1, 0, 'f', 3)
          .arg(cy, 0, 'f', 3)
          .arg(*box.ZMin - 1, 0, 'f', 3)
          .arg(*box.ZMax + 1, 0, 'f', 3)
          .toStdString());
  // The same file is loaded apart from the page to work out how many tiles it touches; the page's
  // confirmation has to quote that number.
  MasterKernel::SurfaceConstraint probe;
  probe.meshes.emplace_back();
  ASSERT_TRUE(probe.meshes.back().loadMesh(wall));
  std::size_t affected = 0;
  {
    lvx::testing::Quiet quiet;
    affected = recons->tilesAffectedByConstraint(probe).size();
  }
  // With no tile touched the page would refuse the constraint instead of asking for confirmation,
  // and the queued answers would not fit.
  ASSERT_GT(affected, 0u);

  tab("reconstruction_pTabReconstructionConstraints");
  ModalDialogDriver driver;
  const auto confirm = [&](const QString& question, const QString& count) {
    // The callback runs after confirm() has returned, when temporaries passed to it are gone, so
    // the texts are captured by value.
    driver.expect(question, [=](QWidget* dialog) {
      const QString said = lvx::testing::labelTexts(dialog);
      EXPECT_TRUE(said.contains(question)) << said.toStdString();
      EXPECT_TRUE(said.contains(count)) << said.toStdString();
      saveScreenshot(dialog, "confirmation");
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
  };
  driver.expectFileDialog(q(wall));
  confirm("Do you want to add this surface constraint?",
          QString("This surface constraint intersects %1 tile(s).").arg(affected));
  {
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbAddConstraintFromOBJ"), Qt::LeftButton);
  }
  ASSERT_EQ(driver.pending(), 0);
  ASSERT_EQ(recons->constraints().size(), 1u);
  // Only the last extension is dropped: "wall.part.obj" gives "wall.part".
  EXPECT_EQ(recons->constraints().items[0]->name, "wall.part");
  EXPECT_EQ(recons->constraints().items[0]->description, "Imported from file 'wall.part.obj'");

  // Three small squares on the wall, as KML polygons in longitude, latitude and height.
  KVT::SRSTransformation toGeographic(recons->internalSRS(), "EPSG:4326+5773");
  std::vector<std::vector<KVT::Vec3>> squares;
  for (int k = 0; k < 3; ++k) {
    // The squares stand at a quarter, a half and three quarters of the width: in a region from 0
    // to 40 they are centred on 10, 20 and 30.
    const double x = *box.XMin + (k + 1) * (*box.XMax - *box.XMin) / 4;
    const double z = (*box.ZMin + *box.ZMax) / 2;
    std::vector<KVT::Vec3> ring;
    // Corners vary in x and in height while y stays at cy, so the squares are upright, one metre
    // wide, and lie in the plane of the wall.
    for (const auto& [dx, dz] : {std::pair{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}})
      ring.push_back(toGeographic.transformOrKeep({x + dx, cy, z + dz}));
    squares.push_back(ring);
  }
  const fs::path kml = folders().home / "squares.kml";
  writeKml(kml, squares);
  // Expected count for the KML import, found by reading the file written above and turning its
  // polygons into meshes, one for each square, which the probe takes over.
  MasterKernel::SurfaceConstraint squaresProbe;
  {
    std::vector<MasterKernel::Polygon3d> polygons;
    ASSERT_TRUE(MasterKernel::loadKmlPolygons3d(polygons, kml, recons->internalSRS()));
    std::vector<std::unique_ptr<KVT::Mesh>> meshes;
    lvx::viewer::polygonsToMeshes(polygons, meshes);
    for (std::unique_ptr<KVT::Mesh>& mesh : meshes) {
      squaresProbe.meshes.emplace_back();
      squaresProbe.meshes.back().setMesh(std::move(mesh));
    }
    lvx::testing::Quiet quiet;
    affected = recons->tilesAffectedByConstraint(squaresProbe).size();
  }
  ASSERT_GT(affected, 0u);
  driver.expectFileDialog(q(kml));
  confirm("Do you want to add this surface constraint?",
          QString("This surface constraint intersects %1 tile(s).").arg(affected));
  {
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbAddConstraintFromKML"), Qt::LeftButton);
  }
  ASSERT_EQ(driver.pending(), 0);
  ASSERT_EQ(recons->constraints().size(), 2u);
  // The polygons of one file become one constraint holding three meshes, not three constraints.
  EXPECT_EQ(recons->constraints().items[1]->meshes.size(), 3u);
  saveScreenshot(window.get(), "two constraints");

  // Renaming the first row while the second is current renames the first constraint.
  QStandardItemModel* model = page().constraintModel();
  auto* view = w<QTreeView>("reconstruction_pTreeViewConstraints");
  view->setCurrentIndex(model->index(1, 0));
  model->setData(model->index(0, 0), "Façade wall");
  EXPECT_EQ(recons->constraints().items[0]->name, "Façade wall");
  EXPECT_EQ(recons->constraints().items[1]->name, "squares");

  // The options: an untouched resolution changes nothing; a wrong one is refused.
  const double resolution = recons->constraints().items[0]->resolution;
  // The address is compared after the dialog as well as the resolution: accepting without an edit
  // must not put a new object in place of the old one.
  const MasterKernel::SurfaceConstraint* first = recons->constraints().items[0].get();
  // The options apply to the current row, so the first constraint has to be made current again.
  view->setCurrentIndex(model->index(0, 0));
  driver.expect("options", [](QWidget* dialog) {
    saveScreenshot(dialog, "constraint options");
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  page().showSurfaceConstraintOptions();
  ASSERT_EQ(driver.pending(), 0);
  EXPECT_EQ(recons->constraints().items[0].get(), first);
  EXPECT_EQ(recons->constraints().items[0]->resolution, resolution);
  // A word, a negative number and zero. Each goes through three dialogs: the options with the
  // wrong text, the warning, then the options once more, which are rejected to end the exchange.
  for (const char* typed : {"abc", "-1", "0"}) {
    SCOPED_TRACE(typed);
    driver.expect("options", [typed](QWidget* dialog) {
      auto* field = dialog->findChild<QLineEdit*>("pleResolution");
      field->clear();
      QTest::keyClicks(field, typed);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    driver.expectMessageBox("Warning", "The resolution must be a number greater than 0.", "OK");
    driver.expect("options again", [](QWidget* dialog) {
      QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    });
    page().showSurfaceConstraintOptions();
    ASSERT_EQ(driver.pending(), 0);
    EXPECT_EQ(recons->constraints().items[0]->resolution, resolution);
  }

  // The second row is made current because the removal acts on the current constraint; the renamed
  // first one has to remain.
  view->setCurrentIndex(model->index(1, 0));
  confirm("Do you really want to remove this surface constraint?", "intersects");
  {
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbDeleteConstraint"), Qt::LeftButton);
  }
  ASSERT_EQ(driver.pending(), 0);
  ASSERT_EQ(recons->constraints().size(), 1u);
  EXPECT_EQ(recons->constraints().items[0]->name, "Façade wall");
}

// A ground polygon of a KML file drawn clockwise gives a constraint facing up, as one drawn
// counter-clockwise does.
TEST_F(ReconstructionPage, AClockwiseKmlPolygonGivesAConstraintFacingUp) {
  show();
  planarGrid();
  const MasterKernel::OptionalBox box = recons->roi().boundingBox();
  ASSERT_TRUE(box.isComplete());
  const double cx = (*box.XMin + *box.XMax) / 2, cy = (*box.YMin + *box.YMax) / 2;
  const double z = (*box.ZMin + *box.ZMax) / 2;
  KVT::SRSTransformation toGeographic(recons->internalSRS(), "EPSG:4326+5773");
  std::vector<KVT::Vec3> clockwise;
  // The corners run from lower left to upper left, upper right and lower right, which is clockwise
  // seen from above.
  for (const auto& [dx, dy] : {std::pair{-1.0, -1.0}, {-1.0, 1.0}, {1.0, 1.0}, {1.0, -1.0}})
    clockwise.push_back(toGeographic.transformOrKeep({cx + dx, cy + dy, z}));
  const fs::path kml = folders().home / "ground.kml";
  writeKml(kml, {clockwise});
  tab("reconstruction_pTabReconstructionConstraints");
  {
    ModalDialogDriver driver;
    driver.expectFileDialog(q(kml));
    driver.expect("confirmation", [](QWidget* dialog) {
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    lvx::testing::Quiet quiet;
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbAddConstraintFromKML"), Qt::LeftButton);
    EXPECT_EQ(driver.pending(), 0);
  }
  ASSERT_EQ(recons->constraints().size(), 1u);
  ASSERT_EQ(recons->constraints().items[0]->meshes.size(), 1u);
  const KVT::Mesh* mesh = recons->constraints().items[0]->meshes[0].mesh();
  ASSERT_TRUE(mesh);
  // A polygon of four corners is cut into two triangles.
  ASSERT_EQ(mesh->faces.size(), 2u);
  double area = 0;
  for (const auto& face : mesh->faces) {
    const KVT::Vec3& a = mesh->positions[face[0]];
    const KVT::Vec3& b = mesh->positions[face[1]];
    const KVT::Vec3& c = mesh->positions[face[2]];
    // The vertical part of the cross product of two edges: positive when the corners run
    // counter-clockwise from above, and twice the area seen from there. Corners (0,0), (2,0),
    // (2,2) give 4, hence an area of 2.
    const double up = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    EXPECT_GT(up, 0) << "a face turned down";
    area += up / 2;
  }
  // The square is 2 m by 2 m. The total shows that the two triangles cover it once, which the sign
  // of each face alone would not.
  EXPECT_NEAR(area, 4, 1e-2);
  saveScreenshot(window.get(), "ground constraint");
}

// On the Bing Maps grid the tiling is the grid's: the page and the advanced options change none
// of it, not even a custom origin with more digits than shown.
TEST_F(ReconstructionPage, BingMapsTilingIsFixed) {
  show();
  tab("reconstruction_pTabSpatialFramework");
  MasterKernel::TilingSettings custom = recons->tiling();
  custom.autoOrigin = false;
  custom.customOrigin = {0.1234567891, 0.2345678912, 0.3456789123};
  // Set before the grid's system is picked, so the custom origin is already there when the tiling
  // becomes fixed.
  recons->setTiling(custom);
  pickSrs("BINGMAPS:17");
  ASSERT_EQ(recons->srs(), "BINGMAPS:17");
  EXPECT_TRUE(w("reconstruction_plblTilingConstraint")->isVisible());
  EXPECT_FALSE(w("reconstruction_pFrameTilingMode")->isEnabled());
  EXPECT_FALSE(w("reconstruction_pFrameTileSize")->isEnabled());
  saveScreenshot(window.get(), "bing maps");
  // Taken after the system was picked, since picking it may change the tiling; what follows must
  // not.
  const MasterKernel::TilingSettings bing = recons->tiling();
  ModalDialogDriver driver;
  driver.expect("tiling options", [](QWidget* dialog) {
    for (const char* name :
         {"pleOriginX", "pleOriginY", "pleOriginZ", "prbAutoOrigin", "prbCustomOrigin"})
      EXPECT_FALSE(dialog->findChild<QWidget*>(name)->isEnabled()) << name;
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  page().showAdvancedTilingOptions();
  ASSERT_EQ(driver.pending(), 0);
  // If accepting wrote the displayed numbers back, the digits that the fields do not show would be
  // lost and the origin would differ.
  EXPECT_EQ(recons->tiling(), bing);
  EXPECT_EQ(recons->tiling().customOrigin, bing.customOrigin);
}

// Files that give no constraint say why, and nothing is added.
TEST_F(ReconstructionPage, ConstraintFilesThatGiveNothing) {
  show();
  planarGrid();
  tab("reconstruction_pTabReconstructionConstraints");
  const MasterKernel::OptionalBox box = recons->roi().boundingBox();
  ASSERT_TRUE(box.isComplete());
  // A wall and a square a kilometre east of the region.
  const double x = *box.XMax + 1000, y = (*box.YMin + *box.YMax) / 2;
  const double z0 = *box.ZMin, z1 = *box.ZMax;
  // One well-formed triangle, so the file loads and the page can object to nothing but its
  // position.
  const fs::path farWall = lvx::testing::writeFile(
      folders().home / "far.obj", QString("v %1 %2 %3\nv %4 %2 %3\nv %4 %2 %5\nf 1 2 3\n")
                                      .arg(x, 0, 'f', 3)
                                      .arg(y, 0, 'f', 3)
                                      .arg(z0, 0, 'f', 3)
                                      .arg(x + 5, 0, 'f', 3)
                                      .arg(z1, 0, 'f', 3)
                                      .toStdString());
  KVT::SRSTransformation toGeographic(recons->internalSRS(), "EPSG:4326+5773");
  std::vector<KVT::Vec3> ring;
  for (const auto& [dx, dy] : {std::pair{0, 0}, {5, 0}, {5, 5}, {0, 5}})
    ring.push_back(toGeographic.transformOrKeep({x + dx, y + dy, (z0 + z1) / 2}));
  const fs::path farSquare = folders().home / "far.kml";
  writeKml(farSquare, {ring});
  const fs::path noPolygon = folders().home / "empty.kml";
  // A well-formed document without any polygon, unlike the broken one below; both have to end in
  // the same message.
  writeKml(noPolygon, {});
  const char* outside =
      "Cannot add surface constraint because it does not intersect the reconstruction.";
  struct Case {
    const char* button;
    fs::path file;
    const char* said;
  };
  // Three kinds of failure: files that cannot be read, a file that holds no polygon, and shapes
  // that miss the region. The broken mesh has a vertex with two coordinates and a face that names
  // vertices it does not have.
  for (const Case& c : {
           Case{"reconstruction_ppbAddConstraintFromOBJ",
                lvx::testing::writeFile(folders().home / "broken.obj", "v 0 0\nf 1 2 7\n"),
                "Failed to load mesh."},
           Case{"reconstruction_ppbAddConstraintFromOBJ", farWall, outside},
           Case{"reconstruction_ppbAddConstraintFromKML",
                lvx::testing::writeFile(folders().home / "broken.kml", "<kml><Placemark>"),
                "Failed to load file."},
           Case{"reconstruction_ppbAddConstraintFromKML", noPolygon, "Failed to load file."},
           Case{"reconstruction_ppbAddConstraintFromKML", farSquare, outside},
       }) {
    SCOPED_TRACE(c.file.filename().string());
    ModalDialogDriver driver;
    driver.expectFileDialog(q(c.file));
    driver.expectMessageBox("Warning", c.said, "OK");
    {
      lvx::testing::Quiet quiet;
      QTest::mouseClick(w<QPushButton>(c.button), Qt::LeftButton);
    }
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_EQ(recons->constraints().size(), 0u);
    EXPECT_FALSE(QApplication::overrideCursor()) << "no wait cursor left";
  }
}

// Tiles of the reference model reset from the reset dialog's tools as a user picks them: a tile
// selection file, the tag menu, a KML region; the new tag stays with the project.
TEST_F(ReconstructionPage, ResetsTilesChosenByFileTagAndRegion) {
  show();
  pickSrs("EPSG:32632");
  planarGrid();
  // The test needs three tiles in different states, one for each way of choosing them.
  ASSERT_GE(recons->tileCount(), 3);
  // The tile folders are written with the project, before any production fills them.
  ASSERT_TRUE(window->saveProject());
  // Tiles 0 and 1 textured as a production leaves them, tile 2 with its geometry only.
  const auto give = [&](int i, bool textured) {
    // A tile's state follows from the files in its folder: geometry alone reads as "Processed
    // geometry", geometry with its textured counterpart as "Completed". The state is not looked up
    // again until refreshStatus() is called.
    MasterKernel::InternalTile& tile = recons->tile(i);
    fs::create_directories(tile.directory());
    lvx::testing::writeFile(tile.geometryPath(), "model");
    if (textured) lvx::testing::writeFile(tile.texturedGeometryPath(), "model");
    tile.refreshStatus();
  };
  give(0, true);
  give(1, true);
  give(2, false);
  recons->tile(1).setTag("Type 2");
  // Names are kept rather than references, because the tiles are looked up again after each reset
  // and in the reopened project.
  const std::string names[3] = {recons->tile(0).name(), recons->tile(1).name(),
                                recons->tile(2).name()};
  tab("reconstruction_pTabReference3dModel");
  const auto status = [&](const std::string& name) {
    // Finds the row by an exact match on the name in column 0 and returns the text of column 1 for
    // the first hit, so the order of the rows does not matter.
    for (const QStandardItem* item :
         page().tileModel()->findItems(QString::fromStdString(name), Qt::MatchExactly, 0))
      return page().tileModel()->item(item->row(), 1)->text();
    return QString("absent");
  };
  EXPECT_EQ(status(names[0]), "Completed");
  EXPECT_EQ(status(names[2]), "Processed geometry");
  saveScreenshot(window.get(), "tiles");

  ModalDialogDriver driver;
  // The reset dialog: the tiles chosen with `choose`, then the mode and the tag policy entry.
  const auto reset = [&](std::function<void(Dlg_resetTiles*)> choose, int mode, int tagEntry) {
    // Mode 0 removes texture and geometry, mode 1 the texture alone, as the checks below show. The
    // callback copies the arguments because it runs after this lambda has returned.
    driver.expect("reset", [=](QWidget* dialog) {
      auto* tiles = qobject_cast<Dlg_resetTiles*>(dialog);
      ASSERT_TRUE(tiles);
      tiles->findChild<QComboBox*>("pcbResetMode")->setCurrentIndex(mode);
      tiles->findChild<QComboBox*>("pcbTagChangeChoice")->setCurrentIndex(tagEntry);
      saveScreenshot(tiles, "reset");
      // Out of the driver's slot, so that it answers the dialogs the tools open.
      QTimer::singleShot(0, tiles, [=] {
        // The tiles have to be chosen before reset() is called, as it works on the selection in
        // the dialog.
        choose(tiles);
        tiles->reset();
      });
    });
  };
  const auto click = [&] {
    // The click returns after the reset dialog and the ones opened from it have closed, so the
    // caller can check the tiles straight away.
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbReset"), Qt::LeftButton);
    ASSERT_EQ(driver.pending(), 0);
  };

  // Texture and geometry of the tile a selection file names.
  const fs::path list = lvx::testing::writeFile(folders().home / "tiles.txt", names[0] + "\n");
  reset([](Dlg_resetTiles* dialog) { dialog->tilesSelection()->loadSelection(); }, 0, 0);
  // Queued after the reset dialog but answered while that one is still open, since the selection
  // tool asks for its file from inside it.
  driver.expectFileDialog(q(list));
  click();
  EXPECT_EQ(status(names[0]), "Unprocessed");
  EXPECT_FALSE(recons->findTile(names[0])->hasGeometry());
  EXPECT_EQ(status(names[1]), "Completed");

  // The texture only of the tiles tagged "Type 2", which become "Type 3".
  reset(
      [](Dlg_resetTiles* dialog) {
        W_internalTilesSelection* selection = dialog->tilesSelection();
        // Starts from an empty selection, so that the tag's action alone decides which tiles are
        // reset.
        selection->unselectAllTiles();
        selection->showMenuSelectByTag();
        // The tag menu is shown first and its actions are read afterwards, then the entry is
        // triggered by its text instead of its position.
        for (QAction* action : selection->tagMenu()->actions())
          if (action->text() == "Type 2") action->trigger();
      },
      1, 6);
  click();
  const MasterKernel::InternalTile* second = recons->findTile(names[1]);
  EXPECT_EQ(status(names[1]), "Processed geometry");
  EXPECT_TRUE(second->hasGeometry());
  EXPECT_FALSE(second->hasTexturedGeometry());
  EXPECT_EQ(second->tag(), "Type 3");

  // The tile under a small square of a KML file.
  const MasterKernel::OptionalBox third = recons->findTile(names[2])->box();
  KVT::SRSTransformation toWgs84("EPSG:32632", "EPSG:4326");
  // The centre of the tile's box, in the system chosen at the start of the test. The square
  // reaches 1 m to each side of it, which keeps it clear of the neighbouring tiles.
  const double cx = (*third.XMin + *third.XMax) / 2, cy = (*third.YMin + *third.YMax) / 2;
  std::vector<KVT::Vec3> ring;
  for (const auto& [dx, dy] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
    ring.push_back(toWgs84.transformOrKeep({cx + dx, cy + dy, 0}));
  const fs::path region = folders().home / "tile.kml";
  writeKml(region, {ring});
  reset(
      [](Dlg_resetTiles* dialog) {
        dialog->findChild<QPushButton*>("ppbSelectTilesFromKML")->click();
        // Checked before the reset runs: a selection that took in a neighbour would reset more
        // than the third tile.
        EXPECT_EQ(dialog->tilesSelection()->selectedTiles().size(), 1u);
      },
      0, 0);
  driver.expectFileDialog(q(region));
  click();
  EXPECT_EQ(status(names[2]), "Unprocessed");
  // The second tile was not chosen this time and keeps the state the texture reset gave it.
  EXPECT_EQ(status(names[1]), "Processed geometry");

  // Saved and opened again: the tag and the states are those left.
  ASSERT_TRUE(window->saveProject());
  const QString path = q(window->currentProject()->filePath());
  {
    lvx::testing::Quiet quiet;
    window->openProject(path);
  }
  ASSERT_TRUE(window->currentProject());
  Reconstruction* again = window->currentProject()->blocks()[0]->reconstructions().back();
  ASSERT_TRUE(again->findTile(names[1]));
  EXPECT_EQ(again->findTile(names[1])->tag(), "Type 3");
  // States and the tag are read from the reopened project, not from the page, so this checks what
  // was really written.
  EXPECT_EQ(again->findTile(names[1])->status(), MasterKernel::TileStatus::GeometryProcessed);
  EXPECT_EQ(again->findTile(names[0])->status(), MasterKernel::TileStatus::Unprocessed);
}

// A bound being typed when the user opens another reconstruction goes to the one being left,
// never to the one shown next.
TEST_F(ReconstructionPage, AnEditInProgressGoesToTheReconstructionLeft) {
  // A second reconstruction in the same block, to be shown while the first still has an edit in
  // progress.
  Reconstruction* other = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  show();
  tab("reconstruction_pTabSpatialFramework");
  const double xMin = std::floor(*recons->roi().boundingBox().XMin) + 0.5;
  auto* field = w<QLineEdit>("reconstruction_pleROIXmin");
  // A field has the keyboard focus only in the active window, and without focus there would be no
  // edit to leave.
  QApplication::setActiveWindow(window.get());
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  field->selectAll();
  // No Return follows, so the new bound is just text in the field when the page changes over.
  QTest::keyClicks(field, QString::number(xMin, 'f', 1));
  {
    lvx::testing::Quiet quiet;
    window->showProjectItem(other);
    // Leaving the field now, with the other reconstruction on show, is the moment at which a late
    // commit could write the bound to the wrong one.
    field->clearFocus();
  }
  EXPECT_EQ(page().reconstruction(), other);
  EXPECT_DOUBLE_EQ(*recons->roi().boundingBox().XMin, xMin);
  EXPECT_NE(*other->roi().boundingBox().XMin, xMin);
}
}  // namespace
}  // namespace lvx::master
