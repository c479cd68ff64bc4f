/*
 * Drives the aerotriangulation wizard with clicks, keystrokes and combo picks, then checks both
 * what its widgets show and what was written to the AT behind them. The fixture builds a project
 * with one input block of photos. A test first sets poses, components or control points on that
 * input, then clones it into an output block and opens the wizard on the output's AT. The order
 * matters because the clone carries the input's state to the output. Where a call opens a modal
 * dialog, a driver is given the answer beforehand, since the call does not return until the dialog
 * is closed.
 */
#include "master/pages/block/at_definition_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "jobs/presets.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/project.h"
#include "testing/datasets.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "ui_dlg_ATDefinition.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;
using MasterKernel::EstimatedParameter;
using MasterKernel::EstimationPolicy;
using MasterKernel::PositioningMode;

// A project with an input block of the sceaux-castle photos (one photogroup from their EXIF)
// and the output block that an AT submission makes of it.
class ATWizard : public lvx::testing::GuiTest {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so without the photo sets
  // the members below stay null and are never used.
  void SetUp() override {
    GuiTest::SetUp();
    const auto datasets = lvx::testing::datasetsDir();
    if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
    root = scratchPath("castle").toStdString();
    fs::create_directories(root);
    project.setFilePath(root / "castle.lvp");
    input = project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
    input->setName("Castle");
    // The extension match is case-sensitive: a file ending in ".jpg" would be left out and the
    // count below would fail.
    for (const auto& entry : fs::directory_iterator(*datasets / "sceaux-castle" / "images"))
      if (entry.path().extension() == ".JPG") photos.push_back(entry.path());
    // Directory iteration has no specified order; sorting makes the photos enter the block in the
    // same order on every machine.
    std::sort(photos.begin(), photos.end());
    for (const fs::path& photo : photos) ASSERT_TRUE(input->photogroups().addPhoto(photo));
    // Later expectations rest on this count: "2/11 photos", the 8 + 3 split into components and
    // the 11 groups after ungrouping.
    ASSERT_EQ(input->photogroups().numPhotos(), 11u);
  }

  // The output block as the AT command makes it, after the input was prepared.
  MasterKernel::AT& makeOutput() {
    // The project owns the new block and `output` only points to it. A second call adds another
    // block, so a test that wants a fresh output removes the old one first.
    output = project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
    // this one returns a reference.
    EXPECT_TRUE(output->clone(MasterKernel::Block::CloneMode::ATResult, input));
    return *output->at();
  }

  // Flattens the input's photogroups into borrowed pointers; the groups keep ownership. Writing
  // through them edits the input block, so tests do it before makeOutput() to have the values
  // cloned.
  std::vector<MasterKernel::Photo*> inputPhotos() {
    std::vector<MasterKernel::Photo*> all;
    for (const auto& group : input->photogroups().list())
      for (const auto& photo : group->photos()) all.push_back(photo.get());
    return all;
  }

  // Picks an entry of a combo box as the user does.
  static void pick(QComboBox* combo, int index) {
    // setCurrentIndex alone does not emit `activated`, which Qt reserves for a choice made by the
    // user. Emitting it by hand reaches the slots that a real pick would reach.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }

  fs::path root;
  std::vector<fs::path> photos;
  MasterKernel::Project project;
  MasterKernel::Block* input = nullptr;
  // Null until makeOutput() runs; the positioning test relies on this to know whether an earlier
  // output must be removed.
  MasterKernel::Block* output = nullptr;
};

TEST_F(ATWizard, OneComponentSkipsTheComponentsPageAndPositionsNeedThreePhotos) {
  // Two positioned photos of eleven: the photo positioning mode cannot be offered, and a stored
  // mode that needs it shows as automatic vertical.
  auto all = inputPhotos();
  all[0]->poseCenter = KVT::Vec3{1, 2, 3};
  all[1]->poseCenter = KVT::Vec3{4, 5, 6};
  MasterKernel::AT& at = makeOutput();
  // Stored before the wizard is built, so the wizard opens on a mode that two positioned photos
  // cannot support.
  at.positioningMode = PositioningMode::RigidRegistrationFromImagePositions;
  Dlg_ATDefinition wizard(nullptr, &at);
  auto& ui = wizard.form();
  wizard.show();
  EXPECT_EQ(wizard.windowTitle(), "Aerotriangulation definition");
  EXPECT_EQ(ui.plblId->text(), "ID: <b>" + QString::fromStdString(output->id()) + "</b>");
  EXPECT_EQ(ui.pleName->text(), "Castle - AT");
  EXPECT_FALSE(ui.ppbBack->isEnabled());
  EXPECT_FALSE(ui.ppbOk->isEnabled());
  // The category rows are 0 name, 1 components, 2 positioning and 3 settings. No photo was
  // assigned to a component here, so row 1 is disabled and Next and Back step over it.
  EXPECT_FALSE(ui.pwListCategories->item(1)->flags() & Qt::ItemIsEnabled);
  saveScreenshot(&wizard, "name page");

  QTest::mouseClick(ui.ppbNext, Qt::LeftButton);
  EXPECT_EQ(ui.pwStackedCategories->currentWidget(), ui.pPagePositioning) << "components skipped";
  EXPECT_FALSE(ui.prbPos_rigidRegistrationFromGPSMetadata->isEnabled());
  EXPECT_EQ(ui.prbPos_rigidRegistrationFromGPSMetadata->text(),
            "Use photo positioning data (2/11 photos have positioning data)");
  EXPECT_TRUE(ui.prbPos_automaticVertical->isChecked());
  EXPECT_EQ(ui.plblControlPointsInfo->text(), "0 valid control point(s).");
  EXPECT_TRUE(ui.pFrameControlPointsWarning->isVisible());
  EXPECT_FALSE(ui.prbPos_adjustmentFromControlPoints->isEnabled());
  saveScreenshot(&wizard, "positioning page");

  QTest::mouseClick(ui.ppbBack, Qt::LeftButton);
  EXPECT_EQ(ui.pwStackedCategories->currentWidget(), ui.pPageBlockName) << "back skips it too";
  EXPECT_EQ(at.positioningMode, PositioningMode::AutomaticVertical) << "written on leaving";

  // Leaving the page with Arbitrary writes it.
  ui.pwListCategories->setCurrentRow(2);
  // Here the page is left by selecting another row instead of clicking Back; both ways must write
  // the chosen mode to the AT.
  ui.prbPos_arbitrary->setChecked(true);
  ui.pwListCategories->setCurrentRow(3);
  EXPECT_EQ(at.positioningMode, PositioningMode::Arbitrary);
  EXPECT_EQ(ui.ppbOk->styleSheet(), "font:bold");
  EXPECT_TRUE(ui.ppbOk->isEnabled());
  EXPECT_FALSE(ui.ppbNext->isEnabled());
}

// Walks through positioned photos and measured control points on both sides of the threshold of
// three. With {3, 0} the photo mode is offered; with {11, 2} two points are still too few for the
// control point modes; with {0, 3} only the control point modes are offered.
TEST_F(ATWizard, ThePositioningRadiosFollowPhotoPositionsAndControlPoints) {
  struct Case {
    int positioned;
    int measuredPoints;  // control points with two measurements each
    bool byPhotos, byPoints;
  } cases[] = {
      {0, 0, false, false}, {3, 0, true, false}, {11, 2, true, false}, {0, 3, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.positioned << " positioned, " << c.measuredPoints << " points");
    auto all = inputPhotos();
    // Every photo is rewritten, with nullopt past the count, because the input block is shared by
    // all cases: going from 11 positioned to 0 must leave no position behind.
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i]->poseCenter =
          int(i) < c.positioned ? std::optional<KVT::Vec3>(KVT::Vec3{1, 2, 3}) : std::nullopt;
    input->controlPoints().points.clear();
    for (int p = 0; p < c.measuredPoints; ++p) {
      MasterKernel::ControlPoint point;
      point.name = "GCP" + std::to_string(p);
      // Each point is measured in the same two photos, referred to by photo id.
      point.measurements = {{all[0]->id, {10, 10}}, {all[1]->id, {20, 20}}};
      input->controlPoints().points.push_back(point);
    }
    // Drops the output of the previous case; on the first pass there is none. The previous wizard
    // was destroyed at the end of its loop body, so it no longer refers to the AT removed here.
    if (output) project.removeBlock(output, 16);
    MasterKernel::AT& at = makeOutput();
    Dlg_ATDefinition wizard(nullptr, &at);
    auto& ui = wizard.form();
    ui.pwListCategories->setCurrentRow(2);
    EXPECT_EQ(ui.prbPos_rigidRegistrationFromGPSMetadata->isEnabled(), c.byPhotos);
    EXPECT_EQ(ui.prbPos_adjustmentFromControlPoints->isEnabled(), c.byPoints);
    EXPECT_EQ(ui.prbPos_rigidRegistrationFromControlPoints->isEnabled(), c.byPoints);
    // This wizard is never shown, so isVisible() would be false in every case. isHidden() reports
    // whether the frame itself was hidden.
    EXPECT_EQ(ui.pFrameControlPointsWarning->isHidden(), c.byPoints);
    // The label counts valid points even when they are too few: with two points it reads "2 valid
    // control point(s)." while both control point modes stay disabled.
    EXPECT_EQ(ui.plblControlPointsInfo->text(),
              QString("%1 valid control point(s).").arg(c.measuredPoints));
  }
}

TEST_F(ATWizard, AnEmptyOrDuplicateNameCannotBeSubmittedFromAnyPage) {
  MasterKernel::AT& at = makeOutput();
  // Taken after the output was made, so the last check proves that neither the refused nor the
  // accepted submission adds or removes a block.
  const auto blocks = project.blocks().size();
  Dlg_ATDefinition wizard(nullptr, &at);
  auto& ui = wizard.form();
  wizard.show();
  ui.pleName->selectAll();
  QTest::keyClick(ui.pleName, Qt::Key_Backspace);
  EXPECT_EQ(ui.plblWarning->text(), "Please enter a valid block name.");
  EXPECT_FALSE(ui.ppbNext->isEnabled());
  // The last keystroke completes the name of the input block, which is the sibling that makes it a
  // duplicate.
  QTest::keyClicks(ui.pleName, "Castle");
  EXPECT_EQ(output->name(), "Castle") << "the name is taken at each keystroke";
  EXPECT_EQ(ui.plblWarning->text(),
            "'Castle' already exists in the project, please choose a new name.");
  EXPECT_TRUE(ui.pFrameWarning->isVisible());
  saveScreenshot(&wizard, "duplicate name");

  // The list jumps to the last page, where Submit is enabled: Submit still refuses the name.
  ui.pwListCategories->setCurrentRow(3);
  ASSERT_TRUE(ui.ppbOk->isEnabled());
  QTest::mouseClick(ui.ppbOk, Qt::LeftButton);
  EXPECT_TRUE(wizard.isVisible());
  // Rejected is also the initial result of a QDialog, so it is the visibility check above that
  // shows the wizard was not closed.
  EXPECT_EQ(wizard.result(), QDialog::Rejected);
  EXPECT_EQ(ui.pwStackedCategories->currentWidget(), ui.pPageBlockName);
  EXPECT_TRUE(ui.pFrameWarning->isVisible());

  // Appends to the "Castle" still in the field, giving "Castle 2", which is unique and clears the
  // warning.
  QTest::keyClicks(ui.pleName, " 2");
  EXPECT_TRUE(ui.ppbNext->isEnabled());
  EXPECT_TRUE(ui.pFrameWarning->isHidden());
  ui.pwListCategories->setCurrentRow(3);
  QTest::mouseClick(ui.ppbOk, Qt::LeftButton);
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
  EXPECT_EQ(output->name(), "Castle 2");
  EXPECT_EQ(project.blocks().size(), blocks);
}

// Follows the settings page through edits, preset switches and linked policy rows. A policy combo
// lists only the allowed policies, so the indexes picked below hold because posing every photo
// allows all four: 0 compute, 1 adjust, 2 adjust within tolerance, 3 keep.
TEST_F(ATWizard, PresetsKeepTheCustomValuesAndPolicyRowsStayConsistent) {
  for (MasterKernel::Photo* photo : inputPhotos()) {  // every photo posed: all policies allowed
    photo->poseCenter = KVT::Vec3{1, 2, 3};
    photo->poseRotation = KVT::Matrix_3::identity();
  }
  MasterKernel::AT& at = makeOutput();
  Dlg_ATDefinition wizard(nullptr, &at);
  auto& ui = wizard.form();
  wizard.show();
  ui.pwListCategories->setCurrentRow(3);
  QTest::mouseClick(ui.ppbMoreOptions, Qt::LeftButton);
  EXPECT_EQ(ui.ppbMoreOptions->text(), "Fewer options");
  EXPECT_EQ(ui.pcbPreset->currentText(), "Default");
  EXPECT_EQ(ui.pcbEstCenter->currentText(), "Adjust") << "proposed for posed photos";
  EXPECT_EQ(ui.pcbEstRotation->currentText(), "Adjust");
  EXPECT_EQ(ui.plblAdvancedSettingsSummary->text(), "No item defined.");

  pick(ui.pcbEstCenter, 2);  // adjust within tolerance
  EXPECT_TRUE(ui.pFrameEstCenterTolerance->isEnabled());
  ui.pleEstCenterTolerance->selectAll();
  QTest::keyClicks(ui.pleEstCenterTolerance, "0.5");
  EXPECT_EQ(at.settings.policy(EstimatedParameter::PhotoCenters).tolerance, 0.5);
  // The text must survive the model updates made at each keystroke. If the field were refilled
  // from the stored number after "0.", the dot would be lost and the next key would give "05".
  EXPECT_EQ(ui.pleEstCenterTolerance->text(), "0.5");
  EXPECT_EQ(ui.pcbPreset->currentText(), "Custom");
  // Neither a negative nor a non-finite tolerance is stored.
  for (const char* bad : {"-3", "inf", "nan"}) {
    ui.pleEstCenterTolerance->selectAll();
    QTest::keyClicks(ui.pleEstCenterTolerance, bad);
    // Bad input resets the tolerance to zero; the 0.5 entered before is not kept.
    EXPECT_EQ(at.settings.policy(EstimatedParameter::PhotoCenters).tolerance, 0.0) << bad;
  }
  ui.pleEstCenterTolerance->selectAll();
  // Puts back a value that differs from the default, so that its return after the preset switch
  // below proves something.
  QTest::keyClicks(ui.pleEstCenterTolerance, "0.5");
  saveScreenshot(&wizard, "custom settings");

  // Default, then Custom again: the custom values come back.
  pick(ui.pcbPreset, 0);
  EXPECT_EQ(at.settings, at.defaultSettings());
  EXPECT_FALSE(ui.pFrameEstCenterTolerance->isEnabled());
  pick(ui.pcbPreset, 1);
  EXPECT_EQ(at.settings.policy(EstimatedParameter::PhotoCenters).policy,
            EstimationPolicy::AdjustWithinTolerance);
  EXPECT_EQ(at.settings.policy(EstimatedParameter::PhotoCenters).tolerance, 0.5);

  // Rotation computed: position computed too, tolerance row off.
  pick(ui.pcbEstRotation, 0);
  // The position was on adjust within tolerance until this pick; choosing Compute for the rotation
  // pulls it along, in the widget and in the AT.
  EXPECT_EQ(ui.pcbEstCenter->currentText(), "Compute");
  EXPECT_FALSE(ui.pFrameEstCenterTolerance->isEnabled());
  EXPECT_EQ(at.settings.policy(EstimatedParameter::PhotoCenters).policy, EstimationPolicy::Compute);
  // Position kept: the rotation is adjusted rather than computed.
  pick(ui.pcbEstCenter, 3);
  EXPECT_EQ(ui.pcbEstRotation->currentText(), "Adjust");
  // Tie points kept: the pair selection and keypoint rows are off.
  pick(ui.pcbEstTiePoints, 3);
  EXPECT_FALSE(ui.pFramePairSelectionMode->isEnabled());
  EXPECT_FALSE(ui.pFrameKeyPointsDensity->isEnabled());
}

// Goes through the outcomes of loading a preset: failure, first load, replace and merge, then a
// failed save and the removal. The settings carry over from one step to the next, so the order of
// the steps matters.
TEST_F(ATWizard, PresetFilesLoadReplaceOrMergeAndFailuresAreReported) {
  MasterKernel::AT& at = makeOutput();
  // Two preset files written from parameter sets.
  MasterKernel::ATSettings source;
  source.setATParams(lvx::jobs::ATParams{});
  const fs::path first = root / "first.cfg";
  const fs::path second = root / "second.cfg";
  // Both files hold the same parameters; only the preset name, taken from the file name without
  // its extension, tells which was loaded.
  ASSERT_TRUE(source.saveParamsPreset(first));
  ASSERT_TRUE(source.saveParamsPreset(second));
  const fs::path junk = root / "junk.cfg";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(junk) << "not a preset";

  Dlg_ATDefinition wizard(nullptr, &at);
  auto& ui = wizard.form();
  wizard.show();
  ui.pwListCategories->setCurrentRow(3);
  {
    // The expectation is registered before the load because the message box blocks inside
    // loadPresetFile until it is answered.
    ModalDialogDriver driver;
    driver.expectMessageBox("Error", "Could not load preset file.", "OK");
    wizard.loadPresetFile(QString::fromStdString(junk.string()));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // A failed load must leave the AT without a parameter set; otherwise the next load would ask
  // whether to replace or merge.
  EXPECT_FALSE(at.settings.atParams);

  wizard.loadPresetFile(QString::fromStdString(first.string()));  // nothing asked
  ASSERT_TRUE(at.settings.atParams);
  EXPECT_EQ(at.settings.presetName, "first");
  EXPECT_EQ(ui.plblAdvancedSettingsSummary->text(), "1 item defined.");
  EXPECT_EQ(ui.plblAdvancedSettingsName->text(), "first");
  EXPECT_EQ(ui.pcbPreset->currentText(), "Custom");

  {
    ModalDialogDriver driver;
    driver.expect("replace or merge", [](QWidget* dialog) {
      QTest::mouseClick(dialog->findChild<QAbstractButton*>("pCmdLinkReplacePreset"),
                        Qt::LeftButton);
    });
    wizard.loadPresetFile(QString::fromStdString(second.string()));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(at.settings.presetName, "second");
  {
    ModalDialogDriver driver;
    driver.expect("replace or merge", [](QWidget* dialog) {
      QTest::mouseClick(dialog->findChild<QAbstractButton*>("pCmdLinkMergePresets"),
                        Qt::LeftButton);
    });
    wizard.loadPresetFile(QString::fromStdString(first.string()));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // A merge joins the names with the one already loaded first: "second" was in place and "first"
  // was added to it.
  EXPECT_EQ(at.settings.presetName, "second + first");
  saveScreenshot(&wizard, "merged preset");

  // A file that cannot be written is reported.
  {
    ModalDialogDriver driver;
    // The "missing" directory was never created, so the file chosen in the dialog cannot be opened
    // for writing.
    driver.expectFileDialog(QString::fromStdString((root / "missing" / "out.cfg").string()));
    driver.expectMessageBox("Error", "Could not save preset file.", "OK");
    wizard.showSavePreset();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }

  QTest::mouseClick(ui.ppbRemoveAdvancedSettings, Qt::LeftButton);
  EXPECT_FALSE(at.settings.atParams);
  EXPECT_EQ(ui.plblAdvancedSettingsSummary->text(), "No item defined.");
  EXPECT_TRUE(ui.pFrameAdvancedSettings->isHidden());
  // Removing the parameter set does not bring the preset back to Default.
  EXPECT_EQ(ui.pcbPreset->currentText(), "Custom");
}

TEST_F(ATWizard, APresetDroppedOnTheLowLevelAreaLoadsAndElsewhereDoesNothing) {
  MasterKernel::AT& at = makeOutput();
  MasterKernel::ATSettings source;
  source.setATParams(lvx::jobs::ATParams{});
  const fs::path preset = root / "dropped.cfg";
  ASSERT_TRUE(source.saveParamsPreset(preset));
  // Dlg_ATDefinition keeps dropEvent protected; this local subclass makes it public so the test
  // can call it directly, without a real drag.
  struct Wizard : Dlg_ATDefinition {
    using Dlg_ATDefinition::Dlg_ATDefinition;
    using Dlg_ATDefinition::dropEvent;
  } wizard(nullptr, &at);
  auto& ui = wizard.form();
  wizard.show();
  ui.pwListCategories->setCurrentRow(3);
  QTest::mouseClick(ui.ppbMoreOptions, Qt::LeftButton);
  QApplication::processEvents();  // the frames shown are laid out
  auto drop = [&](QWidget* target) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(preset.string()))});
    // The event goes to the wizard, so the target's centre is converted to wizard coordinates.
    // Inside this lambda `at` is the drop point and hides the AT.
    const QPoint at = target->mapTo(&wizard, target->rect().center());

    QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    wizard.dropEvent(&event);
  };
  // Tried first, while no parameter set is defined, so that a wrongly accepted drop would show up
  // in the check below.
  drop(ui.pcbEstFocal);
  EXPECT_FALSE(at.settings.atParams);
  drop(ui.pFrameAdvancedSettingsArea);
  ASSERT_TRUE(at.settings.atParams);
  EXPECT_EQ(at.settings.presetName, "dropped");
}

TEST_F(ATWizard, PerPhotoUngroupsTheOutputBlockAtSubmission) {
  MasterKernel::AT& at = makeOutput();
  ASSERT_EQ(output->photogroups().list().size(), 1u);
  Dlg_ATDefinition wizard(nullptr, &at);
  auto& ui = wizard.form();
  wizard.show();
  ui.pwListCategories->setCurrentRow(3);
  pick(ui.pcbEstimationGroups, 1);
  EXPECT_EQ(ui.pcbPreset->currentText(), "Custom") << "the choice counts as an edit";
  QTest::mouseClick(ui.ppbOk, Qt::LeftButton);
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
  // One group for each of the 11 photos, where the clone started with a single group.
  EXPECT_EQ(output->photogroups().list().size(), 11u);
  EXPECT_EQ(input->photogroups().list().size(), 1u) << "the input block stays grouped";
}

TEST_F(ATWizard, OnlyTheMainComponentCountsWhenTheUserSaysSo) {
  // Eight photos in the main component, three outside it; the main ones posed.
  auto all = inputPhotos();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Component 1 is the main one; 0 marks a photo outside it.
    all[i]->component = i < 8 ? 1 : 0;
    if (i < 8) {
      all[i]->poseCenter = KVT::Vec3{double(i), 0, 0};
      all[i]->poseRotation = KVT::Matrix_3::identity();
    }
  }
  MasterKernel::AT& at = makeOutput();
  Dlg_ATDefinition wizard(nullptr, &at);
  auto& ui = wizard.form();
  wizard.show();
  EXPECT_TRUE(ui.pwListCategories->item(1)->flags() & Qt::ItemIsEnabled);
  QTest::mouseClick(ui.ppbNext, Qt::LeftButton);
  ASSERT_EQ(ui.pwStackedCategories->currentWidget(), ui.pPageComponents);
  // 11 photos less the 8 in the main component leaves 3 ignored.
  EXPECT_EQ(ui.plblComponent1Only->text(), "3 photo(s) will be ignored by the aerotriangulation.");
  EXPECT_TRUE(ui.prbAllComponents->isChecked());
  saveScreenshot(&wizard, "components page");

  // A custom setting is dropped by the change of choice; the default for the main component
  // alone adjusts the posed photos.
  at.settings.keyPointsDensity = MasterKernel::KeyPointsDensity::High;
  ui.prbComponent1Only->setChecked(true);
  EXPECT_EQ(at.settings.keyPointsDensity, MasterKernel::KeyPointsDensity::Normal);
  QTest::mouseClick(ui.ppbNext, Qt::LeftButton);
  // The mask has bit 1 set, for component 1: 1 << 1 = 2. It is checked after Next, once the
  // components page has been left.
  EXPECT_EQ(at.componentMask, 2);
  // The total shrinks along with the choice: it reads 8/8 and not 8/11, since the three photos
  // outside the component no longer count.
  EXPECT_EQ(ui.prbPos_rigidRegistrationFromGPSMetadata->text(),
            "Use photo positioning data (8/8 photos have positioning data)");
  ui.pwListCategories->setCurrentRow(3);
  EXPECT_EQ(at.settings.policy(EstimatedParameter::PhotoCenters).policy, EstimationPolicy::Adjust);
}

}  // namespace
}  // namespace lvx::master
