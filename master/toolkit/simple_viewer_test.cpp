// The simple viewer dialog as a user meets it: a small textured model in the dialog's viewer, the
// two switches clicked under the virtual X server.
#include "master/toolkit/simple_viewer.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QOpenGLWidget>
#include <QTest>

#include <fstream>
#include <functional>

#include "master/viewer/viewer_widget.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/screenshot.h"
#include "viewer/rendering_manipulator.h"
#include "viewer/scene_hud.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::saveScreenshot;

// A flat 10 x 10 grid of quads textured with a red and yellow checker, as an OBJ with its
// material and picture.
fs::path writeCheckerModel(const fs::path& folder) {
  // The picture has 8 x 8 cells of 8 pixels. A cell is red when its column and row add up to an
  // odd number: pixel (8, 0) is red, pixel (0, 0) yellow. So half of the surface is red.
  QImage checker(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      checker.setPixel(x, y, ((x / 8 + y / 8) % 2) ? qRgb(230, 30, 30) : qRgb(240, 220, 20));
  checker.save(QString::fromStdString((folder / "checker.png").string()));
  // The temporary stream is destroyed at the end of the statement, which closes the file.
  std::ofstream(folder / "grid.mtl") << "newmtl checker\nKd 1 1 1\nmap_Kd checker.png\n";
  std::ofstream obj(folder / "grid.obj");
  obj << "mtllib grid.mtl\nusemtl checker\n";
  constexpr int n = 10;
  // Writes 11 x 11 vertices row by row, each with its own texture coordinate from 0 to 1, so that
  // one index serves for both.
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      obj << "v " << i << ' ' << j << " 0\nvt " << double(i) / n << ' ' << double(j) / n << '\n';
  obj << "vn 0 0 1\n";
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // OBJ indices start at 1 and a row holds n + 1 vertices. The first quad has a = 1, b = 2, c
      // = 13, d = 12, which runs counter-clockwise around the normal (0, 0, 1).
      const int a = j * (n + 1) + i + 1, b = a + 1, c = b + n + 1, d = a + n + 1;
      obj << "f " << a << '/' << a << "/1 " << b << '/' << b << "/1 " << c << '/' << c << "/1 " << d
          << '/' << d << "/1\n";
    }
  return folder / "grid.obj";
}

// The part of the pixels, from 0 to 1, for which the predicate holds. The image must not be empty,
// as its area is the divisor.
double share(const QImage& image, const std::function<bool(QRgb)>& holds) {
  long count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += holds(image.pixel(x, y)) ? 1 : 0;
  return double(count) / (double(image.width()) * image.height());
}

// The checker's red (230, 30, 30) passes, while its yellow (240, 220, 20) fails on green. The
// margins leave room for blended pixels.
bool red(QRgb p) { return qRed(p) > 150 && qGreen(p) < 80 && qBlue(p) < 80; }
bool black(QRgb p) { return qRed(p) < 30 && qGreen(p) < 30 && qBlue(p) < 30; }
// Grey means neighbouring channels less than 6 apart; the lower bound on red keeps black lines out
// of the count.
bool grey(QRgb p) {
  return qRed(p) > 60 && std::abs(qRed(p) - qGreen(p)) < 6 && std::abs(qGreen(p) - qBlue(p)) < 6;
}

class SimpleViewerDialog : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    viewer_ = new viewer::LVXViewerWidget;
    dialog_ = std::make_unique<Dlg_simpleViewer>(viewer_);
    dialog_->resize(640, 520);
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    // The scene is created after the dialog, so the switches have to find it when they are
    // clicked.
    viewer::createViewerScene(*viewer_);
    viewer::LVXProject project;
    project.models = {writeCheckerModel(folders().temp)};
    ASSERT_TRUE(viewer_->scene()->setup(project));
    // With the HUD and the environment out of the picture, the colour shares measured later come
    // from the model.
    viewer_->scene()->hud()->setHidden(true);
    viewer_->scene()->renderingManipulator()->setEnvironmentVisible(false);
    viewer_->zoomHome();
    for (int frame = 0; frame < 5; ++frame) viewer_->renderFrame();
  }
  void TearDown() override {
    // The dialog goes first, since its destructor hands the viewer back without a parent; the
    // delete below then frees it exactly once.
    dialog_.reset();
    delete viewer_;
    GuiTest::TearDown();
  }

  // Clicks the real check box, so the signal connections are tested along with the slots. The
  // frame is rendered after the click, so that the picture shows the new state.
  QImage clickAndLook(const char* box, const QString& step) {
    QTest::mouseClick(dialog_->findChild<QCheckBox*>(box), Qt::LeftButton);
    viewer_->renderFrame();
    saveScreenshot(dialog_.get(), step);
    return viewer_->glWidget()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }
  QImage look() {
    viewer_->renderFrame();
    return viewer_->glWidget()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }

  viewer::LVXViewerWidget* viewer_ = nullptr;
  std::unique_ptr<Dlg_simpleViewer> dialog_;
};

TEST_F(SimpleViewerDialog, TheSwitchesDrawTheWireframeAndTheTextures) {
  const QImage textured = look();
  saveScreenshot(dialog_.get(), "textured");
  // The later comparisons need a view with enough red in it, hence an assertion that ends the
  // test.
  ASSERT_GT(share(textured, red), 0.1) << "the checker fills much of the view";
  EXPECT_LT(share(textured, black), 0.001);

  const QImage wireframe = clickAndLook("pcbWireframe", "wireframe");
  // The lines are thin, so a share of 0.3 percent is enough; the red that remains shows that they
  // are laid over the textures and do not replace them.
  EXPECT_GT(share(wireframe, black), 0.003);
  EXPECT_GT(share(wireframe, red), 0.05);

  // The wireframe is still on here: the red goes, the surface turns grey and the black lines stay.
  const QImage plain = clickAndLook("pcbTexture", "wireframe-untextured");
  EXPECT_LT(share(plain, red), 0.001);
  EXPECT_GT(share(plain, grey), 0.2);
  EXPECT_GT(share(plain, black), 0.003);

  // Both switches are clicked back one after the other, and the last picture has to match the
  // first to within 0.01 in its share of red.
  clickAndLook("pcbWireframe", "untextured");
  const QImage back = clickAndLook("pcbTexture", "textured-again");
  EXPECT_LT(share(back, black), 0.001);
  EXPECT_NEAR(share(back, red), share(textured, red), 0.01);
}

TEST_F(SimpleViewerDialog, TheViewerOutlivesTheDialog) {
  EXPECT_EQ(dialog_->viewerWidget(), viewer_);
  // The fixture's raw pointer stays valid after this, and the reset in TearDown then finds nothing
  // left to destroy.
  dialog_.reset();
  EXPECT_EQ(viewer_->parent(), nullptr);
  EXPECT_NE(viewer_->scene(), nullptr);
}

class SimpleViewerWithoutViewer : public lvx::testing::GuiTest {};

TEST_F(SimpleViewerWithoutViewer, TheSwitchesDoNothing) {
  Dlg_simpleViewer dialog(nullptr);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::mouseClick(dialog.findChild<QCheckBox*>("pcbWireframe"), Qt::LeftButton);
  QTest::mouseClick(dialog.findChild<QCheckBox*>("pcbTexture"), Qt::LeftButton);
  // The slots are public, so a direct call must cope with the missing viewer just as a click does.
  dialog.toggleWireframe(true);
  dialog.toggleTexture(false);
  EXPECT_EQ(dialog.viewerWidget(), nullptr);
  saveScreenshot(&dialog, "switches-alone");
}

// A viewer deleted by its owner first leaves the dialog with nothing to switch.
TEST_F(SimpleViewerDialog, AViewerDeletedByItsOwnerIsForgotten) {
  delete viewer_;
  // Cleared so that the delete in TearDown has no effect; otherwise the viewer would be deleted
  // twice.
  viewer_ = nullptr;
  EXPECT_EQ(dialog_->viewerWidget(), nullptr);
  dialog_->toggleWireframe(true);
  dialog_->toggleTexture(false);
}

}  // namespace
}  // namespace lvx::master
