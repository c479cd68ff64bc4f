/*
 * Drives the block page through a real main window and checks what its labels, tabs and panels
 * show. Each test starts from a fixture with a project and an empty block, fills the block with
 * made-up photos, shows it through the window and then reads widgets by their object names. The
 * page and its 3D view are made on demand, so tests first show a block, and open the 3D tab before
 * they use that view. Job progress is simulated by writing the feedback files an engine would
 * write, and modal dialogs are answered by a driver set up before they open.
 */
#include "master/pages/block/block_ui.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "core/property_tree.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/photo_testing.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "master/pages/block/photo_details.h"
#include "master/pages/block/photos_definition.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/block3d_view.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"
#include "viewer/camera_draw.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using MasterKernel::Block;
using MasterKernel::JobStatus;

// Five photos of one camera; the first `posed` with position and rotation, all in the main
// component.
void fillBlock(Block& block, int count, int posed, bool focal = true) {
  // Ids run from 1 to the count, so the photo at index 2 has id 3. A count of zero returns before
  // a photogroup is added, leaving the block truly empty rather than with an empty group.
  std::vector<std::int32_t> ids;
  for (int i = 1; i <= count; ++i) ids.push_back(i);
  if (count == 0) return;
  auto* group = lvx::testing::addPhotogroup(block, 1, MasterKernel::ImageSize{400, 300},
                                            focal ? std::optional<double>(500) : std::nullopt, ids);
  for (int i = 0; i < count; ++i) {
    auto& photo = *group->photos()[i];
    // Photos without a pose get the component too, so tests with partial poses differ in positions
    // and rotations alone.
    photo.component = 1;
    if (i < posed) {
      // The centres lie on a line one unit apart at height 100: (0, 0, 100), (1, 0, 100) and so
      // on. The rotation is set together with the centre, so a photo has both or neither.
      photo.poseCenter = KVT::Vec3{double(i), 0, 100};
      photo.poseRotation = KVT::Matrix_3::identity();
    }
  }
}

// Gives each test a window on a project that holds one block named "Input".
class BlockPage : public testing::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    newProject("survey", "survey");
    // The project takes ownership and hands back a plain pointer, so the block must be reached
    // through it only while the project keeps the block.
    input = project->addBlock(std::make_unique<Block>(project, ""));
    input->setName("Input");
    showWindow({1200, 850});
  }
  QString text(const char* label) { return w<QLabel>(label)->text(); }

  Block* input = nullptr;
};

// Walks one block through the states of the dashboard, then checks the report and summary in the
// last state and the effect of downsampling on both.
TEST_F(BlockPage, TheDashboardTellsWhatTheBlockNeedsNext) {
  const struct {
    int photos, posed;
    bool focal;
    const char* instruction;
    const char* information;
  } cases[] = {
      {0, 0, true, "Empty block", "Please go to the 'Photos' tab to add photos to the block."},
      {2, 2, true, "Insufficient number of photos", "Please enter at least 3 photos."},
      {5, 5, false, "Incomplete photogroups", "fill out missing focal lengths"},
      {5, 1, true, "Incomplete photos", "You can estimate missing photo information"},
      {5, 3, true, "Partially complete photos", "The block has no tie point."},
      {5, 5, true, "Complete photos", "The block has no tie point."},
  };
  // The block is reused, so its photogroups are cleared before each case; otherwise the photos of
  // earlier cases would add up. With five photos, one pose counts as incomplete, three as
  // partially complete and five as complete.
  for (const auto& c : cases) {
    input->clearPhotogroups();
    input->setLoaded(true);
    fillBlock(*input, c.photos, c.posed, c.focal);
    window->showProjectItem(input);
    EXPECT_EQ(w<QStackedWidget>("pStackedWidgetBlock")->currentWidget(), w("pPageOrientation"));
    EXPECT_EQ(text("block_plblMainInstruction"), c.instruction);
    EXPECT_TRUE(text("block_plblInfo").contains(c.information)) << c.instruction;
  }
  // From here on the block is still in the last case: five photos, all posed, with a focal length.
  EXPECT_TRUE(text("block_plblReport").contains("Positioning level: <b>relative</b>"));
  EXPECT_TRUE(text("block_plblReport").contains("reconstruction is not possible without tie"));
  EXPECT_FALSE(text("block_plblReport").contains("View aerotriangulation report"));
  // The size follows from the test photos: 5 times 400 by 300 pixels is 600,000, shown as 0.6
  // megapixels.
  EXPECT_TRUE(text("block_plblPropertiesCol1")
                  .startsWith("5 photo(s) in 1 photogroup(s), 0.6 megapixels\n5 photo(s) in the "
                              "main component\n5 known position(s) and 5 known rotation(s)\n"))
      << text("block_plblPropertiesCol1").toStdString();
  EXPECT_TRUE(w<QWidget>("block_pFrameSubmitAT")->isEnabled());
  lvx::testing::saveScreenshot(window.get(), "complete");

  // Downsampling at 50 %: in the summary, first among the warnings, and removable.
  input->setPhotoDownsamplingRate(0.5);
  window->showProjectItem(input);
  EXPECT_TRUE(text("block_plblPropertiesCol1").contains("\nDownsampling 50%\n"));
  EXPECT_TRUE(
      text("block_plblReport").contains("<p><b>Warning: photo downsampling is currently applied"));
  lvx::testing::saveScreenshot(window.get(), "downsampled");
  // Runs the report link's command directly, without a mouse click on the label. The summary must
  // drop its downsampling line at once, with no new call to showProjectItem.
  window->blockPage()->linkCommand("CMD_REMOVE_DOWNSAMPLING");
  EXPECT_FALSE(input->photoDownsamplingRate());
  EXPECT_FALSE(text("block_plblPropertiesCol1").contains("Downsampling"));
}

// Takes one job from pending through running to failed, with the test playing the engine, and
// checks that the page follows each step.
TEST_F(BlockPage, TheAerotriangulationPanelFollowsTheJob) {
  fillBlock(*input, 5, 5);
  const fs::path queue = root / "queue";
  fs::create_directories(queue);
  ASSERT_TRUE(project->save().ok()) << "the submission asks for a saved project";
  Block* output = project->addBlock(std::make_unique<Block>(project, ""));
  // The output block is a clone of the input made for a result, and it is this block, not the
  // input, that carries the job and shows the aerotriangulation page.
  ASSERT_TRUE(output->clone(Block::CloneMode::ATResult, input));
  output->setName("Input - AT");
  ASSERT_EQ(output->at()->submitNew(queue), 0);
  // The project is pointed at the queue before the refresh, so the path is in place when the
  // output block is registered.
  project->setJobQueuePath(queue);
  window->refreshProject();  // the tree registers the new block with the status monitor

  window->showProjectItem(output);
  EXPECT_EQ(w<QStackedWidget>("pStackedWidgetBlock")->currentWidget(), w("pPageAT"));
  EXPECT_EQ(text("block_plblATRunningMainInstruction"), "Aerotriangulation pending...");
  // The queue is a fresh folder that no engine has touched, which is why the pending text opens
  // with this warning.
  EXPECT_TRUE(
      text("block_plblATRunning").contains("<p><b>Warning: There is no engine currently listening"))
      << text("block_plblATRunning").toStdString();
  EXPECT_FALSE(w<QTabWidget>("block_pTabWidget")->isTabEnabled(1)) << "photos are read-only";
  EXPECT_TRUE(w("block_pFrameCancelAT")->isVisible());
  lvx::testing::saveScreenshot(window.get(), "pending");

  // An engine claims the job and reports 42 %, with one photo of five not oriented.
  auto claimed = KVT::takeNextJob(queue, {"AT"});
  // Without a claimed job there is no feedback path to write to, so the test stops here rather
  // than reading an empty optional.
  ASSERT_TRUE(claimed);
  KVT::Feedback running;
  KVT::setFeedbackRunning(running, 42, "Matching <photos>");
  // Four photos reported out of the block's five gives the "1 photo(s) lost" checked below.
  running.put("Feedback.NumberOfPhotos", 4);
  ASSERT_TRUE(
      KVT::savePropertyTreeLocked(running, *claimed->first.feedbackFilePath(), KVT::kFileTimeout));
  auto* progress = w<QProgressBar>("block_pATProgressBar");
  // The new status reaches the page through the monitor and not through a call made here, so the
  // test keeps the event loop running for up to 15 seconds until the bar shows 42.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return progress->isVisible() && progress->value() == 42; }, 15000));
  EXPECT_EQ(text("block_plblATRunningMainInstruction"), "Aerotriangulation processing...");
  // The message was sent with angle brackets and must arrive escaped, or the label would take
  // "<photos>" for a tag and hide it.
  EXPECT_EQ(text("block_plblATRunning"), "Matching &lt;photos&gt;");
  EXPECT_EQ(text("block_plblATRunningReport"), "Warning: 1 photo(s) lost.");
  lvx::testing::saveScreenshot(window.get(), "running");

  KVT::Feedback failed;
  // The failure carries an empty message, so the text expected below is the page's own sentence.
  KVT::makeFailureFeedback(failed, "");
  ASSERT_TRUE(
      KVT::savePropertyTreeLocked(failed, *claimed->first.feedbackFilePath(), KVT::kFileTimeout));
  ASSERT_TRUE(KVT::moveJobToFailed(queue, claimed->first));
  // Waiting on the headline alone is enough only if the page updates its frames in the same pass,
  // which the unwaited checks after it require.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return text("block_plblATRunningMainInstruction") == "Aerotriangulation failed"; },
      15000));
  EXPECT_EQ(text("block_plblATRunning"), "The aerotriangulation processing failed.");
  EXPECT_TRUE(w("block_pFrameSubmitAgainAT")->isVisible());
  EXPECT_TRUE(w("block_pFrameSubmitAgainAT")->isEnabled());
  EXPECT_TRUE(w("block_pFrameResetAT")->isVisible());
  EXPECT_FALSE(w("block_pFrameCancelAT")->isVisible());
  EXPECT_FALSE(progress->isVisible());
  lvx::testing::saveScreenshot(window.get(), "failed");
}

// The page is made when a block is first shown, with the window's preview choice of the time.
TEST_F(BlockPage, IsMadeWhenABlockIsFirstShown) {
  fillBlock(*input, 3, 3);
  // Showing the project first proves that neither a non-block item nor a change of the preview
  // choice makes the page.
  window->showProjectItem(project);
  window->setPreviewEnabled(true);
  EXPECT_EQ(window->blockPage(), nullptr);

  window->showProjectItem(input);
  BlockUi* page = window->blockPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->block(), input);
  EXPECT_TRUE(page->photosEditor()->details()->isPreviewChecked());
  EXPECT_TRUE(text("block_plblHeaderTitle").endsWith("Input"));

  // Leaving the block keeps the page object but takes its block away, so the page holds no pointer
  // to an item that is off screen.
  window->showProjectItem(project);
  EXPECT_EQ(window->blockPage(), page);
  EXPECT_EQ(page->block(), nullptr);
}

// A listener tries to switch the page to another block while the page is still being filled; the
// first block must win.
TEST_F(BlockPage, SettingTheBlockFromWithinItsOwnFillingIsRefused) {
  fillBlock(*input, 3, 3);
  Block* other = project->addBlock(std::make_unique<Block>(project, ""));
  other->setName("Other");
  window->showProjectItem(input);  // the reconstruction list is on screen from now on
  BlockUi& page = *window->blockPage();
  bool tried = false;
  // The signal is sent during filling, which puts the setBlock call inside the outer one. The flag
  // limits this to one attempt and later proves that the nested call took place.
  QObject::connect(&page, &BlockUi::currentItemRequested, [&](MasterKernel::MasterItem*) {
    if (tried) return;
    tried = true;
    page.setBlock(other);
  });
  window->showProjectItem(input);
  EXPECT_TRUE(tried);
  EXPECT_EQ(page.block(), input);
  EXPECT_TRUE(text("block_plblHeaderTitle").endsWith("Input"));
}

// The 3D view's panel is made with the view, after the user may have changed the photo set
// editor's panel; it starts with the editor's choices and they stay in step after.
TEST_F(BlockPage, The3dViewsPanelIsMadeInStepWithThePhotoSetEditors) {
  fillBlock(*input, 5, 5);
  window->showProjectItem(input);
  BlockUi& page = *window->blockPage();
  EXPECT_EQ(page.view3dDetails(), nullptr);
  W_photoDetails& editor = *page.photosEditor()->details();
  const SRSDefinition utm("WGS 84 / UTM zone 31N", "EPSG:32631");
  // The editor's SRS is changed while the panel does not exist yet, so a match after the tab opens
  // can come only from the values handed over at creation.
  editor.setCurrentSRS_direct(utm);
  ASSERT_TRUE(editor.isPreviewChecked()) << "on by default";

  w<QTabWidget>("block_pTabWidget")->setCurrentWidget(w("block_tab3dView"));
  W_photoDetails* panel = page.view3dDetails();
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->isPreviewChecked());
  EXPECT_EQ(panel->currentSRS(), utm);
  EXPECT_EQ(panel->isReadOnly(), !input->isEditable());

  // One call on the window must reach both panels. The SRS is then changed once from each side, to
  // show that the link works in both directions.
  window->setPreviewEnabled(false);
  EXPECT_FALSE(panel->isPreviewChecked());
  EXPECT_FALSE(editor.isPreviewChecked());
  const SRSDefinition ecef("ECEF", "EPSG:4978");
  panel->acceptSRSChanged(ecef);  // what a choice in the panel's chooser sends
  EXPECT_EQ(editor.currentSRS(), ecef);
  editor.acceptSRSChanged(utm);
  EXPECT_EQ(panel->currentSRS(), utm);
}

// Both panels wear the panel's style sheet, whenever each was made: its sections' bold titles.
TEST_F(BlockPage, BothDetailsPanelsHaveTheSheetsLook) {
  fillBlock(*input, 5, 5);
  window->showProjectItem(input);
  auto* tabs = w<QTabWidget>("block_pTabWidget");
  tabs->setCurrentWidget(w("block_tabPhotos"));
  // Pairs the title of each group box with the font it really has, so the comparison covers the
  // outcome of the style sheet and not its text.
  const auto sections = [](QWidget* panel) {
    std::vector<std::pair<QString, QFont>> found;
    for (auto* box : panel->findChildren<QGroupBox*>())
      found.emplace_back(box->title(), box->font());
    return found;
  };
  const auto photos = sections(window->blockPage()->photosEditor()->details());
  tabs->setCurrentWidget(w("block_tab3dView"));
  const auto view = sections(window->blockPage()->view3dDetails());
  // An empty list would let the loop pass without checking anything, and lists of different
  // lengths could not be compared index by index.
  ASSERT_FALSE(photos.empty());
  ASSERT_EQ(photos.size(), view.size());
  for (std::size_t i = 0; i < photos.size(); ++i) {
    EXPECT_TRUE(photos[i].second.bold()) << photos[i].first.toStdString();
    EXPECT_EQ(photos[i].second, view[i].second) << photos[i].first.toStdString();
  }
}

// Also checks that a change made in one tab only marks the other as outdated, the rebuild waiting
// until that tab is shown. The photo count goes from five to four in the Photos tab and to three
// in the 3D view.
TEST_F(BlockPage, The3dViewIsBuiltOnlyWhenShownAndTakesThePagesDetailsPanel) {
  fillBlock(*input, 5, 5);
  window->showProjectItem(input);
  BlockUi& page = *window->blockPage();
  EXPECT_EQ(page.view3d(), nullptr) << "no 3D view before its tab is opened";
  auto* tabs = w<QTabWidget>("block_pTabWidget");
  tabs->setCurrentWidget(w("block_tab3dView"));
  ASSERT_TRUE(page.view3d());
  // The view knows its panel as a plain QWidget, so the page's panel is converted before the two
  // pointers are compared.
  EXPECT_EQ(page.view3d()->photoDetailsPanel(), static_cast<QWidget*>(page.view3dDetails()));
  EXPECT_FALSE(page.view3d()->isRenderingSuspended());
  lvx::testing::saveScreenshot(window.get(), "3d view");

  // Photos removed in the Photos tab: the scene is rebuilt when the 3D tab is shown again.
  tabs->setCurrentWidget(w("block_tabPhotos"));
  EXPECT_TRUE(page.view3d()->isRenderingSuspended());
  W_photosDefinition& editor = *page.photosEditor();
  editor.removePhotos({input->photogroups().list()[0]->photos()[0].get()});
  // The view is hidden at this point, so its cameras stay outdated; the page's summary, in
  // contrast, is already expected to count four photos.
  EXPECT_TRUE(page.view3d()->camerasOutdated);
  EXPECT_TRUE(input->isModified());
  EXPECT_TRUE(text("block_plblPropertiesCol1").startsWith("4 photo(s)"));
  tabs->setCurrentWidget(w("block_tab3dView"));
  EXPECT_FALSE(page.view3d()->camerasOutdated);

  // Photos removed in the 3D view: the photo set editor is rebuilt when its tab is shown.
  page.view3d()->setSelectedPhoto(input->photogroups().list()[0]->photos()[0].get());
  // The deletion acts on the selected photo, so a selection has to be made first.
  page.view3d()->deleteSelectedPhoto();
  ASSERT_EQ(input->photogroups().numPhotos(), 3u);
  EXPECT_TRUE(editor.isOutdated());
  tabs->setCurrentWidget(w("block_tabPhotos"));
  EXPECT_FALSE(editor.isOutdated());
  EXPECT_EQ(editor.photogroupModel()->item(0, 2)->text(), "3 photo(s)");
}

TEST_F(BlockPage, AnUnloadedBlockShowsOnlyItsTitle) {
  fillBlock(*input, 3, 3);
  // Unloading comes after the photos are added, so the empty photo model at the end shows that the
  // page lists none for an unloaded block.
  input->setLoaded(false);
  window->showProjectItem(input);
  EXPECT_TRUE(text("block_plblHeaderTitle").endsWith(" - Input"));
  EXPECT_EQ(text("block_plblDescription"), "The block was unloaded.");
  EXPECT_FALSE(w("block_pTabWidget")->isVisible());
  EXPECT_FALSE(w("block_ppbEditDescription")->isVisible());
  EXPECT_EQ(window->blockPage()->photosEditor()->photogroupModel()->rowCount(), 0);
}

// The block's name proposes the KML file's name: a "/" in it must not lead into another folder.
TEST_F(BlockPage, TheControlPointsFileIsProposedInTheProjectFolderWhateverTheBlockName) {
  input->setName("north/../east");
  window->showProjectItem(input);
  QString proposed;
  lvx::testing::ModalDialogDriver driver;
  // The answer is registered before the export is started, because the modal dialog blocks that
  // call until it is closed. Rejecting it ends the export without choosing a file.
  driver.expect("Save KML file", [&proposed](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->windowTitle(), "Save KML file");
    proposed = files->selectedFiles().value(0);
    files->reject();
  });
  window->blockPage()->showExportControlPoints();
  ASSERT_TRUE(driver.waitUntilAnswered());
  // The folder and the file name are checked apart: the folder must be exactly the project's, and
  // the name must keep its ending whatever stands in for the slashes.
  const QFileInfo file(proposed);
  EXPECT_EQ(file.absolutePath(), QString::fromStdString(project->directory().string()));
  EXPECT_FALSE(file.fileName().contains('/'));
  EXPECT_TRUE(file.fileName().endsWith(" ControlPoints.kml")) << proposed.toStdString();
}

TEST_F(BlockPage, AClickOnACameraIn3dNamesItsPhotoInTheDetailsPanel) {
  // Adding x to the height moves the centres to (0, 0, 100), (1, 0, 101), (2, 0, 102) and so on.
  // This has to happen before the block is shown, as the scene is built from these positions.
  fillBlock(*input, 5, 5);
  // Off one line, so that the axes along the block's box do not run through the cameras.
  for (const auto& photo : input->photogroups().list()[0]->photos())
    (*photo->poseCenter)[2] += (*photo->poseCenter)[0];
  window->showProjectItem(input);
  BlockUi& page = *window->blockPage();
  w<QTabWidget>("block_pTabWidget")->setCurrentWidget(w("block_tab3dView"));
  ASSERT_TRUE(page.view3d());
  viewer::LVXViewerWidget& viewer = *page.view3d()->viewerWidget();
  QWidget* gl = viewer.glWidget();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Frames are drawn before the camera's matrices are read, since the click point is computed from
  // the view as it stands on screen.
  for (int k = 0; k < 3; ++k) viewer.renderFrame();

  MasterKernel::Photo* third = input->photogroups().list()[0]->photos()[2].get();
  const osg::Camera& camera = *viewer.scene()->view()->getCamera();
  const KVT::Vec3& c = *third->poseCenter;
  // OSG multiplies row vectors, so the steps read from left to right: world to view, view to
  // projection, projection to window pixels. Reversing the order would give a meaningless point.
  const osg::Vec3d shown = osg::Vec3d(c[0], c[1], c[2]) * camera.getViewMatrix() *
                           camera.getProjectionMatrix() *
                           camera.getViewport()->computeWindowMatrix();
  // OSG counts window rows from the bottom and Qt from the top, so y is flipped: in a widget 600
  // high, 450 becomes 150.
  const QPoint at(int(std::lround(shown.x())), gl->height() - int(std::lround(shown.y())));
  ASSERT_TRUE(gl->rect().contains(at));
  // A frame follows each click, so the viewer has run once more before the selection is read.
  const auto click = [&] {
    QTest::mouseClick(gl, Qt::LeftButton, Qt::NoModifier, at);
    viewer.renderFrame();
  };
  auto* name = page.view3dDetails()->findChild<QLineEdit*>("pleNamePhoto");
  ASSERT_TRUE(name);
  click();
  EXPECT_EQ(page.view3d()->selectedPhoto(), third);
  EXPECT_EQ(page.view3dDetails()->photo(), third);
  EXPECT_EQ(name->text(), "IMG_3.jpg");
  lvx::testing::saveScreenshot(window.get(), "photo picked in 3d");
  // The same point is clicked again, now with the photo selected, so the selection is toggled off
  // and the panel loses its photo.
  click();
  EXPECT_EQ(page.view3dDetails()->photo(), nullptr) << "a second click deselects";
}

// A block the 3D view first took without anything to draw (it showed while another block's 3D
// tab was open), whose photos then get positions: its cameras are drawn when the tab shows again.
TEST_F(BlockPage, CamerasThatGetPositionsAfterThe3dViewTookTheirBlockAreDrawn) {
  fillBlock(*input, 3, 3);
  Block* later = project->addBlock(std::make_unique<Block>(project, ""));
  later->setName("Later");
  window->refreshProject();
  window->showProjectItem(input);
  BlockUi& page = *window->blockPage();
  auto* tabs = w<QTabWidget>("block_pTabWidget");
  tabs->setCurrentWidget(w("block_tab3dView"));
  ASSERT_TRUE(page.view3d());
  // The 3D tab is still open, so the view takes this empty block right away and has no camera to
  // draw for it.
  window->showProjectItem(later);
  EXPECT_EQ(page.view3d()->block(), later);

  // Photos with GPS positions, added from their folder in the Photos tab.
  const fs::path photos = root / "photos";
  // The positions are degrees, minutes and seconds written as fractions. For the second photo they
  // give 45° 30' 2" N and 6° 15' 4" E at 100 m, so the three photos get three different centres.
  for (int i = 1; i <= 3; ++i)
    lvx::testing::writeJpeg(
        photos / ("IMG_" + std::to_string(i) + ".jpg"), 64, 48,
        {{"Exif.Image.Make", "Maker"},
         {"Exif.Image.Model", "Cam"},
         {"Exif.Photo.FocalLength", "35/1"},
         {"Exif.GPSInfo.GPSLatitudeRef", "N"},
         {"Exif.GPSInfo.GPSLatitude", "45/1 30/1 " + std::to_string(i) + "/1"},
         {"Exif.GPSInfo.GPSLongitudeRef", "E"},
         {"Exif.GPSInfo.GPSLongitude", "6/1 15/1 " + std::to_string(2 * i) + "/1"},
         {"Exif.GPSInfo.GPSAltitudeRef", "0"},
         {"Exif.GPSInfo.GPSAltitude", "100/1"}});
  tabs->setCurrentWidget(w("block_tabPhotos"));
  {
    // The driver must know the folder before the button is clicked, as the click opens a modal
    // dialog. The inner scope ends the driver once the dialog has been answered.
    lvx::testing::ModalDialogDriver driver;
    driver.expectFileDialog(QString::fromStdString(photos.string()));
    QTest::mouseClick(w<QPushButton>("ppbAddPhotoDir"), Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // If the positions had not been read from the files, the camera count below would fail for the
  // wrong reason, so the test stops here.
  ASSERT_EQ(later->photogroups().numPhotosWithCenter(), 3u);

  tabs->setCurrentWidget(w("block_tab3dView"));
  ASSERT_EQ(tabs->currentWidget(), w("block_tab3dView"));
  const viewer::CameraDraw& drawing = page.view3d()->cameraDraw();
  // Both switches are needed for the sum that follows. The cameras are counted across the two, so
  // the test does not depend on which of them holds a given photo.
  ASSERT_TRUE(drawing.mainSwitch() && drawing.otherSwitch());
  EXPECT_EQ(drawing.mainSwitch()->getNumChildren() + drawing.otherSwitch()->getNumChildren(), 3u);
  viewer::LVXViewerWidget& viewer = *page.view3d()->viewerWidget();
  for (int k = 0; k < 3; ++k) viewer.renderFrame();
  lvx::testing::saveScreenshot(window.get(), "cameras drawn");
}

}  // namespace
}  // namespace lvx::master
