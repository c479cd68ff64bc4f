/*
 * Clicks OK and Cancel in the options dialog and checks two effects of each: what the settings
 * hold afterwards and which calls reached the main window. A fake window registers itself as the
 * current one and records the calls in order, so no real main window is needed.
 */
#include "master/shell/options_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "core/identity.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/main_window_services.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

struct Window : MainWindowServices {
  // Registered for the fixture's lifetime, so accept() finds this object through
  // MainWindowServices::instance().
  Window() { setInstance(this); }
  ~Window() override { setInstance(nullptr); }
  int autoUpdateLockCount() const override { return 0; }
  void lockAutoUpdate() override {}
  void unlockAutoUpdate() override {}
  int autoUpdateInterval() const override { return 1000; }
  void setWorkflowEnabled(bool show, bool store) override {
    applied.push_back(show ? "workflow on" : "workflow off");
    // accept() has already written the setting when it calls here.
    EXPECT_FALSE(store);
  }
  void setPreviewEnabled(bool enabled) override {
    applied.push_back(enabled ? "preview on" : "preview off");
  }
  std::vector<std::string> applied;
};

class OptionsDialog : public lvx::testing::GuiTest {
 protected:
  // Made after the test's settings folder is set.
  static QSettings store() { return desktopSettings(); }
  const QString workflowKey = settingsKeyPrefix() + "/Master/WorkflowEnabled";
  const QString previewKey = settingsKeyPrefix() + "/Master/PreviewEnabled";
  Window window;
};

QPushButton* button(Dlg_options& dialog, QDialogButtonBox::StandardButton which) {
  return dialog.findChild<QDialogButtonBox*>("buttonBox")->button(which);
}

TEST_F(OptionsDialog, OpensCheckedWithoutStoredValuesAndOkStoresAndApplies) {
  Dlg_options dialog;
  auto* workflow = dialog.findChild<QCheckBox*>("pckShowWorkflow");
  auto* preview = dialog.findChild<QCheckBox*>("pckPhotoPreview");
  EXPECT_TRUE(workflow->isChecked());
  EXPECT_TRUE(preview->isChecked());
  EXPECT_EQ(dialog.windowTitle(), "Options");
  dialog.show();
  lvx::testing::saveScreenshot(&dialog, "defaults");

  workflow->setChecked(false);
  QTest::mouseClick(button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The untouched preview is applied too, and the order follows accept(): workflow first, then
  // preview.
  EXPECT_EQ(window.applied, (std::vector<std::string>{"workflow off", "preview on"}));
  EXPECT_EQ(store().value(workflowKey), false);
  EXPECT_EQ(store().value(previewKey), true);

  // A second dialog has only the settings to read from, so its unchecked box proves that the
  // choice was saved.
  Dlg_options again;
  EXPECT_FALSE(again.findChild<QCheckBox*>("pckShowWorkflow")->isChecked());
  EXPECT_TRUE(again.findChild<QCheckBox*>("pckPhotoPreview")->isChecked());
}

TEST_F(OptionsDialog, CancelChangesNothing) {
  // False differs from the dialog's default of true, so the unchecked box below can only come from
  // the stored value.
  store().setValue(previewKey, false);
  Dlg_options dialog;
  dialog.show();
  EXPECT_FALSE(dialog.findChild<QCheckBox*>("pckPhotoPreview")->isChecked());
  dialog.findChild<QCheckBox*>("pckPhotoPreview")->setChecked(true);
  QTest::mouseClick(button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(window.applied.empty());
  EXPECT_EQ(store().value(previewKey), false);
  // Opening the dialog reads this key with a default of true, which must not leave an entry
  // behind.
  EXPECT_FALSE(store().contains(workflowKey));
}

}  // namespace
}  // namespace lvx::master
