/*
 * Checks the split dialog through its fields and buttons, and BlockSplitParameters::check
 * directly. The dialog tests need a real block with a default origin, which the fixture takes from
 * a photo set, and they are skipped where that set is absent. Each test queues its answers on a
 * ModalDialogDriver before askBlockSplitParameters blocks in the dialog. In the form, "pushButton"
 * confirms and "pushButton_2" cancels.
 */
#include "master/pages/block/block_split_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "geodesy/srs.h"
#include "kernel/project/block.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "master/tools/srs_chooser.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

using lvx::testing::ModalDialogDriver;

// A missing field is recorded as a failure and read as empty text, so the test goes on instead of
// dereferencing null.
QString fieldText(QWidget* dialog, const char* name) {
  auto* edit = dialog->findChild<QLineEdit*>(name);
  EXPECT_TRUE(edit) << name;
  return edit ? edit->text() : QString();
}

// Clears the preset text first, since typed keys would otherwise be added to it: "500" must not
// end up joined to "1000".
void type(QWidget* dialog, const char* name, const QString& text) {
  auto* edit = dialog->findChild<QLineEdit*>(name);
  ASSERT_TRUE(edit) << name;
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// Clicks after the handler returned, so that the driver can answer the box the click opens.
void clickLater(QWidget* dialog, const char* button) {
  auto* target = dialog->findChild<QPushButton*>(button);
  // A fatal assertion in a helper leaves only the helper; the calling test carries on without the
  // click.
  ASSERT_TRUE(target) << button;
  QTimer::singleShot(0, target, [target] { QTest::mouseClick(target, Qt::LeftButton); });
}

class SplitDialog : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    herzJesus = lvx::testing::HerzJesusProject::make(true);
    // Skipping in SetUp also keeps the test body from running, so the tests may use `block`
    // without a null check.
    if (!herzJesus) GTEST_SKIP() << "the herz-jesus-p8 photo set is absent";
    block = herzJesus->prepared->block;
    double latitude = 0, longitude = 0;
    ASSERT_TRUE(block->defaultENUOrigin(latitude, longitude));
    // Built with the same call as in the dialog's constructor, so the tests can compare the
    // definitions as plain strings.
    enuDefinition = KVT::makeENUDefinition(latitude, longitude);
  }

  std::unique_ptr<lvx::testing::HerzJesusProject> herzJesus;
  MasterKernel::Block* block = nullptr;
  std::string enuDefinition;
};

// Confirming without an edit must give back the defaults, which shows that formatting the values
// to text and parsing them again loses nothing.
TEST_F(SplitDialog, OpensWithThePresetAndTheBlocksLocalSystemAndReturnsThemUntouched) {
  ModalDialogDriver driver;
  driver.expect("split", [this](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName(), "dlg_splitBlock");
    EXPECT_EQ(dialog->windowTitle(), QApplication::applicationName());
    EXPECT_EQ(fieldText(dialog, "pleMaxNumPhotos"), "5000");
    EXPECT_EQ(fieldText(dialog, "pleMinHeight"), "0");
    EXPECT_EQ(fieldText(dialog, "pleMaxHeight"), "100");
    EXPECT_EQ(fieldText(dialog, "pleBasicLength"), "1000");
    EXPECT_EQ(fieldText(dialog, "pleOriginX"), "0");
    EXPECT_EQ(fieldText(dialog, "pleOriginY"), "0");
    auto* chooser = dialog->findChild<W_SRSRecentOrOther*>();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->parentWidget()->objectName(), "pFrameSRS");
    EXPECT_EQ(chooser->currentSRS().definition.toStdString(), enuDefinition);
    lvx::testing::saveScreenshot(dialog, "preset");
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
  });
  const std::optional<BlockSplitParameters> values = askBlockSplitParameters(nullptr, *block);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->maxPhotos, 5000);
  EXPECT_EQ(values->minHeight, 0);
  EXPECT_EQ(values->maxHeight, 100);
  EXPECT_EQ(values->baseSize, 1000);
  // This value has no field, so it can only have come through the copy of the preset.
  EXPECT_EQ(values->reserved, 0.1);
  EXPECT_EQ(values->srsDefinition, enuDefinition);
  // The default preset has no origin, yet one is returned, because the fields show 0, 0 and are
  // read back as numbers.
  ASSERT_TRUE(values->origin);
  EXPECT_EQ(*values->origin, (std::array<double, 2>{0, 0}));
}

TEST_F(SplitDialog, ReturnsTheFieldsAsTyped) {
  ModalDialogDriver driver;
  driver.expect("split", [](QWidget* dialog) {
    // The leading blank checks that the text is trimmed, and "-1e3" below that exponents are read,
    // giving -1000. The fractions used here are exact in binary, so the results can be compared
    // with plain equality.
    type(dialog, "pleMaxNumPhotos", " 2500");
    type(dialog, "pleMinHeight", "-12.5");
    type(dialog, "pleMaxHeight", "340.25");
    type(dialog, "pleBasicLength", "500");
    type(dialog, "pleOriginX", "651000.5");
    type(dialog, "pleOriginY", "-1e3");
    lvx::testing::saveScreenshot(dialog, "typed");
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
  });
  const std::optional<BlockSplitParameters> values = askBlockSplitParameters(nullptr, *block);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->maxPhotos, 2500);
  EXPECT_EQ(values->minHeight, -12.5);
  EXPECT_EQ(values->maxHeight, 340.25);
  EXPECT_EQ(values->baseSize, 500);
  EXPECT_EQ(*values->origin, (std::array<double, 2>{651000.5, -1000}));
  EXPECT_EQ(values->srsDefinition, enuDefinition);
}

TEST_F(SplitDialog, CancelEscapeAndCloseReturnNothing) {
  // All three ways end the dialog with a result other than Accepted, which askBlockSplitParameters
  // turns into an empty optional.
  const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> ways = {
      {"Cancel",
       [](QWidget* d) {
         QTest::mouseClick(d->findChild<QPushButton*>("pushButton_2"), Qt::LeftButton);
       }},
      {"Escape", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"close", [](QWidget* d) { d->close(); }},
  };
  for (const auto& [name, answer] : ways) {
    ModalDialogDriver driver;
    driver.expect(name, answer);
    EXPECT_FALSE(askBlockSplitParameters(nullptr, *block)) << name;
  }
}

// Values a split cannot use are refused before anything runs: an error box, and the dialog stays
// open with what was typed.
TEST_F(SplitDialog, RefusesValuesASplitCannotUse) {
  struct Case {
    const char* field;
    const char* text;
    const char* message;
  };
  // Each case changes one field and leaves the others at the preset, so 150 as minimum collides
  // with the preset maximum of 100. The texts fail at two stages: "many", "12.5", "nan", "inf" and
  // "1e400", which is too large for a double, are stopped while parsing; 0, -20, -5 and 150 parse
  // and are refused by check.
  const Case cases[] = {
      {"pleMaxNumPhotos", "0", "must be above 0"},
      {"pleMaxNumPhotos", "-20", "must be above 0"},
      {"pleMaxNumPhotos", "many", "must be a whole number"},
      {"pleMaxNumPhotos", "12.5", "must be a whole number"},
      {"pleBasicLength", "0", "base size must be above 0"},
      {"pleBasicLength", "-5", "base size must be above 0"},
      {"pleMinHeight", "150", "must not be above the maximum height"},
      {"pleMinHeight", "nan", "minimum height must be a number"},
      {"pleMaxHeight", "inf", "maximum height must be a number"},
      {"pleBasicLength", "1e400", "base size must be a number"},
      {"pleOriginX", "abc", "origin must be two numbers"},
      {"pleOriginY", "-inf", "origin must be two numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.text);
    ModalDialogDriver driver;
    driver.expect("split", [&c](QWidget* dialog) {
      type(dialog, c.field, c.text);
      // The click has to wait until this handler is done, because accept opens a modal error box
      // and would not return before the box is answered.
      clickLater(dialog, "pushButton");
    });
    driver.expectMessageBox("Error", c.message, "OK");
    driver.expect("split, still open", [&c](QWidget* dialog) {
      EXPECT_EQ(fieldText(dialog, c.field), c.text);
      QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton_2"), Qt::LeftButton);
    });
    EXPECT_FALSE(askBlockSplitParameters(nullptr, *block));
  }
}

// Calls check without a dialog, which reaches values the fields cannot deliver: parameters refuses
// text that is not a finite number before check sees it.
TEST(BlockSplitParameters, CheckNamesTheFirstUnusableValue) {
  EXPECT_EQ(BlockSplitParameters().check(), "");
  // Equal heights are the edge of the allowed range: only a minimum above the maximum is refused.
  BlockSplitParameters equalHeights;
  equalHeights.minHeight = equalHeights.maxHeight = 20;
  EXPECT_EQ(equalHeights.check(), "");
  BlockSplitParameters origin;
  origin.origin = std::array<double, 2>{0, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_TRUE(origin.check().contains("finite")) << origin.check().toStdString();
  BlockSplitParameters reserved;
  // No field shows this value, so check is where a non-finite one is caught.
  reserved.reserved = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(reserved.check().contains("finite")) << reserved.check().toStdString();
}

}  // namespace
}  // namespace lvx::master
