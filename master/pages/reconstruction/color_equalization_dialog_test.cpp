/*
 * Runs the colour equalization dialog on a project of three tiles, once with no colour laws and
 * once through a compute and a delete. The fixture builds the project, writes law files and queues
 * answers for the confirmation box. An answer must be queued before the click that opens the box,
 * because the click returns only after the modal box has closed. Results are then read from the
 * status label, the enabled frames, the tile tags and the merged file.
 */
#include "master/pages/reconstruction/color_equalization_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "data/color_equalization.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "master/pages/reconstruction/tile_tools_testing.h"
#include "master/toolkit/message_box.h"
#include "testing/capture.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

class ColorEqualization : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    project = std::make_unique<lvx::testing::TileToolsProject>(3);
    for (int i = 0; i < 3; ++i) project->giveModels(i, true, true);
  }
  void TearDown() override {
    // The project goes before the base class tears down, the reverse of SetUp.
    project.reset();
    GuiTest::TearDown();
  }
  // Colour laws in the tile's folder, as texturing leaves them.
  void giveLaws(int i) {
    // Measure 7 is common to the tiles and 10 + i is not: tile 0 gets 7 and 10, tile 1 gets 7 and
    // 11. The ASSERT below ends this helper only, not the test that called it.
    KVT::LinearLawMeanEstimator laws;
    laws.addMeasure(7, {2.0, 3.0, 4.0}, 2);
    laws.addMeasure(10 + i, {5.0, 5.0, 5.0}, 1);
    ASSERT_TRUE(laws.save(project->tile(i).colorEqualizationPath()));
  }
  fs::path merged() { return project->recons->directory() / "color_equalization.bin"; }
  QString status(Dlg_colorEqualization& dialog) {
    return dialog.findChild<QLabel*>("plblStatus")->text();
  }
  bool enabled(Dlg_colorEqualization& dialog, const char* frame) {
    return dialog.findChild<QWidget*>(frame)->isEnabled();
  }
  // Answers the confirmation: checks its text, picks the tag entry, presses Yes.
  void confirm(lvx::testing::ModalDialogDriver& driver, const QString& question,
               const QString& informative, int tagEntry) {
    // The callback runs later, when the box opens and confirm has returned, so it captures its
    // arguments by copy. accept() ends the box's exec() and lets the click go on.
    driver.expect(question, [=](QWidget* dialog) {
      auto* box = qobject_cast<Dlg_customMessageBox*>(dialog);
      ASSERT_TRUE(box);
      EXPECT_TRUE(lvx::testing::labelTexts(box).contains(question));
      EXPECT_TRUE(lvx::testing::labelTexts(box).contains(informative))
          << lvx::testing::labelTexts(box).toStdString();
      box->findChild<QComboBox*>("pcbTagChangeChoice")->setCurrentIndex(tagEntry);
      lvx::testing::saveScreenshot(box, "confirmation");
      box->accept();
    });
  }
  std::unique_ptr<lvx::testing::TileToolsProject> project;
};

TEST_F(ColorEqualization, WithoutLawsNothingCanBeDone) {
  Dlg_colorEqualization dialog(nullptr, project->recons);
  dialog.show();
  const QString text = status(dialog);
  EXPECT_TRUE(text.contains("No inter-tile color equalization is defined."));
  EXPECT_TRUE(text.contains("requires multiple textured tiles"));
  // Three textured tiles lack their laws.
  EXPECT_TRUE(text.contains("3 textured tile(s) have been processed before Lumivox version 3"));
  EXPECT_FALSE(enabled(dialog, "pFrameNewColorEqualization"));
  EXPECT_FALSE(enabled(dialog, "pFrameDeleteColorEqualization"));
  // isVisible() is false for any child of a dialog that is not shown, so this check means
  // something only after show().
  EXPECT_FALSE(dialog.findChild<QWidget*>("pFrameWarning")->isVisible());
  lvx::testing::saveScreenshot(&dialog, "none");
}

TEST_F(ColorEqualization, ComputeThenDelete) {
  // Two tiles with laws is the least the dialog accepts. Tile 2 stays without, which is why the
  // box speaks of 2 tiles taking part but 3 completed.
  giveLaws(0);
  giveLaws(1);
  // A tag set beforehand shows that the policy overwrites it.
  project->tile(0).setTag("Type 1");
  lvx::testing::ScopedKernelLog log;
  Dlg_colorEqualization dialog(nullptr, project->recons);
  dialog.show();
  EXPECT_TRUE(status(dialog).contains("involving 2 tiles"));
  ASSERT_TRUE(enabled(dialog, "pFrameNewColorEqualization"));

  lvx::testing::ModalDialogDriver driver;
  confirm(driver, "Do you want to set a new color equalization?",
          "2 tile(s) contain texture information and will be used for the color equalization.\n"
          "3 tile(s) are completed and corresponding textures will be lost.",
          6);  // "Set to Type 3"
  QTest::mouseClick(dialog.findChild<QPushButton*>("ppbNewColorEqualization"), Qt::LeftButton);
  // No answer left over proves that the box did open.
  ASSERT_EQ(driver.pending(), 0);
  EXPECT_TRUE(fs::exists(merged()));
  EXPECT_TRUE(status(dialog).contains("An inter-tile color equalization is defined."));
  EXPECT_TRUE(status(dialog).contains("Created:"));
  EXPECT_FALSE(status(dialog).contains("You can create"));
  EXPECT_FALSE(enabled(dialog, "pFrameNewColorEqualization"));
  EXPECT_TRUE(enabled(dialog, "pFrameDeleteColorEqualization"));
  EXPECT_TRUE(dialog.findChild<QWidget*>("pFrameWarning")->isVisible());
  // Tile 2 took no part, yet its tag changes too: the policy is applied to all tiles.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(project->tile(i).tag(), "Type 3") << i;
  // The new tags are saved after the model's own save of the reset.
  EXPECT_GE(log.saveRequests, 2);
  lvx::testing::saveScreenshot(&dialog, "defined");

  confirm(driver, "Do you really want to remove the current color equalization?", "", 2);
  {
    lvx::testing::Quiet quiet;
    QTest::mouseClick(dialog.findChild<QPushButton*>("ppbDeleteColorEqualization"), Qt::LeftButton);
  }
  ASSERT_EQ(driver.pending(), 0);
  EXPECT_FALSE(fs::exists(merged()));
  EXPECT_TRUE(status(dialog).contains("No inter-tile color equalization is defined."));
  // Enabled again only because the deletion cleared newEqualizationSet_ and both law files are
  // still there.
  EXPECT_TRUE(enabled(dialog, "pFrameNewColorEqualization"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(project->tile(i).tag(), "") << i;
}

}  // namespace
}  // namespace lvx::master
