/*
 * Drives the control points editor through mouse clicks, typed text and answered modal dialogs,
 * then checks the tables, the editor's data copy and the block or project behind it. The fixture
 * prepares a photographed scene and picks one tie point with known pixel positions, which serve as
 * the expected values in the picker. Helpers act on the editor's widgets, so focus and window
 * activation matter and must be restored after a modal dialog. A dialog's answer is registered
 * before the click that opens it, because that click does not return until the dialog is closed.
 */
#include "master/pages/block/control_points_editor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGraphicsEllipseItem>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <filesystem>
#include <map>

#include "data/image_cache.h"
#include "geodesy/ellipsoid.h"
#include "geodesy/srs.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "master/pages/block/image_picker.h"
#include "master/tools/srs_chooser.h"
#include "testing/ground_truth.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;

// Radians in one degree. The ellipsoid returns angles in radians, while the editor's cells take
// and show degrees.
constexpr double kDegree = 3.14159265358979323846 / 180;

// Finds a button through its default action's object name, so the test does not depend on button
// order or caption. A missing button is recorded as a failure and gives null.
QToolButton* buttonOf(Dlg_controlPoints& editor, const char* action) {
  for (auto* button : editor.findChildren<QToolButton*>())
    if (button->defaultAction() && button->defaultAction()->objectName() == action) return button;
  ADD_FAILURE() << "no button for " << action;
  return nullptr;
}

// Clicks the button of the action, which must be enabled, as the user does.
void clickAction(Dlg_controlPoints& editor, const char* action) {
  // A fatal assertion returns from this helper only, and the calling test goes on with its next
  // statement.
  QToolButton* button = buttonOf(editor, action);
  ASSERT_TRUE(button);
  ASSERT_TRUE(button->isEnabled()) << action;
  QTest::mouseClick(button, Qt::LeftButton);
}

// Action states depend on which view has the focus, and a view gets it only in an active window.
// Tests call this again after a modal dialog has taken the activation away.
void activate(QWidget& window) {
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Double-clicks a cell of the control points table and types the text, then Return.
void typeInCell(Dlg_controlPoints& editor, int row, int column, const QString& text) {
  QTableView* view = editor.controlPointsView();
  const QRect cell = view->visualRect(view->model()->index(row, column));
  // The first click makes the cell current, and the double click then opens its line edit.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  auto* line = view->findChild<QLineEdit*>();
  ASSERT_TRUE(line) << "no editor on cell " << row << ", " << column;
  // The line edit opens with the cell's present text, so selecting it all makes the typed text
  // replace it instead of being added to it.
  line->selectAll();
  QTest::keyClicks(line, text);
  QTest::keyClick(line, Qt::Key_Return);
  // The delegate commits and closes its cell editor in a queued call, which queues the edit on
  // the editor: once the cell editor is gone, the edit is waiting.
  ASSERT_TRUE(QTest::qWaitFor([view] { return !view->findChild<QLineEdit*>(); }));
  // Delivers just the queued calls waiting for the editor, so the edit has been applied when this
  // returns and the caller can check the data at once.
  QCoreApplication::sendPostedEvents(&editor, QEvent::MetaCall);
}

// Selects a system by the definition stored as item data, not by its visible label. The system
// must already be in the list. Changing the index in code emits the same index signal as a user's
// choice.
void chooseSRS(Dlg_controlPoints& editor, const QString& definition) {
  auto* combo = editor.srsChooser()->findChild<QComboBox*>("pcbSRSList");
  ASSERT_TRUE(combo);
  const int row = combo->findData(definition);
  ASSERT_GE(row, 0) << definition.toStdString();
  combo->setCurrentIndex(row);
}

// Reads the display text, which is the number after conversion and formatting, not the stored ECEF
// value.
QString cellText(Dlg_controlPoints& editor, int row, int column) {
  return editor.controlPointsView()->model()->index(row, column).data().toString();
}

QString header(Dlg_controlPoints& editor, int column) {
  return editor.controlPointsView()->model()->headerData(column, Qt::Horizontal).toString();
}

// Gives the view the focus before clicking, since the point actions are enabled by focus as well
// as by the current row.
void selectPoint(Dlg_controlPoints& editor, int row) {
  QTableView* view = editor.controlPointsView();
  view->setFocus();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    view->visualRect(view->model()->index(row, 0)).center());
}

// Moves the focus to the measurements, which enables their delete and edit actions for the clicked
// row.
void selectMeasurement(Dlg_controlPoints& editor, int row) {
  QTableView* view = editor.measurementsView();
  view->setFocus();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    view->visualRect(view->model()->index(row, 0)).center());
}

// The herz-jesus block placed on the globe, its project saved, the photo cache working for it,
// and a tie point that a few of the surveyed cameras see well inside their photos.
class ControlPointsEditorTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    herz = lvx::testing::HerzJesusProject::make(true);
    // A skip here keeps the test body from running, but TearDown still runs, so it has to work
    // with saves left null.
    if (!herz) GTEST_SKIP() << "the herz-jesus photo set is absent";
    saves = std::make_unique<lvx::testing::ProjectSaveRequests>(herz->prepared->project);
    ASSERT_TRUE(herz->prepared->project.save().ok());
    KVT::ImageCache& cache = KVT::ImageCache::instance();
    cache.setDirectory(folders().cache / "previews");
    cache.start();
    // All surveyed cameras get the focal length and principal point of the block's first camera,
    // so the expected pixels come from the calibration the block itself uses. The loop variable is
    // a copy, and the survey keeps its own values.
    const KVT::Camera& camera = *herz->prepared->world.cameras.begin();
    for (lvx::testing::SurveyedCamera s : herz->survey.surveys) {
      s.K = {{{camera.focalLength, 0, camera.principalPoint[0]},
              {0, camera.focalLength, camera.principalPoint[1]},
              {0, 0, 1}}};
      cameras.push_back(s);
    }
    // Runs last because it projects through the cameras filled above. If it finds no point, its
    // fatal failure stops the test body from starting.
    choosePoint();
  }
  void TearDown() override {
    KVT::ImageCache::instance().stop();
    // Built on the project that herz owns, so it is released first; herz lives until the fixture
    // is destroyed.
    saves.reset();
    GuiTest::TearDown();
  }

  // The tie point seen by the fewest cameras (at least two), each 50 pixels inside the photo.
  void choosePoint() {
    const auto& survey = herz->survey.calib.tiePoints;
    // The size serves as "none found", as no valid index equals it; the assertion after the loop
    // tests for it.
    std::size_t best = survey.size();
    std::size_t bestCount = 1000;
    for (std::size_t i = 0; i < survey.size(); ++i) {
      const auto& x = survey[i].position;
      std::size_t count = 0;
      bool clear = true;
      for (const auto& camera : cameras) {
        const auto p = lvx::testing::surveyedProjection(camera, {x[0], x[1], x[2]});
        // Two tests of the same projection: inside is the plain photo test, deep also asks for
        // positive depth and the 50 pixel margin. A projection at u = 30 that counts as inside is
        // not deep, so the two differ and the whole point is dropped, not just that camera.
        const bool inside = lvx::testing::insideSurveyedPhoto(camera, p);
        const bool deep = p.depth > 0 && p.u > 50 && p.u < camera.width - 50 && p.v > 50 &&
                          p.v < camera.height - 50;
        if (inside != deep) clear = false;  // near a border: the two sides may disagree
        count += inside;
      }
      // The strict comparison keeps the first of equal counts: with counts 4, 2, 2 the second
      // point wins. At least two are needed because the measuring test picks images 0 and 1, and a
      // low count keeps its number of picker runs small.
      if (clear && count >= 2 && count < bestCount) {
        best = i;
        bestCount = count;
      }
    }
    ASSERT_LT(best, survey.size());
    // The same point in two frames: the survey's position is for projecting, the block's is for
    // typing into the editor. This relies on both tie point lists having the same order.
    surveyPoint = survey[best].position;
    ecef = herz->prepared->world.tiePoints[best].position;
    for (const auto& camera : cameras) {
      const auto p = lvx::testing::surveyedProjection(
          camera, {surveyPoint[0], surveyPoint[1], surveyPoint[2]});
      if (lvx::testing::insideSurveyedPhoto(camera, p)) truth[camera.photo] = p;
    }
  }

  // Photo ids of the editor's data set by file name.
  std::map<std::string, int> photoIds(Dlg_controlPoints& editor) {
    std::map<std::string, int> ids;
    for (const KVT::Photo& photo : editor.calib().photos)
      ids[photo.imagePath.filename().string()] = photo.id;
    return ids;
  }
  std::string photoName(Dlg_controlPoints& editor, int id) {
    // The id must belong to the editor's photo set, since the result of the search is dereferenced
    // directly.
    return editor.calib().photos.find(id)->imagePath.filename().string();
  }

  // Answers the picker: clicks the image's thumbnail, zooms in once under the projection, clicks
  // the widget pixel where the projection falls, then OK.
  void measureInPicker(ModalDialogDriver& driver, int image, const QString& step) {
    // Only registers the answer; the body runs later, when the picker opens. That is why image and
    // step are captured by value.
    driver.expect("image picker", [this, image, step](QWidget* dialog) {
      auto* picker = qobject_cast<Dlg_imagePicker*>(dialog);
      ASSERT_TRUE(picker) << lvx::testing::describeDialog(dialog).toStdString();
      QTableView* view = picker->thumbnailsView();
      // The thumbnails fill a grid of four columns row by row: image 6 is at row 1, column 2.
      const QModelIndex cell = view->model()->index(image / 4, image % 4);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
      ImageWidget* widget = picker->imageWidget();
      ASSERT_TRUE(widget->imageLoaded());
      const std::string name = fs::path(picker->thumbnails()->imagePath(image)).filename().string();
      // Checked before the lookup below, because operator[] would silently insert an empty
      // expectation for an unknown photo.
      ASSERT_TRUE(truth.count(name)) << name;
      const lvx::testing::SurveyedPixel expected = truth[name];
      // The green circle is centred on the projection.
      ASSERT_TRUE(widget->hintCircle());
      const QPointF centre = widget->hintCircle()->rect().center();
      EXPECT_NEAR(centre.x(), expected.u, 1.0);
      EXPECT_NEAR(centre.y(), expected.v, 1.0);
      EXPECT_GE(widget->zoom(), 0.5);
      // Scene coordinates count from a pixel's corner, so its centre lies half a pixel further on.
      // A measurement at x = 1000 is drawn at 1000.5.
      QPoint at = widget->mapFromScene(QPointF(expected.u + 0.5, expected.v + 0.5));
      ASSERT_TRUE(widget->viewport()->rect().contains(at));
      // An angle delta of 120 is one notch of an ordinary mouse wheel, turned here at the
      // projection's place.
      QWheelEvent wheel(at, widget->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(widget->viewport(), &wheel);
      // The zoom changed the mapping from scene to widget, so the earlier widget position may now
      // lie on another photo pixel and has to be computed again.
      at = widget->mapFromScene(QPointF(expected.u + 0.5, expected.v + 0.5));
      ASSERT_TRUE(widget->viewport()->rect().contains(at));
      QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, at);
      // The cross exists only if the click was taken as a pick, so this fails here instead of
      // letting OK confirm nothing.
      ASSERT_TRUE(widget->crossLine(0));
      saveScreenshot(picker, step);
      auto* buttons = picker->findChild<QDialogButtonBox*>();
      // Closing the picker ends its modal loop, which lets the click that opened it return to the
      // test.
      QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
  }

  // Owns the project, block and survey the other members are taken from; null when the photo set
  // is absent.
  std::unique_ptr<lvx::testing::HerzJesusProject> herz;
  std::unique_ptr<lvx::testing::ProjectSaveRequests> saves;
  // Copies of the survey's cameras with the block's calibration put in.
  std::vector<lvx::testing::SurveyedCamera> cameras;
  // The chosen point in the survey's own frame, used only for projections.
  KVT::Vec3 surveyPoint{0, 0, 0};
  // The same point as the block holds it, in metres from the Earth's centre, which is what the
  // editor must store.
  KVT::Vec3 ecef{0, 0, 0};
  std::map<std::string, lvx::testing::SurveyedPixel> truth;  // by photo file name
};

// One continuous session: each step works on what the steps before left in the editor, so their
// order cannot be changed freely.
TEST_F(ControlPointsEditorTest, MeasuresAPointSavesAndReopens) {
  MasterKernel::Project& project = herz->prepared->project;
  Dlg_controlPoints editor(nullptr);
  ASSERT_TRUE(editor.setBlock(herz->prepared->block, false));
  activate(editor);
  EXPECT_EQ(editor.windowTitle(), "Control Points Editor");

  // A new point, its coordinates typed in WGS 84.
  clickAction(editor, "actionAddControlPoint");
  ASSERT_EQ(editor.controlPointsView()->model()->rowCount(), 1);
  EXPECT_EQ(cellText(editor, 0, 0), "Control point #1");
  EXPECT_EQ(editor.windowTitle(), "Control Points Editor*");
  EXPECT_EQ(header(editor, 1), "Longitude");
  EXPECT_EQ(header(editor, 2), "Latitude");
  EXPECT_EQ(header(editor, 3), "Ellipsoidal height");
  const KVT::Vec3 geodetic = KVT::Ellipsoid().ecefToGeodetic(ecef);
  typeInCell(editor, 0, 0, "Tower");
  // The geodetic vector has latitude first, while the table shows longitude first, hence index 1
  // for column 1. Twelve decimals of a degree are about a tenth of a micrometre on the ground, so
  // rounding the text stays far below the millimetre checked later.
  typeInCell(editor, 0, 1, QString::number(geodetic[1] / kDegree, 'f', 12));
  typeInCell(editor, 0, 2, QString::number(geodetic[0] / kDegree, 'f', 12));
  typeInCell(editor, 0, 3, QString::number(geodetic[2], 'f', 6));
  ASSERT_EQ(editor.calib().controlPoints.size(), 1u);
  EXPECT_EQ(editor.calib().controlPoints[0].name, "Tower");
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(editor.calib().controlPoints[0].position[i], ecef[i], 1e-3);
  EXPECT_NEAR(cellText(editor, 0, 1).toDouble(), geodetic[1] / kDegree, 1e-9);
  EXPECT_NEAR(cellText(editor, 0, 2).toDouble(), geodetic[0] / kDegree, 1e-9);
  saveScreenshot(&editor, "wgs84");

  // The same point in ECEF: the stored numbers under the system's own axis names.
  chooseSRS(editor, "EPSG:4978");
  const KVT::SRS ecefSystem("EPSG:4978");
  EXPECT_EQ(header(editor, 1).toStdString(), ecefSystem.axisX);
  EXPECT_EQ(header(editor, 3).toStdString(), ecefSystem.axisZ);
  // A copy of the stored position. ECEF is the storage system, so the cells must show these
  // numbers unconverted, and their text can be compared exactly at 15 significant digits.
  const KVT::Vec3 stored = editor.calib().controlPoints[0].position;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(cellText(editor, 0, i + 1), QString::number(stored[i], 'g', 15));
  saveScreenshot(&editor, "ecef");
  chooseSRS(editor, "EPSG:4326");
  EXPECT_EQ(header(editor, 1), "Longitude");

  // "By pose" offers exactly the photos that the survey says see the point.
  editor.selectionModeBox()->setCurrentIndex(ControlPointsCalib::ByPose);
  // The mode can be refused, as another test shows, so it is confirmed before the candidates are
  // checked.
  ASSERT_EQ(editor.calib().selectionMode(), ControlPointsCalib::ByPose);
  selectPoint(editor, 0);
  // Photos are compared by file name, because the survey knows nothing of the editor's photo ids.
  std::set<std::string> offered;
  for (int id : editor.calib().candidates()) offered.insert(photoName(editor, id));
  std::set<std::string> seen;
  for (const auto& [name, pixel] : truth) seen.insert(name);
  EXPECT_EQ(offered, seen);
  // Fatal, since the image indices used from here on are only valid if the thumbnails match the
  // seen photos in number.
  ASSERT_EQ(editor.imagePicker()->thumbnails()->imageCount(), int(seen.size()));

  // Two photos measured through the picker, each within a pixel of the projection.
  // One driver per run of the picker: a driver answers each dialog object once.
  {
    ModalDialogDriver driver;
    measureInPicker(driver, 0, "picker-first");
    clickAction(editor, "actionAddImageMeasurement");
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // The same photo twice is refused (an unrestricted picker lets the user choose it).
  activate(editor);
  selectPoint(editor, 0);
  editor.imagePicker()->setUnrestricted(true);
  {
    ModalDialogDriver driver;
    measureInPicker(driver, 0, "picker-duplicate");
    // Answered after the picker: the duplicate is detected once the pick has been accepted, so one
    // click brings two dialogs.
    driver.expectMessageBox("Adding Image Measurement", "Invalid update (duplicate image?)", "OK");
    clickAction(editor, "actionAddImageMeasurement");
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  editor.imagePicker()->setUnrestricted(false);
  EXPECT_EQ(editor.calib().controlPoints[0].measures.size(), 1u);
  activate(editor);
  selectPoint(editor, 0);
  {
    ModalDialogDriver driver;
    // The indices run on while photos get measured, so the test counts on measured photos keeping
    // their place among the thumbnails. With three photos seen, this run uses image 1 and the loop
    // below only image 2.
    measureInPicker(driver, 1, "picker-second");
    clickAction(editor, "actionAddImageMeasurement");
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  const auto& measures = editor.calib().controlPoints[0].measures;
  ASSERT_EQ(measures.size(), 2u);
  for (const KVT::ImageMeasure& m : measures) {
    const lvx::testing::SurveyedPixel& expected = truth.at(photoName(editor, m.photoId));
    // Limits the distance, not each axis: errors of 0.6 and 0.6 give 0.85 and pass, 0.8 and 0.8
    // give 1.13 and fail.
    EXPECT_LE(std::hypot(m.x - expected.u, m.y - expected.v), 1.0) << photoName(editor, m.photoId);
  }
  EXPECT_EQ(editor.measurementsView()->model()->rowCount(), 2);

  // Measure the other offered photos; then nothing is left to offer.
  for (int image = 2; image < int(seen.size()); ++image) {
    activate(editor);
    selectPoint(editor, 0);
    ModalDialogDriver driver;
    measureInPicker(driver, image, "picker-more");
    clickAction(editor, "actionAddImageMeasurement");
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  activate(editor);
  selectPoint(editor, 0);
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Adding Image Measurement", "No more potential image", "OK");
    clickAction(editor, "actionAddImageMeasurement");
    EXPECT_TRUE(driver.waitUntilAnswered());
  }

  // Save, then the project from disk holds the point and its measurements.
  clickAction(editor, "actionSave");
  EXPECT_FALSE(editor.isModified());
  EXPECT_EQ(editor.windowTitle(), "Control Points Editor");
  // A copy, not a reference, because the editor is changed again below while the reopened project
  // is compared with the state at this save.
  const std::vector<KVT::CalibPoint> edited = editor.calib().controlPoints;
  saveScreenshot(&editor, "saved");

  // An unsaved change asks before closing; Cancel keeps the editor as it is.
  selectPoint(editor, 0);
  typeInCell(editor, 0, 0, "Tower B");
  EXPECT_TRUE(editor.isModified());
  {
    ModalDialogDriver driver;
    driver.expectMessageBox(QApplication::applicationName(),
                            "Do you want to save your changes before closing?", "Cancel");
    editor.reject();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_TRUE(editor.isVisible());
  EXPECT_EQ(editor.calib().controlPoints[0].name, "Tower B");
  bool exited = false;
  // Connected after the cancelled attempt, so the flag can only come from the closing that
  // follows.
  QObject::connect(&editor, &Dlg_controlPoints::exitWithChanges, [&] { exited = true; });
  {
    ModalDialogDriver driver;
    driver.expectMessageBox(QApplication::applicationName(),
                            "Do you want to save your changes before closing?", "Discard");
    editor.reject();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(editor.isVisible());
  EXPECT_TRUE(exited);  // the earlier save counts

  // A copy of the project folder as saved (the open project keeps its file locked).
  const fs::path copy = folders().temp / "reopened";
  fs::copy(project.directory(), copy, fs::copy_options::recursive);
  MasterKernel::Project reopened;
  // Joins the file name to the copied folder, so the load reads the copy and not the project that
  // is still open.
  ASSERT_TRUE(reopened.load(copy / project.filePath().filename()).ok());
  ASSERT_EQ(reopened.blocks().size(), 1u);
  Dlg_controlPoints again(nullptr);
  ASSERT_TRUE(again.setBlock(reopened.blocks()[0].get(), false));
  ASSERT_EQ(again.calib().controlPoints.size(), 1u);
  EXPECT_EQ(again.calib().controlPoints[0].name, "Tower");
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(again.calib().controlPoints[0].position[i], edited[0].position[i], 1e-6);
  // Pixel positions must survive the file exactly, while the point's coordinates are allowed a
  // micrometre.
  EXPECT_EQ(again.calib().controlPoints[0].measures, edited[0].measures);
  activate(again);
  selectPoint(again, 0);
  EXPECT_EQ(again.measurementsView()->model()->rowCount(), int(edited[0].measures.size()));
  saveScreenshot(&again, "reopened");
  // Nothing was edited, so no question is expected and no driver is set up to answer one.
  again.reject();
}

TEST_F(ControlPointsEditorTest,
       RefusesByPoseWithoutRotationAndInvalidSystemsAndWritesSmallNumbersAsZero) {
  Dlg_controlPoints editor(nullptr);
  ASSERT_TRUE(editor.setBlock(herz->prepared->block, false));
  activate(editor);
  // Oriented poses: the editor starts on the prior poses.
  EXPECT_EQ(editor.selectionModeBox()->currentIndex(), ControlPointsCalib::ByPriorPose);
  // Changed directly in the editor's data. One pose in this state is enough for the mode to be
  // refused for the whole set, and the box must go back to the old mode together with the data.
  editor.calib().poses.begin()->transform.rotation = KVT::Matrix_3();
  editor.selectionModeBox()->setCurrentIndex(ControlPointsCalib::ByPose);
  EXPECT_EQ(editor.selectionModeBox()->currentIndex(), ControlPointsCalib::ByPriorPose);
  EXPECT_EQ(editor.calib().selectionMode(), ControlPointsCalib::ByPriorPose);

  // In ECEF the cells show the stored values themselves, so the tiny numbers set below reach the
  // formatting without a conversion.
  chooseSRS(editor, "EPSG:4978");
  clickAction(editor, "actionAddControlPoint");
  // Placed around the limit of 5e-9: 3e-9 and -4.9e-9 are smaller in size and become "0", while
  // 5e-9 itself is still written out.
  editor.calib().controlPoints[0].position = {3e-9, -4.9e-9, 5e-9};
  // The position was set behind the table's back, so the table has to be filled again to show it.
  editor.fillControlPoints();
  EXPECT_EQ(cellText(editor, 0, 1), "0");
  EXPECT_EQ(cellText(editor, 0, 2), "0");
  EXPECT_EQ(cellText(editor, 0, 3), "5e-09");

  // A system that cannot be built is refused; the table keeps what it showed.
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Error", "Invalid SRS.", "OK");
    editor.srsChanged(SRSDefinition("Nowhere", "EPSG:999999"));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(header(editor, 1).toStdString(), KVT::SRS("EPSG:4978").axisX);
  EXPECT_EQ(cellText(editor, 0, 3), "5e-09");

  {
    ModalDialogDriver driver;
    driver.expectMessageBox(QApplication::applicationName(),
                            "Do you want to save your changes before closing?", "Discard");
    // The added point counts as an unsaved change, so closing asks even though the refused system
    // changed nothing.
    editor.reject();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
}

TEST_F(ControlPointsEditorTest, ReadOnlyShowsMeasurementsAndAppliesNothing) {
  // A point measured in the first photo, stored in the block.
  MasterKernel::Block& block = *herz->prepared->block;
  MasterKernel::ControlPoint point;
  point.name = "Fixed";
  point.position = ecef;
  // A stored point names its system by an id from the project's list, so the system is looked up
  // or registered there first.
  point.srsId = herz->prepared->project.spatialReferenceSystems().findOrAdd("EPSG:4978", "ECEF");
  const int photoId = block.photogroups().list().front()->photos().front()->id;
  point.measurements.push_back({photoId, {1000, 800}});
  block.controlPoints().points.push_back(point);
  // Clears the flag after the direct change, so that a set flag at the end could only come from
  // the editor.
  block.setModified(false);

  Dlg_controlPoints editor(nullptr);
  ASSERT_TRUE(editor.setBlock(&block, true));
  activate(editor);
  EXPECT_EQ(editor.windowTitle(), "Control Points Editor (Read only)");
  EXPECT_FALSE(buttonOf(editor, "actionAddControlPoint")->isEnabled());
  selectPoint(editor, 0);
  // A point is selected and the view has the focus, so it is the read-only state that keeps these
  // actions disabled.
  EXPECT_FALSE(buttonOf(editor, "actionAddImageMeasurement")->isEnabled());
  EXPECT_FALSE(buttonOf(editor, "actionDeleteControlPoint")->isEnabled());
  ASSERT_EQ(editor.measurementsView()->model()->rowCount(), 1);
  selectMeasurement(editor, 0);
  EXPECT_FALSE(buttonOf(editor, "actionDeleteImageMeasurement")->isEnabled());

  // The picker shows the measurement; a new position placed there is not applied.
  ModalDialogDriver driver;
  driver.expect("image picker", [](QWidget* dialog) {
    auto* picker = qobject_cast<Dlg_imagePicker*>(dialog);
    ASSERT_TRUE(picker);
    ImageWidget* widget = picker->imageWidget();
    ASSERT_TRUE(widget->imageLoaded());
    EXPECT_EQ(widget->zoom(), 1.0);  // a measured position opens at full size
    ASSERT_TRUE(widget->crossLine(0));
    EXPECT_NEAR(widget->crossLine(0)->line().center().x(), 1000.5, 1e-9);
    // Away from the centre of the view, so that the click gives a pick different from the stored
    // one; the check below confirms that it moved.
    const QPoint elsewhere = widget->viewport()->rect().center() + QPoint(40, 30);
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, elsewhere);
    EXPECT_NE(picker->currentPick().x, 1000);
    saveScreenshot(picker, "read-only-picker");
    picker->accept();
  });
  // Editing stays enabled in a read-only editor, since it is the way to look at a measurement;
  // clickAction would fail on a disabled button.
  clickAction(editor, "actionEditImageMeasurement");
  EXPECT_TRUE(driver.waitUntilAnswered());
  const auto& measures = editor.calib().controlPoints[0].measures;
  ASSERT_EQ(measures.size(), 1u);
  EXPECT_EQ(measures[0].x, 1000);
  EXPECT_EQ(measures[0].y, 800);
  EXPECT_FALSE(editor.isModified());
  // Saving a read-only editor reports success without writing: the block stays unmodified and the
  // editor does not count as saved.
  EXPECT_TRUE(editor.saveCalib());
  EXPECT_FALSE(block.isModified());
  EXPECT_FALSE(editor.wasSaved());
  editor.reject();  // nothing to ask
}

TEST_F(ControlPointsEditorTest, DeletingSelectsTheRowThatTakesThePlaceAndClosingCanSave) {
  Dlg_controlPoints editor(nullptr);
  ASSERT_TRUE(editor.setBlock(herz->prepared->block, false));
  activate(editor);
  QTableView* points = editor.controlPointsView();
  QTableView* measurements = editor.measurementsView();
  for (int i = 0; i < 3; ++i) clickAction(editor, "actionAddControlPoint");
  ASSERT_EQ(points->model()->rowCount(), 3);

  // The last point deleted: the new last one is selected.
  selectPoint(editor, 2);
  clickAction(editor, "actionDeleteControlPoint");
  ASSERT_EQ(points->model()->rowCount(), 2);
  // Row 2 is gone and no row follows it, so the selection falls back to the new last row, 1.
  EXPECT_EQ(points->currentIndex().row(), 1);
  EXPECT_EQ(cellText(editor, 1, 0), "Control point #2");

  // Two measurements of the second point; deleting the last selects the one left, deleting that
  // one selects nothing.
  const auto photo = editor.calib().photos.begin();
  // Added to the data directly, without the picker, so the measurements table does not know of
  // them yet.
  ASSERT_TRUE(editor.calib().addMeasurement(1, photo->id, 10, 20));
  ASSERT_TRUE(editor.calib().addMeasurement(1, std::next(photo)->id, 30, 40));
  // Row 1 is already current after the deletion, so clicking it alone would change nothing. Going
  // to row 0 and back makes the editor fill the measurements again.
  selectPoint(editor, 0);
  selectPoint(editor, 1);
  ASSERT_EQ(measurements->model()->rowCount(), 2);
  selectMeasurement(editor, 1);
  clickAction(editor, "actionDeleteImageMeasurement");
  ASSERT_EQ(measurements->model()->rowCount(), 1);
  EXPECT_EQ(measurements->currentIndex().row(), 0);
  // Checks which one went, not just how many: row 1 held 30, 40, so the measurement at 10, 20 must
  // remain.
  EXPECT_EQ(editor.calib().controlPoints[1].measures,
            (std::vector<KVT::ImageMeasure>{{-1, photo->id, 10, 20}}));
  selectMeasurement(editor, 0);
  clickAction(editor, "actionDeleteImageMeasurement");
  EXPECT_EQ(measurements->model()->rowCount(), 0);
  EXPECT_FALSE(measurements->currentIndex().isValid());
  EXPECT_TRUE(editor.calib().controlPoints[1].measures.empty());

  // Deleting down to the only point, then that one: nothing is selected.
  selectPoint(editor, 0);
  // Here a row follows the deleted one and moves up into its place, so the selection stays at row
  // 0.
  clickAction(editor, "actionDeleteControlPoint");
  ASSERT_EQ(points->model()->rowCount(), 1);
  EXPECT_EQ(points->currentIndex().row(), 0);
  selectPoint(editor, 0);
  clickAction(editor, "actionDeleteControlPoint");
  EXPECT_EQ(points->model()->rowCount(), 0);
  EXPECT_FALSE(points->currentIndex().isValid());
  EXPECT_TRUE(editor.calib().controlPoints.empty());
  // The list is as empty as at the start, yet the star remains: the editor remembers that
  // something was changed and does not compare contents.
  EXPECT_EQ(editor.windowTitle(), "Control Points Editor*");

  // One point again, saved by the answer to the close question: the block holds it.
  clickAction(editor, "actionAddControlPoint");
  bool exited = false;
  QObject::connect(&editor, &Dlg_controlPoints::exitWithChanges, [&] { exited = true; });
  ModalDialogDriver driver;
  driver.expectMessageBox(QApplication::applicationName(),
                          "Do you want to save your changes before closing?", "Save");
  editor.reject();
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_FALSE(editor.isVisible());
  EXPECT_TRUE(exited);
  // Read from the block in memory, which the save must have updated before the editor closed.
  const auto& stored = herz->prepared->block->controlPoints().points;
  ASSERT_EQ(stored.size(), 1u);
  // The number starts again at 1 once all points are deleted, so default names are reused and are
  // not unique over a session.
  EXPECT_EQ(stored[0].name, "Control point #1");
}

}  // namespace
}  // namespace lvx::master
