/*
 * Covers the logo, web publishing, selection files and drag and drop, all on a scene of three
 * tiles that is already open when a test starts. The scene file is written by hand, so its web
 * options are known exactly. Each test changes widgets or calls a slot and then looks at the
 * widgets, the files in the scene folder or the arguments the scene yields. Logo files are read
 * back with the same functions that the window's code uses for its containers.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <string>

#include "kernel/production/lvx_scene.h"
#include "scenecomposer/logo_image.h"
#include "scenecomposer/main_window.h"
#include "testing/container.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/temp_dir.h"

namespace lvx::scenecomposer {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A new QImage holds undefined pixels, so it is filled to make each run store the same picture.
QImage picture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  return image;
}

// The window with its drop handler callable, as the desktop's drag and drop calls it.
class DroppableWindow : public LVXSceneComposer_mainWindow {
 public:
  using LVXSceneComposer_mainWindow::dropEvent;
};

class PanelsTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    scene = folders().root / "city";
    for (const char* tile : {"Tile_1", "Tile_2", "Tile_3"}) {
      fs::create_directories(scene / "Data" / tile);
      lvx::testing::writeFile(scene / "Data" / tile / (std::string(tile) + ".lvx"), "tile");
    }
    // The "args" tag makes this container a scene. The two web options switch the publishing group
    // on.
    lvx::testing::writeContainer(
        scene / "city.lvx",
        "Data/Tile_1/Tile_1.lvx Data/Tile_2/Tile_2.lvx Data/Tile_3/Tile_3.lvx "
        "--url_base http://srv/city --db_threads 16 ",
        "args");
    window.show();
    // Drops are aimed at widget positions, which are reliable only once the window is laid out and
    // on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.openSceneFile(q(scene / "city.lvx"));
  }
  fs::path scene;
  // Built together with the fixture, before SetUp() runs, so the Qt application has to exist by
  // then: a widget cannot be created without one.
  DroppableWindow window;
};

TEST_F(PanelsTest, LogoImportsAreStoredInTheSceneFolderWithinTheSizeLimit) {
  fs::create_directories(folders().root / "elsewhere");
  ASSERT_TRUE(picture(2048, 600).save(q(folders().root / "elsewhere" / "logo.png")));
  // Occupies the first name, so the import has to choose logo_2.kvt and leave this file alone.
  lvx::testing::writeContainer(scene / "logo.kvt", "taken", "png");
  {
    ModalDialogDriver driver;
    driver.expectFileDialog(q(folders().root / "elsewhere" / "logo.png"));
    driver.expectMessageBox("Information",
                            "Logo image 'logo_2.kvt' successfully imported in the scene directory.",
                            "OK");
    QTest::mouseClick(window.m_ppbOpenLogo, Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(window.m_pleLogoFileName->text(), "logo_2.kvt");
  const QImage stored = readLogoImage(q(scene / "logo_2.kvt"));
  // The width limit is 1024: 2048 x 600 is halved to 1024 x 300, keeping the proportions.
  EXPECT_EQ(stored.size(), QSize(1024, 300));
  EXPECT_EQ(window.m_plblLogoInfo->text(), "Size: 1024x300");
  // The preview is 300 wide; 300 * 300 / 1024 is 87.9, cut down to 87.
  EXPECT_EQ(window.m_plblLogo->pixmap(Qt::ReturnByValue).size(), QSize(300, 87));
  EXPECT_TRUE(window.isModified());
  window.m_pwListCategories->setCurrentRow(1);
  saveScreenshot(&window, "logo");

  // A container of pictures of another kind, and a picture claiming 100000 x 100000 pixels.
  lvx::testing::writeContainer(scene / "photo.kvt", "jpeg bytes", "jpg");
  static const char kHuge[] =
      "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x01\x86\xA0\x00\x01"
      "\x86\xA0\x08\x06\x00\x00\x00\xA8\x52\x0B\xC8\x00\x00\x00\x0B\x49\x44\x41\x54\x78\x9C\x63"
      "\x60\x40\x05\x00\x00\x10\x00\x01\x39\xBD\x8F\x65";
  // The length is passed explicitly because the bytes contain zeros, which would end a plain C
  // string; the -1 leaves out the literal's terminator.
  lvx::testing::writeContainer(scene / "huge.kvt", std::string(kHuge, sizeof kHuge - 1), "png");
  for (const char* name : {"photo.kvt", "huge.kvt"}) {
    // Typing a name is enough to refresh the preview. An unusable file must replace the old
    // picture and clear the old size, not leave them standing.
    window.m_pleLogoFileName->setText(name);
    EXPECT_EQ(window.m_plblLogo->text(), "Preview not available") << name;
    EXPECT_TRUE(window.m_plblLogoInfo->text().isEmpty());
  }
  // A small logo is kept as it is; removing the logo empties the preview.
  EXPECT_TRUE(writeLogoImage(picture(200, 100), q(scene / "small.kvt")));
  EXPECT_EQ(readLogoImage(q(scene / "small.kvt")).size(), QSize(200, 100));
  QTest::mouseClick(window.m_ppbRemoveLogo, Qt::LeftButton);
  EXPECT_EQ(window.m_plblLogo->text(), "No logo");
  EXPECT_FALSE(window.m_ppbRemoveLogo->isEnabled());
}

TEST_F(PanelsTest, WebPublishingFollowsTheGroup) {
  EXPECT_TRUE(window.m_pgbWebDiffusion->isChecked());
  EXPECT_EQ(window.m_pspMaxNumConnections->value(), 8);  // 16 clamped
  EXPECT_FALSE(window.m_pFrameInaccessibleLocalModels->isVisible());
  window.m_pwListCategories->setCurrentRow(4);
  saveScreenshot(&window, "web publishing");
  window.m_pgbWebDiffusion->setChecked(false);
  // Switching the group off also resets the connections, from 8 to 1.
  EXPECT_EQ(window.m_pspMaxNumConnections->value(), 1);
  // scene() does not follow the widgets by itself, so the pages are copied into it first.
  window.updateSceneFromPanels();
  // Both web options are gone. Orbit is the default mode and is written out although the opened
  // file did not name one.
  EXPECT_EQ(window.scene().viewerArguments(),
            (QStringList{"Data/Tile_1/Tile_1.lvx", "Data/Tile_2/Tile_2.lvx",
                         "Data/Tile_3/Tile_3.lvx", "--navigation_mode", "orbit"}));
}

TEST_F(PanelsTest, SelectionFilesSelectByBaseName) {
  window.m_pwListModels->item(0)->setSelected(true);
  window.m_pwListModels->item(2)->setSelected(true);
  // The second round finds selection.txt on disk, so the dialog must propose selection_2.txt.
  for (const char* name : {"selection.txt", "selection_2.txt"}) {
    ModalDialogDriver driver;
    driver.expect("the save dialog", [&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_TRUE(files);
      EXPECT_EQ(files->selectedFiles().value(0), q(scene / name));
      // accept() is protected in QFileDialog, so it is called through the meta-object.
      QMetaObject::invokeMethod(files, "accept");
    });
    window.saveSelection();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(lvx::testing::readFile(scene / "selection.txt"), "Tile_1\nTile_3\n");
  // Blanks around a name are ignored, and Tile_9, which matches no model, is passed over.
  lvx::testing::writeFile(scene / "pick.txt", "  Tile_2 \nTile_9\n");
  {
    ModalDialogDriver driver;
    driver.expectFileDialog(q(scene / "pick.txt"));
    window.loadSelection();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // Loading replaces the selection: rows 0 and 2 were selected before and are not in the file.
  EXPECT_FALSE(window.m_pwListModels->item(0)->isSelected());
  EXPECT_TRUE(window.m_pwListModels->item(1)->isSelected());
  EXPECT_FALSE(window.m_pwListModels->item(2)->isSelected());
  window.inverseSelection();
  EXPECT_EQ(window.m_pwListModels->selectedItems().size(), 2);
  // The selection is not part of the scene, so changing it needs no saving.
  EXPECT_FALSE(window.isModified());
}

TEST_F(PanelsTest, DropsAddModelsOrOpenScenes) {
  fs::create_directories(scene / "more");
  lvx::testing::writeFile(scene / "more" / "m.obj", "o");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(q(scene / "more" / "m.obj")),
                QUrl::fromLocalFile(q(scene / "city.lvx"))});
  // The drop position decides between adding a model and opening a scene, so a point inside the
  // list is converted to window coordinates.
  const QPoint onList = window.m_pwListModels->viewport()->mapTo(&window, QPoint(20, 20));
  QDropEvent drop(onList, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  ModalDialogDriver driver;
  // city.lvx is a scene and is refused, while m.obj from the same drop is still added as the
  // fourth row.
  driver.expectMessageBox("Error", "Failed to add model", "OK");
  window.dropEvent(&drop);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(window.m_pwListModels->count(), 4);
  EXPECT_EQ(window.m_pwListModels->item(3)->text(), "more/m.obj");
  EXPECT_TRUE(window.isModified());
  EXPECT_TRUE(drop.isAccepted());

  // Anywhere else, the first file opens as the scene (after the save question).
  lvx::testing::writeContainer(scene / "other.lvx", "Data/Tile_1/Tile_1.lvx ", "args");
  QMimeData other;
  other.setUrls({QUrl::fromLocalFile(q(scene / "other.lvx"))});
  QDropEvent elsewhere(window.m_pwListCategories->mapTo(&window, QPoint(5, 5)), Qt::CopyAction,
                       &other, Qt::LeftButton, Qt::NoModifier);
  // The model added by the first drop left the scene modified, so the question comes up here.
  driver.expectMessageBox("Warning", "has been modified", "No");
  window.dropEvent(&elsewhere);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(window.windowTitle(), "Lumivox SceneComposer [other.lvx]");
  EXPECT_EQ(window.m_pwListModels->count(), 1);
}

}  // namespace
}  // namespace lvx::scenecomposer
