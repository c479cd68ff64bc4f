/*
 * Exercises the export dialog on a scene of two small paged tiles written to a temporary folder.
 * The first tests work on the dialog alone: its proposed values, its refusals, a failed export
 * followed by a good one, and a title that looks like a model path. The parameterized test goes
 * through the main window's action and deletes files between opening and exporting. Exports run
 * inside the click that starts them, so the driver must know its answers before the click, and the
 * results are then read back from disk.
 */
#include "scenecomposer/dlg_save_scene_optimized_copy.h"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <ostream>
#include <string>
#include <vector>

#include "kernel/production/formats/kvt_reader_writer.h"
#include "scenecomposer/main_window.h"
#include "testing/container.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/temp_dir.h"
#include "ui_dlg_save_scene_optimized_copy.h"

namespace lvx::scenecomposer {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A paged tile of one level at "Data/<tile>/<tile>.lvx".
void writeTile(const fs::path& scene, const std::string& tile) {
  osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
  for (const auto& c : {osg::Vec3(0, 0, 0), osg::Vec3(10, 0, 0), osg::Vec3(10, 10, 0)}) {
    v->push_back(c);
  }
  osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
  g->setVertexArray(v.get());
  g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(g.get());
  osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
  lod->addChild(geode.get(), 0, 100);
  // The finer level is only named, never written. The tile loads without it, but an export that
  // needs this level has to fail.
  lod->setFileName(1, tile + "_L1.lvx");
  lod->setRange(1, 100, 1e30f);
  fs::create_directories(scene / "Data" / tile);
  ASSERT_TRUE(osgDB::writeNodeFile(*lod, (scene / "Data" / tile / (tile + ".lvx")).string()));
}

class ExportDialogTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Must come before writeTile, since osgDB picks the writer by file extension.
    KVT::registerModelFormats();
    dir = folders().root / "site";
    writeTile(dir, "A");
    writeTile(dir, "B");
    // The scene has a coordinate system, so the dialog labels its lengths in meters.
    lvx::testing::writeContainer(dir / "site.lvx", "Data/A/A.lvx Data/B/B.lvx --srs EPSG:2056 ",
                                 "args");
    ASSERT_EQ(scene.open(q(dir / "site.lvx")).status, 0);
  }
  fs::path dir;
  LVXScene scene;
};

TEST_F(ExportDialogTest, ShowsTheDefaultsOfTheScene) {
  Dlg_saveSceneOptimizedCopy dialog(nullptr, scene, q(dir / "site.lvx"));
  dialog.show();
  auto& form = dialog.form();
  EXPECT_EQ(form.pleOutputFile->text(), q(dir / "site_opt.lvx"));
  EXPECT_EQ(form.plblMaxViewingDist->text(), "Maximum viewing distance (meters):");
  EXPECT_TRUE(form.plblWarning->isVisible());
  EXPECT_TRUE(form.plblWarning->text().contains("only 2 tiles"));
  saveScreenshot(&dialog, "defaults");

  // With "site_opt.lvx" and "site_opt_2.lvx" taken, the next proposal has to be "site_opt_3.lvx".
  lvx::testing::writeFile(dir / "site_opt.lvx", "");
  lvx::testing::writeFile(dir / "site_opt_2.lvx", "");
  // A changed copy, so that the fixture's scene keeps its coordinate system and its two models.
  LVXScene plain = scene;
  plain.hasSrs = false;
  plain.models.clear();
  // The same tile repeated is enough, as the dialog only counts the entries. 49 is the last count
  // that warns and the 50th, added below, hides the warning.
  for (int k = 0; k < 49; ++k) plain.models << "Data/A/A.lvx";
  EXPECT_TRUE(Dlg_saveSceneOptimizedCopy(nullptr, plain, q(dir / "site.lvx"))
                  .form()
                  .plblWarning->text()
                  .contains("only 49 tiles"));
  plain.models << "Data/A/A.lvx";
  Dlg_saveSceneOptimizedCopy other(nullptr, plain, q(dir / "site.lvx"));
  EXPECT_EQ(other.form().pleOutputFile->text(), q(dir / "site_opt_3.lvx"));
  EXPECT_EQ(other.form().plblMinHeight->text(), "Height (units):");
  // This dialog is never shown, so isVisible would be false in either case; isHidden tells whether
  // the label itself was hidden.
  EXPECT_TRUE(other.form().plblWarning->isHidden());
}

TEST_F(ExportDialogTest, RefusesOtherFoldersTheOpenSceneAndAsksBeforeReplacing) {
  Dlg_saveSceneOptimizedCopy dialog(nullptr, scene, q(dir / "site.lvx"));
  dialog.show();
  auto& form = dialog.form();
  struct Case {
    QString output;
    QString title, text, button;
  };
  // The content is compared at the end to prove that answering Cancel left the file alone.
  lvx::testing::writeFile(dir / "taken.lvx", "keep");
  const Case cases[] = {
      {q(folders().root / "x.lvx"), "Error", "must be exported in the input scene directory", "OK"},
      {q(dir / "site.lvx"), "Error", "cannot replace the open scene file", "OK"},
      {q(dir / "taken.lvx"), "Confirm file name", "taken.lvx already exists.", "Cancel"},
  };
  for (const Case& c : cases) {
    // setText does not count as choosing through the file dialog, so the folder and replace checks
    // both run on export.
    form.pleOutputFile->setText(c.output);
    // A new driver for each case, so that an unanswered box is blamed on the case that expected
    // it.
    ModalDialogDriver driver;
    driver.expectMessageBox(c.title, c.text, c.button);
    QTest::mouseClick(form.ppbCreateOptimizedCopy, Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilAnswered()) << c.text.toStdString();
  }
  EXPECT_EQ(lvx::testing::readFile(dir / "taken.lvx"), "keep");
  // The root model would be written beside the scene file, so its absence shows that no export
  // began.
  EXPECT_FALSE(fs::exists(dir / "taken.kvt"));
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ExportDialogTest, ReportsTheLogOfAFailureAndClosesOnSuccess) {
  Dlg_saveSceneOptimizedCopy dialog(nullptr, scene, q(dir / "site.lvx"));
  dialog.show();
  auto& form = dialog.form();
  // Makes the export look beyond the top level of the tiles. It then meets A_L1.lvx, which
  // writeTile names but does not create, and the log has to say so.
  form.pgbSkipLowestLOD->setChecked(true);
  form.pleStartingLOD->setText("L9");
  {
    ModalDialogDriver driver;
    driver.expect("the failure", [](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      ASSERT_TRUE(box);
      EXPECT_EQ(box->text().trimmed(), "Failed to export instant loading scene file.");
      EXPECT_TRUE(box->detailedText().contains("Fatal: invalid file A_L1.lvx."));
      saveScreenshot(box, "failure");
      box->accept();
    });
    QTest::mouseClick(form.ppbCreateOptimizedCopy, Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // A failed export must leave no scene file behind. It would also raise the replace question in
  // the second attempt, which expects only the success message.
  EXPECT_FALSE(fs::exists(dir / "site_opt.lvx"));
  // The same dialog is used again, which shows that a failure leaves it open and working.
  form.pgbSkipLowestLOD->setChecked(false);
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Information", "successfully created", "OK");
    QTest::mouseClick(form.ppbCreateOptimizedCopy, Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The two models give way to the single root model, the coordinate system is carried over, and
  // the remaining options come from the untouched form.
  EXPECT_EQ(lvx::testing::readContainer(dir / "site_opt.lvx", "args"),
            "site_opt.kvt --srs EPSG:2056 --navigation_mode orbit --instant_loading --fov 15 "
            "--lod_scale 1 --motion_constraints \"0 0 10 8000\"\n");
  EXPECT_TRUE(fs::exists(dir / "site_opt.kvt"));
}

// A title that ends in ".lvx" is the title, not a model: the copy keeps it as the title and
// gathers only the scene's models.
TEST_F(ExportDialogTest, AnOptionsValueEndingInLvxStaysTheOptionsValue) {
  // "Data/B/B.lvx" is a real tile of this folder, so taking it for a model would succeed and show
  // up as a second child below.
  lvx::testing::writeContainer(dir / "titled.lvx", "Data/A/A.lvx --title Data/B/B.lvx ", "args");
  LVXScene titled;
  ASSERT_EQ(titled.open(q(dir / "titled.lvx")).status, 0);
  Dlg_saveSceneOptimizedCopy dialog(nullptr, titled, q(dir / "titled.lvx"));
  dialog.show();
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Information", "successfully created", "OK");
    QTest::mouseClick(dialog.form().ppbCreateOptimizedCopy, Qt::LeftButton);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  const std::string written = lvx::testing::readContainer(dir / "titled_opt.lvx", "args");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(written.rfind("titled_opt.kvt --title Data/B/B.lvx ", 0), 0u) << written;
  const osg::ref_ptr<osg::Node> root = osgDB::readRefNodeFile((dir / "titled_opt.kvt").string());
  ASSERT_TRUE(root && root->asGroup());
  EXPECT_EQ(root->asGroup()->getNumChildren(), 1u) << "tile A only";
}

// The export from the composer's File menu on a scene whose files went after it was opened:
// it works on the scene as opened, and a scene none of whose models is left writes nothing and
// says why instead of announcing an empty copy.
struct GoneFiles {
  // Also the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // An entry may be a file or a folder, as remove_all takes both.
  std::vector<const char*> removed;  // under the scene folder
  bool exported;
  const char* logLine;  // in the failure's details
};
// Found by GoogleTest through the type's namespace; without it a failing case would be printed as
// raw bytes.
void PrintTo(const GoneFiles& c, std::ostream* out) { *out << c.name; }
const GoneFiles kGoneFiles[] = {
    {"SceneFile", {"site.lvx"}, true, ""},
    {"OneTile", {"Data/B"}, true, ""},
    {"EveryTile", {"Data/A", "Data/B"}, false, "Fatal: none of the scene's models was found."},
};

// Adds the parameter to the fixture, so each case starts with a fresh folder holding both tiles.
class ExportFromTheWindow : public ExportDialogTest,
                            public ::testing::WithParamInterface<GoneFiles> {};

TEST_P(ExportFromTheWindow, OnASceneWhoseFilesWent) {
  const GoneFiles& c = GetParam();
  LVXSceneComposer_mainWindow window;
  window.show();
  window.openSceneFile(q(dir / "site.lvx"));
  ASSERT_TRUE(window.actionSaveSceneOptimizedCopy->isEnabled());
  // Removed after the scene is open and before the export, so the window still lists models whose
  // files are gone.
  for (const char* path : c.removed) fs::remove_all(dir / path);
  ModalDialogDriver driver;
  driver.expect("export dialog", [](QWidget* widget) {
    auto* dialog = qobject_cast<Dlg_saveSceneOptimizedCopy*>(widget);
    ASSERT_TRUE(dialog) << lvx::testing::describeDialog(widget).toStdString();
    QPushButton* create = dialog->form().ppbCreateOptimizedCopy;
    // The click is queued so that this callback returns first. Clicking directly would run the
    // export, with its own message boxes, inside the driver's answer to this dialog.
    QTimer::singleShot(0, create, [create] { QTest::mouseClick(create, Qt::LeftButton); });
  });
  if (c.exported) {
    driver.expectMessageBox("Information", "successfully created", "OK");
  } else {
    driver.expect("the failure", [&](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      ASSERT_TRUE(box) << lvx::testing::describeDialog(widget).toStdString();
      EXPECT_EQ(box->windowTitle(), "Error");
      EXPECT_EQ(box->text().trimmed(), "Failed to export instant loading scene file.");
      // The log holds a warning for a missing model ahead of the fatal line, so both are looked
      // for.
      EXPECT_TRUE(box->detailedText().contains("Warning: Data/A/A.lvx not found."));
      EXPECT_TRUE(box->detailedText().contains(c.logLine)) << box->detailedText().toStdString();
      saveScreenshot(box, QStringLiteral("gone-") + c.name);
      box->accept();
    });
    // A failure leaves the export dialog open. It has to be dismissed, or the triggered action
    // would not return.
    driver.expect("export dialog after the failure",
                  [](QWidget* widget) { static_cast<QDialog*>(widget)->reject(); });
  }
  window.actionSaveSceneOptimizedCopy->trigger();
  EXPECT_TRUE(driver.waitUntilAnswered());
  // Both output files stand or fall together: a failure leaves neither the scene file nor the root
  // model.
  EXPECT_EQ(fs::exists(dir / "site_opt.lvx"), c.exported);
  EXPECT_EQ(fs::exists(dir / "site_opt.kvt"), c.exported);
  if (c.exported) {
    const osg::ref_ptr<osg::Node> root = osgDB::readRefNodeFile((dir / "site_opt.kvt").string());
    ASSERT_TRUE(root && root->asGroup());
    // Two children when only the scene file was removed, one when tile B was.
    EXPECT_EQ(root->asGroup()->getNumChildren(), fs::exists(dir / "Data/B") ? 2u : 1u);
  }
}

// Names each case by its label instead of its index.
INSTANTIATE_TEST_SUITE_P(Files, ExportFromTheWindow, ::testing::ValuesIn(kGoneFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lvx::scenecomposer
