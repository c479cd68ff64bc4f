/*
 * Opens the error and information boxes and checks what the user would see. A handler queued
 * beforehand copies the box's properties into a SeenBox and presses OK; the test compares the copy
 * after the call has returned, when the box no longer exists.
 */
#include "master/toolkit/standard_boxes.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include <memory>

#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

using lvx::testing::ModalDialogDriver;

// A copy of the box's properties that outlives the box; the defaults stay if the handler never
// ran.
struct SeenBox {
  QString title, text, details;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;  // the standard buttons
  QWidget* parent = nullptr;
};

// Records what the box shows, then presses its OK button.
ModalDialogDriver::Handler recordAndClose(std::shared_ptr<SeenBox> seen, const QString& step) {
  // Both captures are by value: the shared pointer keeps the record alive for the handler as well
  // as for the test.
  return [seen, step](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    lvx::testing::saveScreenshot(box, step);
    *seen = {box->windowTitle(),
             box->text(),
             box->detailedText(),
             box->icon(),
             static_cast<int>(box->standardButtons()),
             box->parentWidget()};
    // Pressed last, because the click ends the box's exec and with it the call under test.
    box->button(QMessageBox::Ok)->click();
  };
}

class StandardBoxes : public lvx::testing::GuiTest {};

TEST_F(StandardBoxes, ErrorTextIsPaddedTo80CharactersAndNeverCut) {
  QWidget window;
  window.show();
  struct Case {
    QString text, details, shown;
  };
  const QString longText(100, QLatin1Char('x'));
  // Ten characters get 70 blanks, an empty text gets 80, and a text of 100 characters stays whole.
  const Case cases[] = {
      {"0123456789", "", "0123456789" + QString(70, QLatin1Char(' '))},
      {longText, "/data/missing.lvp", longText},
      {"", "", QString(80, QLatin1Char(' '))},
  };
  for (const auto& c : cases) {
    ModalDialogDriver driver;
    auto seen = std::make_shared<SeenBox>();
    driver.expect("error box", recordAndClose(seen, "error"));
    showErrorBox(&window, c.text, c.details);
    EXPECT_TRUE(driver.waitUntilAnswered());
    EXPECT_EQ(seen->title, "Error");
    EXPECT_EQ(seen->text, c.shown);
    EXPECT_EQ(seen->details, c.details);
    EXPECT_EQ(seen->icon, QMessageBox::Critical);
    // The error box asks for no button, so this shows that the OK button was added for it.
    EXPECT_EQ(seen->buttons, QMessageBox::Ok);
    EXPECT_EQ(seen->parent, &window);
  }
}

TEST_F(StandardBoxes, InformationKeepsItsTextAsItIs) {
  ModalDialogDriver driver;
  auto seen = std::make_shared<SeenBox>();
  driver.expect("information box", recordAndClose(seen, "information"));
  showInformationBox(nullptr, "Project has been successfully migrated.");
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(seen->title, "Information");
  EXPECT_EQ(seen->text, "Project has been successfully migrated.");
  EXPECT_EQ(seen->icon, QMessageBox::Information);
  EXPECT_EQ(seen->buttons, QMessageBox::Ok);
  EXPECT_EQ(seen->parent, nullptr);
}

}  // namespace
}  // namespace lvx::master
