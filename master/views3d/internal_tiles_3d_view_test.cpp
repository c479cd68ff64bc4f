// The tile inspection dialog as a user meets it: herz-jesus-p8 cut into 3 x 3 tiles in a window
// under the virtual X server, clicked, hovered and tagged with the mouse and keyboard, with
// productions of the suite's own format over the façade.
#include "master/views3d/internal_tiles_3d_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <osg/Switch>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "core/property_tree.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/production/lvx_scene.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/surface_constraint.h"
#include "master/toolkit/message_box.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/tile_dialog_testing.h"
#include "master/views3d/tile_inspection.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/shell_command.h"
#include "ui_dlg_internalTiles3dView.h"
#include "viewer/camera_draw.h"
#include "viewer/camera_manipulator.h"
#include "viewer/scene_coord_mapper.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {
namespace {

using lvx::testing::HerzJesusTiling;
using MasterKernel::InternalTile;

class TilesDialog : public lvx::testing::GuiTest {
 protected:
  static void SetUpTestSuite() { KVT::registerModelFormats(); }
  // Every case reads the facade: without the photo sets none goes on past its set-up.
  void SetUp() override {
    lvx::testing::GuiTest::SetUp();
    if (!lvx::testing::datasetsDir()) GTEST_SKIP() << "the photo sets are not here";
  }

  // The dialog on a fresh tiling, opened for quality control (no result list) or to pick tiles.
  void open(bool placed, std::vector<InternalTile*>* result = nullptr,
            const std::function<void(HerzJesusTiling&)>& before = {}) {
    tiling_ = HerzJesusTiling::make(placed);
    if (!tiling_) GTEST_SKIP() << "the photo sets are not here";
    if (before) before(*tiling_);
    dialog_ = std::make_unique<Dlg_internalTiles3dView>(nullptr, gpuCapable_);
    dialog_->resize(1039, 746);
    dialog_->setModal(false);
    dialog_->selectTiles(tiling_->recons, {}, result);
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    // Focus moves only inside the active window: the description commits when it leaves.
    dialog_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    lookAtFacade();
  }

  KVT::Vec3 toScene(const KVT::Vec3& inSrs) {
    const viewer::SceneCoordMapper mapper(viewer().scene()->reference(), tiling_->recons->srs());
    return mapper.fromTarget(inSrs).value_or(inSrs);
  }
  static osg::Vec3d vec(const KVT::Vec3& p) { return {p[0], p[1], p[2]}; }
  // From photo 0's side, twice as far, towards the middle of the region, the survey's up upward:
  // the tiles fill the middle of the view.
  void lookAtFacade() {
    const MasterKernel::OptionalBox box = tiling_->recons->roi().boundingBox();
    const KVT::Vec3 middle{(*box.XMin + *box.XMax) / 2, (*box.YMin + *box.YMax) / 2,
                           (*box.ZMin + *box.ZMax) / 2};
    const KVT::Vec3 photo0 = tiling_->photo0Centre();
    KVT::Vec3 eye;
    for (int a = 0; a < 3; ++a) eye[a] = middle[a] + 2.5 * (photo0[a] - middle[a]);
    const auto& c = tiling_->facade.cameras[0].C;
    const KVT::Vec3 above = tiling_->place({c[0], c[1], c[2] - 1});
    const osg::Vec3d up = vec(toScene(above)) - vec(toScene(photo0));
    viewer().scene()->cameraManipulator()->setTransformation(vec(toScene(eye)),
                                                             vec(toScene(middle)), up);
    frames();
  }
  void TearDown() override {
    if (dialog_) {
      // Closing without a question: nothing is left modified.
      dialog_->hide();
      dialog_.reset();
    }
    tiling_.reset();
    GuiTest::TearDown();
  }

  InternalTile* tile(int column, int row) { return &tiling_->tile(column, row); }
  viewer::LVXViewerWidget& viewer() { return *dialog_->viewerWidget(); }
  QWidget* gl() { return viewer().glWidget(); }
  void frames(int n = 3) {
    for (int k = 0; k < n; ++k) viewer().renderFrame();
  }

  // Where a point of the reconstruction's SRS shows, in pixels of the GL widget (y down).
  QPoint onScreen(const KVT::Vec3& inSrs) {
    const KVT::Vec3 p = toScene(inSrs);
    const osg::Camera& camera = *viewer().scene()->view()->getCamera();
    const osg::Vec3d window = osg::Vec3d(p[0], p[1], p[2]) * camera.getViewMatrix() *
                              camera.getProjectionMatrix() *
                              camera.getViewport()->computeWindowMatrix();
    return {int(std::lround(window.x())), gl()->height() - int(std::lround(window.y()))};
  }
  // The middle of a tile's face towards photo 0: nothing lies in front of it from there.
  QPoint faceOf(int column, int row) {
    const MasterKernel::TileBox& b = tile(column, row)->d().tight;
    const int along = tiling_->along, across = 1 - along;
    KVT::Vec3 p{0, 0, (b[2] + b[5]) / 2};
    p[along] = (b[along] + b[along + 3]) / 2;
    const double eye = tiling_->photo0Centre()[across];
    p[across] =
        std::abs(eye - b[across]) < std::abs(eye - b[across + 3]) ? b[across] : b[across + 3];
    return onScreen(p);
  }

  void hover(const QPoint& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, modifiers);
    QApplication::sendEvent(gl(), &move);
    frames(1);
  }
  // One click; separate clicks never make a double click, whatever their pace.
  void click(const QPoint& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    hover(at, modifiers);
    QTest::mouseClick(gl(), Qt::LeftButton, modifiers, at);
    frames(2);
  }
  void clickTile(int column, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    click(faceOf(column, row), modifiers);
  }

  // The selected tiles by column and row, in layout order: "00 21 ".
  std::string selection() {
    std::string text;
    for (InternalTile* t : dialog_->selectedTiles()) text += t->name().substr(5) + " ";
    return text;
  }

  QComboBox* combo() { return dialog_->form().pcbTagEdition; }
  // Picks a combo item as a user does, through the item's text.
  void chooseTag(const QString& text) {
    const int index = combo()->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo()->setCurrentIndex(index);
  }

  // The screen as the user sees it: a picture of the dialog widget alone mixes the 3D view's
  // translucent pixels with its alpha.
  void shot(const QString& step) {
    frames();
    // The window shows the view's last frame once its paint events ran.
    QTest::qWait(100);
    lvx::testing::saveScreenScreenshot(step);
  }

  bool gpuCapable_ = true;
  std::unique_ptr<HerzJesusTiling> tiling_;
  std::unique_ptr<Dlg_internalTiles3dView> dialog_;
};

TEST_F(TilesDialog, OpensOnThePointCloudWithTheActionsOfALocalReconstruction) {
  open(false);
  EXPECT_TRUE(dialog_->showsPointCloud());
  EXPECT_GT(dialog_->pointCloudGroup()->getNumChildren(), 0u);
  // Opened without tiles to pick, for quality control: it says what it shows.
  EXPECT_EQ(dialog_->windowTitle(), "Quality control - Reconstruction 1 - Point cloud");
  EXPECT_EQ(dialog_->findChild<QStatusBar*>()->findChildren<QLabel*>().front()->text(),
            "Inspect the 3D model named in the title; tag or describe its tiles");
  EXPECT_EQ(dialog_->countLabel()->text(), "0/9 tiles selected");
  EXPECT_EQ(dialog_->tilesRoot()->getNumChildren(), 9u);
  // Not georeferenced, no constraints.
  EXPECT_FALSE(dialog_->action("Load from KML file...")->isEnabled());
  EXPECT_FALSE(dialog_->action("Save to KML file...")->isEnabled());
  EXPECT_FALSE(dialog_->action("Reconstruction constraints")->isEnabled());
  EXPECT_FALSE(dialog_->action("Save")->isEnabled());
  EXPECT_EQ(viewer().pauseCount, 0);

  // Cameras bring the camera size actions with them.
  QAction* cameras = dialog_->action("Cameras");
  cameras->trigger();
  EXPECT_TRUE(dialog_->action("Reduce camera size")->isEnabled());
  EXPECT_TRUE(dialog_->action("Increase camera size")->isEnabled());
  dialog_->action("Tiling")->trigger();
  frames();
  shot("point-cloud-tiling-cameras");
  cameras->trigger();
  EXPECT_FALSE(dialog_->action("Reduce camera size")->isEnabled());
  EXPECT_FALSE(dialog_->action("Increase camera size")->isEnabled());

  // The tool bar's two navigation modes exclude each other.
  const viewer::LVXViewerCameraManipulator& manipulator = *viewer().scene()->cameraManipulator();
  dialog_->action("Hand navigation")->trigger();
  EXPECT_TRUE(manipulator.handNavigation);
  EXPECT_FALSE(dialog_->action("Orbit navigation")->isChecked());
  dialog_->action("Orbit navigation")->trigger();
  EXPECT_FALSE(manipulator.handNavigation);

  // Opening again while open keeps the viewer's pause count balanced.
  dialog_->selectTiles(tiling_->recons, {tile(1, 1)}, nullptr);
  EXPECT_EQ(viewer().pauseCount, 0);
  EXPECT_EQ(selection(), "11 ");
  dialog_->reject();
  EXPECT_EQ(viewer().pauseCount, 1);
  EXPECT_EQ(dialog_->tilesRoot()->getNumChildren(), 0u);
}

TEST_F(TilesDialog, ShowsTheSurfaceConstraintsThatLoad) {
  open(false, nullptr, [](HerzJesusTiling& t) {
    // Two triangles across the region half-way up, and a mesh whose file is gone.
    const MasterKernel::OptionalBox box = t.recons->roi().boundingBox();
    const double z = (*box.ZMin + *box.ZMax) / 2;
    auto mesh = std::make_unique<KVT::Mesh>();
    for (const auto& [x, y] : {std::pair{*box.XMin, *box.YMin},
                               {*box.XMax, *box.YMin},
                               {*box.XMax, *box.YMax},
                               {*box.XMin, *box.YMax}})
      mesh->positions.push_back({x, y, z});
    mesh->faces = {{0, 1, 2}, {0, 2, 3}};
    auto constraint = std::make_unique<MasterKernel::SurfaceConstraint>();
    constraint->name = "ground";
    constraint->meshes.emplace_back();
    constraint->meshes.back().setMesh(std::move(mesh));
    constraint->meshes.emplace_back();
    constraint->meshes.back().setPath(t.project->prepared->dir / "gone.obj");
    t.recons->importConstraint(std::move(constraint));
  });
  QAction* constraints = dialog_->action("Reconstruction constraints");
  ASSERT_TRUE(constraints->isEnabled());
  const auto shown = [&] {
    auto* overlay = dynamic_cast<osg::Switch*>(dialog_->constraintsGroup()->getParent(0));
    return overlay && overlay->getChildValue(dialog_->constraintsGroup());
  };
  EXPECT_FALSE(shown());
  constraints->trigger();
  EXPECT_TRUE(shown());
  EXPECT_EQ(dialog_->constraintsGroup()->getNumChildren(), 1u);
  shot("constraints");
  constraints->trigger();
  EXPECT_FALSE(shown());
  // Built once: shown again, the same node.
  osg::Node* built = dialog_->constraintsGroup()->getChild(0);
  constraints->trigger();
  EXPECT_EQ(dialog_->constraintsGroup()->getChild(0), built);
}

// A graphics card below the requirements: boxes from display lists, rebuilt when they change.
TEST_F(TilesDialog, WithoutVertexBuffersTheBoxesStillChangeWithTheSelection) {
  gpuCapable_ = false;
  open(false);
  const auto faces = [&](int column, int row) {
    return dialog_->tileGroup(tile(column, row))
        ->getChild(1)
        ->asGeode()
        ->getDrawable(0)
        ->asGeometry();
  };
  const auto faceAlpha = [&](int column, int row) {
    return (*static_cast<const osg::Vec4Array*>(faces(column, row)->getColorArray()))[0].a();
  };
  EXPECT_TRUE(faces(1, 1)->getUseDisplayList());
  EXPECT_FALSE(faces(1, 1)->getUseVertexBufferObjects());
  EXPECT_FLOAT_EQ(faceAlpha(1, 1), 0.0f);
  clickTile(1, 1);
  clickTile(2, 0, Qt::ControlModifier);
  EXPECT_EQ(selection(), "20 11 ");
  EXPECT_FLOAT_EQ(faceAlpha(1, 1), 0.4f);
  EXPECT_FLOAT_EQ(faceAlpha(0, 0), 0.0f);
  shot("display-lists");
}

TEST_F(TilesDialog, ClicksSelectToggleSelectBlocksAndUndo) {
  std::vector<InternalTile*> result;
  open(false, &result);
  clickTile(1, 1);
  EXPECT_EQ(selection(), "11 ");
  EXPECT_EQ(dialog_->countLabel()->text(), "1/9 tiles selected");
  EXPECT_EQ(dialog_->form().pleTileName->text(), "Tile_11");
  clickTile(1, 1);
  EXPECT_EQ(selection(), "");

  clickTile(0, 0);
  clickTile(2, 2, Qt::ControlModifier);
  EXPECT_EQ(selection(), "00 22 ");
  clickTile(0, 0, Qt::ControlModifier);
  EXPECT_EQ(selection(), "22 ");

  // Shift selects the block from the anchor (the last plain or Ctrl click) on every axis.
  clickTile(0, 0);
  clickTile(1, 2, Qt::ShiftModifier);
  EXPECT_EQ(selection(), "00 10 01 11 02 12 ");
  clickTile(2, 0);
  clickTile(0, 1, Qt::ShiftModifier);
  EXPECT_EQ(selection(), "00 10 20 01 11 21 ");
  // Ctrl and Shift add the block to what is selected.
  clickTile(0, 2);
  clickTile(2, 0, Qt::ControlModifier);
  clickTile(2, 2, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(selection(), "20 21 02 22 ");
  frames();
  shot("selection");

  // A double click ends with the selection before its first click.
  const QPoint at = faceOf(1, 1);
  hover(at);
  // As the window system delivers one: press, release, double click, release.
  QTest::mousePress(gl(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(gl(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(gl(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(gl(), Qt::LeftButton, Qt::NoModifier, at);
  frames(2);
  EXPECT_EQ(selection(), "20 21 02 22 ");

  // Moving 4 pixels between press and release turns the view: no click.
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  QTest::mousePress(gl(), Qt::LeftButton, Qt::NoModifier, at);
  frames(1);
  QTest::mouseRelease(gl(), Qt::LeftButton, Qt::NoModifier, at + QPoint(2, 2));
  frames(1);
  EXPECT_EQ(selection(), "20 21 02 22 ");

  // A click on nothing clears the selection, Ctrl or Shift keeps it.
  click({5, 5}, Qt::ControlModifier);
  EXPECT_EQ(selection(), "20 21 02 22 ");
  click({5, 5}, Qt::ShiftModifier);
  EXPECT_EQ(selection(), "20 21 02 22 ");
  click({5, 5});
  EXPECT_EQ(selection(), "");

  // Return does not press OK; the OK button returns the selection in layout order.
  clickTile(2, 1);
  clickTile(0, 0, Qt::ControlModifier);
  QTest::keyClick(dialog_.get(), Qt::Key_Return);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(result.empty());
  QTest::mouseClick(static_cast<QWidget*>(dialog_->form().pbbox->button(QDialogButtonBox::Ok)),
                    Qt::LeftButton);
  EXPECT_FALSE(dialog_->isVisible());
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0], tile(0, 0));
  EXPECT_EQ(result[1], tile(2, 1));
}

// The cameras shown are the photos of the main component, the ones the reconstruction is made of,
// all in one palette: a photo outside it is not drawn.
TEST_F(TilesDialog, ShowsTheCamerasOfTheMainComponentAlike) {
  MasterKernel::Photo* outside = nullptr;
  open(true, nullptr, [&](HerzJesusTiling& tiling) {
    outside = tiling.recons->parentBlock()->photogroups().list()[0]->photos()[0].get();
    outside->component = 0;
  });
  ASSERT_TRUE(outside);
  std::size_t inMain = 0;
  for (const auto& group : tiling_->recons->parentBlock()->photogroups().list())
    for (const auto& photo : group->photos()) inMain += photo->component == 1;
  ASSERT_GT(inMain, 0u);
  QAction* cameras = dialog_->action("Cameras");
  ASSERT_TRUE(cameras);
  cameras->trigger();
  const viewer::CameraDraw& drawing = dialog_->cameraDrawing();
  ASSERT_TRUE(drawing.mainSwitch() && drawing.otherSwitch());
  EXPECT_EQ(drawing.mainSwitch()->getNumChildren(), inMain);
  EXPECT_EQ(drawing.otherSwitch()->getNumChildren(), 0u);
  EXPECT_EQ(drawing.findPhotoNode(*outside, drawing.mainSwitch()), nullptr);
  shot("cameras");
}

TEST_F(TilesDialog, ANewLayoutDropsWhatPointedToTheOldTiles) {
  std::vector<InternalTile*> result;
  open(false, &result);
  clickTile(1, 1);
  hover(faceOf(1, 1));
  ASSERT_EQ(dialog_->hoveredTile(), tile(1, 1));
  // The layout is computed again while the dialog is open: four tiles, none of the old ones.
  std::vector<MasterKernel::InternalTile> fewer(tiling_->recons->d().layout.tiles.begin(),
                                                tiling_->recons->d().layout.tiles.begin() + 4);
  tiling_->recons->d().layout.tiles = std::move(fewer);
  frames();
  EXPECT_EQ(dialog_->hoveredTile(), nullptr);
  EXPECT_TRUE(dialog_->selectedTiles().empty());
  QApplication::processEvents();
  EXPECT_EQ(dialog_->tilesRoot()->getNumChildren(), 4u);
  EXPECT_EQ(dialog_->countLabel()->text(), "0/4 tiles selected");
  clickTile(1, 0);
  EXPECT_EQ(selection(), "10 ");
  QTest::mouseClick(dialog_->form().pbbox->button(QDialogButtonBox::Ok), Qt::LeftButton);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0], &tiling_->recons->tile(1));
}

TEST_F(TilesDialog, HoverHighlightsTheBoxUnderTheMouseEvenWithInvisibleFaces) {
  open(false);
  hover(faceOf(2, 1));
  EXPECT_EQ(dialog_->hoveredTile(), tile(2, 1));
  EXPECT_EQ(dialog_->infoText(), "Tile_21");
  osg::Group* group = dialog_->tileGroup(tile(2, 1));
  EXPECT_TRUE(group->getChild(0)->getNodeMask() & kMaskVisible);
  EXPECT_FALSE(dialog_->tileGroup(tile(0, 0))->getChild(0)->getNodeMask() & kMaskVisible);
  hover({5, 5});
  EXPECT_EQ(dialog_->hoveredTile(), nullptr);
  EXPECT_EQ(dialog_->infoText(), "");
  EXPECT_FALSE(group->getChild(0)->getNodeMask() & kMaskVisible);
}

TEST_F(TilesDialog, TagsAndDescriptionsAreSavedIntoTheTilesAndTheBlockFile) {
  open(false);
  lvx::testing::ProjectSaveRequests saves(tiling_->kernelProject());
  dialog_->action("Tags")->trigger();
  clickTile(0, 0);
  chooseTag("Type 1");
  clickTile(1, 0);
  chooseTag("Type 2");
  EXPECT_TRUE(dialog_->isModified());
  EXPECT_TRUE(dialog_->windowTitle().endsWith("*"));
  EXPECT_EQ(tile(0, 0)->tag(), "");  // edits reach the tiles on Save only

  clickTile(0, 0);
  clickTile(1, 0, Qt::ControlModifier);
  clickTile(2, 0, Qt::ControlModifier);
  EXPECT_EQ(combo()->count(), 8);
  EXPECT_EQ(combo()->currentText(), "Multiple values");
  frames();
  shot("multiple-tags");
  chooseTag("Type 3");
  EXPECT_EQ(combo()->count(), 7);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(dialog_->editedTag(tile(c, 0)), "Type 3");

  TextEdit* editor = dialog_->descriptionEditor();
  editor->setFocus();
  editor->setPlainText("Cracked & <b>roof</b>");
  dialog_->form().pFrame3d->setFocus();
  QApplication::processEvents();
  // The panel's own marker typed as a description changes nothing.
  clickTile(1, 1, Qt::ControlModifier);
  EXPECT_EQ(editor->toPlainText(), "Multiple values");
  editor->setFocus();
  dialog_->form().pFrame3d->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(dialog_->editedDescription(tile(1, 1)), "");

  // "No tag" clears; the stored tag is empty.
  clickTile(1, 1);
  chooseTag("Type 5");
  chooseTag("No tag");
  EXPECT_EQ(dialog_->editedTag(tile(1, 1)), "");
  clickTile(0, 2);
  chooseTag("Type 4");
  frames();
  shot("tags-shown");

  QTest::keyClick(dialog_.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(dialog_->isModified());
  EXPECT_FALSE(dialog_->windowTitle().endsWith("*"));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(tile(c, 0)->tag(), "Type 3");
    EXPECT_EQ(tile(c, 0)->description(), "Cracked & <b>roof</b>");
  }
  EXPECT_EQ(tile(0, 2)->tag(), "Type 4");
  EXPECT_EQ(tile(1, 1)->tag(), "");
  // The block file holds them after the save request.
  KVT::ptree stored;
  ASSERT_TRUE(KVT::loadPropertyTree(stored, tiling_->block().filePath(), true));
  std::multiset<std::string> tags, descriptions;
  const std::function<void(const KVT::ptree&)> collect = [&](const KVT::ptree& node) {
    for (const auto& [key, child] : node) {
      if (key == "Tile") {
        tags.insert(child.get<std::string>("Tag", ""));
        descriptions.insert(child.get<std::string>("Description", ""));
      }
      collect(child);
    }
  };
  collect(stored);
  EXPECT_EQ(tags.count("Type 3"), 3u);
  EXPECT_EQ(tags.count("Type 4"), 1u);
  EXPECT_EQ(tags.count(""), 5u);
  EXPECT_EQ(descriptions.count("Cracked & <b>roof</b>"), 3u);

  // Statistics of the nine tiles, under the reconstruction's name as written.
  tiling_->recons->setName("North <b>wall</b> & roof");
  lvx::testing::ModalDialogDriver driver;
  driver.expect("statistics", [](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Tag statistics");
    QTextDocument title;
    title.setHtml(dialog->findChild<QLabel*>("plblTitle")->text());
    EXPECT_EQ(title.toPlainText(), "Tag statistics for \"North <b>wall</b> & roof\"");
    const QString page = dialog->findChild<QTextEdit*>("pTextEdit")->toPlainText();
    EXPECT_TRUE(page.contains("Type 3\n3/9\n33.33%")) << page.toStdString();
    EXPECT_TRUE(page.contains("No tag\n5/9\n55.56%")) << page.toStdString();
    lvx::testing::saveScreenshot(dialog, "statistics");
    dialog->close();
  });
  dialog_->action("Tag statistics...")->trigger();
  EXPECT_TRUE(driver.waitUntilAnswered());
}

std::string readText(const QString& path) {
  std::ifstream in(path.toStdString());
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(TilesDialog, SelectionFilesRoundTripAndTheKmlHoldsOneFeaturePerTile) {
  open(true);
  EXPECT_TRUE(dialog_->action("Load from KML file...")->isEnabled());
  clickTile(2, 1);
  clickTile(0, 0, Qt::ControlModifier);
  clickTile(1, 2, Qt::ControlModifier);
  lvx::testing::ModalDialogDriver driver;

  // Written in layout order, one name a line.
  const QString chosen = scratchPath("chosen.txt");
  driver.expectFileDialog(chosen);
  dialog_->action("Save to tile selection file...")->trigger();
  ASSERT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(readText(chosen), "Tile_00\nTile_21\nTile_12\n");

  // Read back in another letter case, between blanks and empty lines; unknown names are skipped.
  const QString typed = scratchPath("typed.txt");
  std::ofstream(typed.toStdString()) << "  tile_11 \n\nTILE_20\t\nTile_99\n";
  driver.expectFileDialog(typed);
  dialog_->action("Load from tile selection file...")->trigger();
  ASSERT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(selection(), "20 11 ");
  EXPECT_EQ(dialog_->countLabel()->text(), "2/9 tiles selected");

  // A file that cannot be read is named in the message, and the selection stays.
  const QString broken = scratchPath("broken.txt");
  ASSERT_TRUE(QFile::link(scratchPath("nothing.txt"), broken));
  driver.expect("unreadable file", [&](QWidget* shown) {
    auto* files = qobject_cast<QFileDialog*>(shown);
    ASSERT_NE(files, nullptr);
    files->setFileMode(QFileDialog::AnyFile);
    lvx::testing::fillFileDialog(files, broken);
    static_cast<QDialog*>(files)->accept();
  });
  driver.expectMessageBox("Error", "Could not open file 'broken.txt'", "OK");
  dialog_->action("Load from tile selection file...")->trigger();
  ASSERT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(selection(), "20 11 ");

  // A KML that cannot be written: its folder is gone once the name is chosen.
  const QString gone = scratchPath("gone");
  ASSERT_TRUE(QDir().mkpath(gone));
  driver.expect("a folder that goes", [&](QWidget* shown) {
    auto* files = qobject_cast<QFileDialog*>(shown);
    ASSERT_NE(files, nullptr);
    lvx::testing::fillFileDialog(files, gone + "/tiles.kml");
    static_cast<QDialog*>(files)->accept();
    std::filesystem::remove_all(gone.toStdString());
  });
  driver.expectMessageBox("Error", "Could not create KML file.", "OK");
  dialog_->action("Save to KML file...")->trigger();
  ASSERT_TRUE(driver.waitUntilAnswered());
  EXPECT_FALSE(std::filesystem::exists(gone.toStdString()));

  // The KML has a placemark per selected tile, as GDAL reads it.
  const QString kml = scratchPath("tiles.kml");
  driver.expectFileDialog(kml);
  dialog_->action("Save to KML file...")->trigger();
  ASSERT_TRUE(driver.waitUntilAnswered());
  bool ok = false;
  const std::string info = lvx::testing::runShellCommand(
      "ogrinfo -ro -al -so " + lvx::testing::shellQuoted(kml.toStdString()), &ok);
  EXPECT_TRUE(ok) << info;
  EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;

  // Loading it selects the tiles its footprints meet, those two among them.
  clickTile(0, 0);
  driver.expectFileDialog(kml);
  dialog_->action("Load from KML file...")->trigger();
  ASSERT_TRUE(driver.waitUntilAnswered());
  EXPECT_TRUE(dialog_->isTileSelected(tile(2, 0)));
  EXPECT_TRUE(dialog_->isTileSelected(tile(1, 1)));

  // A region far from every tile changes nothing.
  const QString elsewhere = scratchPath("elsewhere.kml");
  std::ofstream(elsewhere.toStdString())
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><Polygon>"
         "<outerBoundaryIs><LinearRing><coordinates>1,1 1.001,1 1.001,1.001 1,1.001 1,1"
         "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark></Document></kml>\n";
  clickTile(0, 0);
  driver.expectFileDialog(elsewhere);
  driver.expectMessageBox("Warning", "No intersection between tiles and KML file.", "OK");
  dialog_->action("Load from KML file...")->trigger();
  ASSERT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(selection(), "00 ");
}

// The actions of a submenu of the Select menu as it shows them: text and enabled state.
QStringList offeredIn(QMenu* menu) {
  emit menu->aboutToShow();
  QStringList offered;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) offered << action->text() + (action->isEnabled() ? "" : " (off)");
  return offered;
}

QMenu* submenu(Dlg_internalTiles3dView& dialog, const QString& title) {
  for (QMenu* menu : dialog.findChildren<QMenu*>())
    if (menu->title() == title) return menu;
  return nullptr;
}

TEST_F(TilesDialog, SelectsByTagAndByRetouchingLevel) {
  open(false, nullptr, [](HerzJesusTiling& t) {
    t.tile(0, 0).setTag("Type 2");
    t.tile(2, 2).setTag("Type 2");
    t.tile(1, 0).setTag("Type 5");
    t.tile(1, 1).setTouchupLevel(MasterKernel::TouchupLevel::GeometryAndTexture);
    t.tile(2, 1).setName("Tile_21 <b>&");
  });
  QMenu* tags = submenu(*dialog_, "Add tagged tiles to selection");
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(offeredIn(tags), QStringList({"No tag", "Type 1 (off)", "Type 2", "Type 3 (off)",
                                          "Type 4 (off)", "Type 5"}));
  clickTile(1, 2);
  for (QAction* action : tags->actions())
    if (action->text() == "Type 2") action->trigger();
  EXPECT_EQ(selection(), "00 12 22 ");

  QMenu* levels = submenu(*dialog_, "Add retouching level to selection");
  ASSERT_NE(levels, nullptr);
  EXPECT_EQ(offeredIn(levels), QStringList({"None", "Geometry (off)", "Texture and geometry"}));
  for (QAction* action : levels->actions())
    if (action->text() == "Texture and geometry") action->trigger();
  EXPECT_EQ(selection(), "00 11 12 22 ");
  EXPECT_EQ(dialog_->form().pleTileRetouching->text(), "Multiple values");

  // Select all, then invert: nothing is left. The nine names do not fit their field: the tool
  // tip holds them all, as written.
  dialog_->action("Select all")->trigger();
  EXPECT_EQ(dialog_->countLabel()->text(), "9/9 tiles selected");
  QLineEdit* names = dialog_->form().pleTileName;
  EXPECT_TRUE(names->text().endsWith("... ")) << names->text().toStdString();
  QTextDocument tip;
  tip.setHtml(names->toolTip());
  EXPECT_EQ(tip.toPlainText(),
            "Tile_00, Tile_10, Tile_20, Tile_01, Tile_11, Tile_21 <b>&, Tile_02, Tile_12, Tile_22");
  dialog_->action("Invert selection")->trigger();
  EXPECT_EQ(selection(), "");
}

TEST_F(TilesDialog, TheContextMenuTagsTheSelectedTiles) {
  open(false);
  clickTile(0, 1);
  clickTile(2, 1, Qt::ControlModifier);
  const auto chooseInMenu = [](const QString& text) {
    QTimer::singleShot(200, [text] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      for (QAction* action : menu->actions())
        if (action->text() == text) {
          menu->close();
          action->trigger();
          return;
        }
      ADD_FAILURE() << "no " << text.toStdString();
      menu->close();
    });
  };
  // Over a tile that is not selected, no menu.
  hover(faceOf(1, 1));
  dialog_->tileContextMenu(faceOf(1, 1));
  EXPECT_EQ(dialog_->editedTag(tile(1, 1)), "");
  hover(faceOf(2, 1));
  chooseInMenu("Set tag to Type 3");
  dialog_->tileContextMenu(faceOf(2, 1));
  EXPECT_EQ(dialog_->editedTag(tile(0, 1)), "Type 3");
  EXPECT_EQ(dialog_->editedTag(tile(2, 1)), "Type 3");
  EXPECT_EQ(combo()->currentText(), "Type 3");
  EXPECT_TRUE(dialog_->isModified());
  // The popup took the mouse: the pointer comes back over the tile.
  hover(faceOf(2, 1));
  chooseInMenu("Clear tag");
  dialog_->tileContextMenu(faceOf(2, 1));
  EXPECT_EQ(dialog_->editedTag(tile(0, 1)), "");
  EXPECT_EQ(combo()->currentText(), "No tag");
}

TEST_F(TilesDialog, EscapeWithUnsavedChangesAsksAndCancelKeepsTheDialog) {
  open(false);
  clickTile(1, 1);
  chooseTag("Type 2");
  {
    lvx::testing::ModalDialogDriver driver;
    driver.expectMessageBox(QApplication::applicationName(),
                            "Do you want to save your changes before closing?", "Cancel");
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(dialog_->isModified());
  {
    lvx::testing::ModalDialogDriver driver;
    driver.expectMessageBox(QApplication::applicationName(),
                            "Do you want to save your changes before closing?", "Discard");
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(tile(1, 1)->tag(), "");
}

// The model switch of a tile: its shown child and whether the tile is drawn grey.
bool isGrey(osg::Group* group) {
  auto* model = dynamic_cast<osg::Switch*>(group->getChild(2));
  if (!model) return false;
  osg::Node* shown = model->getChild(0)->asGroup()->getChild(0);
  const osg::StateSet* state = shown->getStateSet();
  return state && state->getAttribute(osg::StateAttribute::MATERIAL);
}

TEST_F(TilesDialog, OffersTheBestProductionFirstAndMarksItsOutdatedTiles) {
  using Fixture = HerzJesusTiling::ProductionFixture;
  open(true, nullptr, [](HerzJesusTiling& t) {
    // 7 of 9 completed, 3 of them outdated: 4; all 9 completed: 9 (in its own frame).
    Fixture partial;
    partial.absent = {"Tile_02", "Tile_22"};
    partial.obsolete = {"Tile_11", "Tile_10", "Tile_01"};
    ASSERT_EQ(t.writeProduction("Partial", partial), "");
    Fixture complete;
    complete.origin = t.facadePointIn(1, 1);
    ASSERT_EQ(t.writeProduction("Complete", complete), "");
    // Never offered: no level of detail, or not of the suite's own format.
    Fixture flat;
    flat.lodType = "None";
    ASSERT_EQ(t.writeProduction("Flat", flat), "");
    MasterKernel::Production* other = nullptr;
    ASSERT_EQ(t.writeProduction("Other", Fixture(), &other), "");
    other->setDriverName("OBJ");
    // As many completed jobs as "Complete", later in the list: offered, never first. And one
    // whose scene file is not written yet: never offered.
    Fixture one;
    for (int k = 1; k < t.recons->tileCount(); ++k) one.absent.push_back(t.recons->tile(k).name());
    MasterKernel::Production* later = nullptr;
    ASSERT_EQ(t.writeProduction("Later", one, &later), "");
    for (int k = 0; k < t.recons->tileCount(); ++k)
      later->job(t.recons->tile(k).name())->setStatus(MasterKernel::JobStatus::Completed);
    MasterKernel::Production* unwritten = nullptr;
    ASSERT_EQ(t.writeProduction("Unwritten", one, &unwritten), "");
    ASSERT_TRUE(std::filesystem::remove(unwritten->sceneFilePath()));
  });
  QStringList offered;
  for (QAction* action : dialog_->modelMenu()->actions()) offered << action->text();
  EXPECT_EQ(offered, QStringList({"Point cloud", "Partial", "Complete", "Later"}));
  ASSERT_NE(dialog_->displayedProduction(), nullptr);
  EXPECT_EQ(dialog_->displayedProduction()->name(), "Complete");
  EXPECT_EQ(dialog_->windowTitle(), "Quality control - Reconstruction 1 - Complete");
  EXPECT_FALSE(dialog_->form().plblWarningProductionObsolete->isVisible());
  EXPECT_FALSE(isGrey(dialog_->tileGroup(tile(1, 1))));
  EXPECT_TRUE(dialog_->action("Texture")->isEnabled());
  lookAtFacade();
  shot("complete-production");

  // The viewpoint survives the change of frame to the point cloud and back.
  viewer::LVXViewerCameraManipulator& manipulator = *viewer().scene()->cameraManipulator();
  const auto where = [&] {
    osg::Vec3d eye, centre, up;
    manipulator.getTransformation(eye, centre, up);
    const viewer::SceneCoordMapper mapper(viewer().scene()->reference(), "EPSG:4978");
    const auto e = mapper.toTarget({eye.x(), eye.y(), eye.z()});
    const auto c = mapper.toTarget({centre.x(), centre.y(), centre.z()});
    return std::make_pair(osg::Vec3d((*e)[0], (*e)[1], (*e)[2]),
                          osg::Vec3d((*c)[0], (*c)[1], (*c)[2]));
  };
  const auto before = where();
  dialog_->action("Point cloud")->trigger();
  EXPECT_TRUE(dialog_->showsPointCloud());
  EXPECT_EQ(dialog_->displayedProduction(), nullptr);
  EXPECT_LT((where().first - before.first).length(), 0.01);
  EXPECT_LT((where().second - before.second).length(), 0.01);
  frames();
  shot("point-cloud-same-view");
  dialog_->action("Complete")->trigger();
  EXPECT_LT((where().first - before.first).length(), 0.01);

  dialog_->action("Partial")->trigger();
  EXPECT_EQ(dialog_->displayedProduction()->name(), "Partial");
  EXPECT_TRUE(dialog_->form().plblWarningProductionObsolete->isVisible());
  EXPECT_EQ(dialog_->form().plblWarning->text(),
            "<div><img src=:/LVXMaster/warning.png /> <span>The displayed production does not "
            "match the reference 3D model: <b>3 tile(s) are outdated</b>, <b>2 tile(s) are "
            "missing</b>.</span></div>");
  EXPECT_TRUE(isGrey(dialog_->tileGroup(tile(1, 1))));
  EXPECT_FALSE(isGrey(dialog_->tileGroup(tile(2, 1))));
  EXPECT_EQ(dynamic_cast<osg::Switch*>(dialog_->tileGroup(tile(2, 2))->getChild(2)), nullptr);

  // Hovering the model names the tile under the mouse.
  lookAtFacade();
  hover(onScreen(tiling_->facadePointIn(1, 1)));
  EXPECT_EQ(dialog_->hoveredTile(), tile(1, 1));
  EXPECT_EQ(dialog_->infoText(), "Tile_11 (Outdated)");
  hover(onScreen(tiling_->facadePointIn(2, 1)));
  EXPECT_EQ(dialog_->infoText(), "Tile_21");
  click(onScreen(tiling_->facadePointIn(1, 0)));
  EXPECT_EQ(dialog_->form().pleTileName->text(), "Tile_10 (Outdated)");
  hover({5, 5});
  EXPECT_EQ(dialog_->infoText(), "");
  EXPECT_EQ(dialog_->hoveredTile(), nullptr);
  frames();
  shot("outdated-in-grey");

  // Wireframe and texture only switch what the loaded tiles show.
  dialog_->action("Wireframe")->trigger();
  auto* model = dynamic_cast<osg::Switch*>(dialog_->tileGroup(tile(2, 1))->getChild(2));
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->getValue(1));
  // The same loaded node under both children: nothing is read again.
  const osg::Node* surface = model->getChild(0)->asGroup()->getChild(0)->asGroup()->getChild(0);
  EXPECT_EQ(model->getChild(1)->asGroup()->getChild(0), surface);
  const osg::StateSet* textured = model->getChild(0)->getStateSet();
  dialog_->action("Texture")->trigger();
  EXPECT_NE(model->getChild(0)->getStateSet(), textured);
  EXPECT_EQ(model->getChild(0)->asGroup()->getChild(0)->asGroup()->getChild(0), surface);
  frames();
  shot("wireframe-untextured");
  dialog_->action("Texture")->trigger();
  EXPECT_EQ(model->getChild(0)->getStateSet(), textured);
  dialog_->action("Wireframe")->trigger();
  EXPECT_FALSE(model->getValue(1));
}

TEST_F(TilesDialog, UnreadableProductionsFallBackToThePointCloud) {
  using Fixture = HerzJesusTiling::ProductionFixture;
  MasterKernel::Production* broken = nullptr;
  MasterKernel::Production* empty = nullptr;
  MasterKernel::Production* damaged = nullptr;
  const auto prepare = [&](HerzJesusTiling& t) {
    ASSERT_EQ(t.writeProduction("Damaged <tile>", Fixture(), &damaged), "");
    ASSERT_EQ(t.writeProduction("Empty", Fixture(), &empty), "");
    ASSERT_EQ(t.writeProduction("Broken & gone", Fixture(), &broken), "");
    // The scene file of "Broken & gone" names no model any more, "Empty" lost its tiles, and
    // one tile file of "Damaged <tile>" holds nothing readable.
    ASSERT_TRUE(
        MasterKernel::writeLvxScene(broken->destination(), broken->name(), " --max_paged_lod 5 "));
    ASSERT_TRUE(std::filesystem::exists(broken->sceneFilePath()));
    std::filesystem::remove_all(empty->sceneFilePath().parent_path() / "Data");
    const auto tileFile =
        damaged->sceneFilePath().parent_path() / "Data" / "Tile_11" / "Tile_11.lvx";
    ASSERT_TRUE(std::filesystem::exists(tileFile));
    std::ofstream(tileFile, std::ios::binary) << std::string(64, '\x7f');
    // The broken one has the most completed jobs, then the empty one: both are tried first.
    for (MasterKernel::Production* p : {damaged, empty})
      p->job("Tile_00")->setStatus(MasterKernel::JobStatus::Pending);
    damaged->job("Tile_10")->setStatus(MasterKernel::JobStatus::Pending);
  };
  lvx::testing::ModalDialogDriver driver;
  driver.expectMessageBox(
      "Error", "Could not open production 'Broken & gone'. It will be removed from the list.",
      "OK");
  tiling_ = HerzJesusTiling::make(true);
  if (!tiling_) GTEST_SKIP() << "the photo sets are not here";
  prepare(*tiling_);
  dialog_ = std::make_unique<Dlg_internalTiles3dView>(nullptr, true);
  dialog_->resize(1039, 746);
  dialog_->setModal(false);
  dialog_->selectTiles(tiling_->recons, {}, nullptr);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_TRUE(dialog_->showsPointCloud());
  EXPECT_EQ(dialog_->displayedProduction(), nullptr);
  QStringList offered;
  for (QAction* action : dialog_->modelMenu()->actions()) offered << action->text();
  EXPECT_EQ(offered, QStringList({"Point cloud", "Damaged <tile>", "Empty"}));

  driver.expectMessageBox("Warning", "Production 'Empty' contains no tiles for the moment.", "OK");
  dialog_->action("Empty")->trigger();
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_TRUE(dialog_->showsPointCloud());
  EXPECT_EQ(dialog_->displayedProduction(), nullptr);

  // A damaged tile file leaves that tile out.
  dialog_->action("Damaged <tile>")->trigger();
  ASSERT_EQ(dialog_->displayedProduction(), damaged);
  EXPECT_EQ(dynamic_cast<osg::Switch*>(dialog_->tileGroup(tile(1, 1))->getChild(2)), nullptr);
  EXPECT_NE(dynamic_cast<osg::Switch*>(dialog_->tileGroup(tile(1, 2))->getChild(2)), nullptr);
  EXPECT_EQ(dialog_->windowTitle(), "Quality control - Reconstruction 1 - Damaged <tile>");
}

TEST_F(TilesDialog, PicksTilesModallyInTheProgramsOneDialog) {
  tiling_ = HerzJesusTiling::make(false);
  if (!tiling_) GTEST_SKIP() << "the photo sets are not here";
  Dlg_internalTiles3dView& dialog = tileInspectionDialog();
  EXPECT_EQ(&tileInspectionDialog(), &dialog);
  // Without a reconstruction nothing opens: the viewer stays paused and empty.
  dialog.selectTiles(nullptr, {tile(1, 1)}, nullptr);
  EXPECT_EQ(dialog.reconstruction(), nullptr);
  EXPECT_EQ(dialog.tilesRoot()->getNumChildren(), 0u);
  EXPECT_EQ(dialog.viewerWidget()->pauseCount, 1);
  std::vector<InternalTile*> result;
  {
    lvx::testing::ModalDialogDriver driver;
    driver.expect("the tile dialog", [&](QWidget* shown) {
      EXPECT_EQ(shown, &dialog);
      EXPECT_EQ(dialog.countLabel()->text(), "2/9 tiles selected");
      EXPECT_TRUE(dialog.windowTitle().startsWith("Selection from 3D view - "));
      EXPECT_EQ(dialog.findChild<QStatusBar*>()->findChildren<QLabel*>().front()->text(),
                "Select 3D model tiles and click OK to validate");
      lvx::testing::saveScreenScreenshot("picking");
      QTest::mouseClick(dialog.form().pbbox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    EXPECT_TRUE(selectTilesIn3d(*tiling_->recons, {tile(2, 2), tile(0, 1)}, result));
  }
  EXPECT_EQ(result, (std::vector<InternalTile*>{tile(0, 1), tile(2, 2)}));
  EXPECT_EQ(dialog.tilesRoot()->getNumChildren(), 0u);
  {
    lvx::testing::ModalDialogDriver driver;
    driver.expect("the tile dialog", [&](QWidget*) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_FALSE(selectTilesIn3d(*tiling_->recons, {tile(1, 1)}, result));
  }
  EXPECT_TRUE(result.empty());
  delete &dialog;
}

}  // namespace
}  // namespace lvx::master
