/*
 * Drives the extraction dialog as a user would, with keys and clicks, and checks what
 * askBlockExtractRegion returns. That call blocks in the dialog's own event loop, so each test
 * first queues its steps on a ModalDialogDriver and only then opens the dialog. The fixture writes
 * one KML with a polygon and one without for the tests to choose from. The tests cover typing a
 * path, browsing for it, and input that is refused while the dialog stays open.
 */
#include "master/pages/block/block_extract_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

using lvx::testing::ModalDialogDriver;

// A square of 0.01 degrees a side, with coordinates in the order longitude, latitude, altitude.
// The first corner is repeated at the end, as KML requires of a closed ring.
constexpr const char* kPolygonKml = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Placemark><name>north</name>
<Polygon><outerBoundaryIs><LinearRing><coordinates>
6.25,45.5,0 6.26,45.5,0 6.26,45.51,0 6.25,45.51,0 6.25,45.5,0
</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark></Document></kml>
)";

// Well-formed KML that holds only a point, so a refusal comes from the absent polygon and not from
// broken XML.
constexpr const char* kPointKml = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Placemark><name>spot</name>
<Point><coordinates>6.25,45.5,0</coordinates></Point></Placemark></Document></kml>
)";

QLineEdit* edit(QWidget* dialog, const char* name) { return dialog->findChild<QLineEdit*>(name); }
QPushButton* button(QWidget* dialog, const char* name) {
  return dialog->findChild<QPushButton*>(name);
}

// Clicks after the handler returned, so that the driver can answer the dialog the click opens.
void clickLater(QWidget* dialog, const char* name) {
  QPushButton* target = button(dialog, name);
  ASSERT_TRUE(target) << name;
  // The button is also the timer's context object: if it is destroyed first, the click is dropped
  // and the captured pointer is not used.
  QTimer::singleShot(0, target, [target] { QTest::mouseClick(target, Qt::LeftButton); });
}

class ExtractDialog : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    polygonFile = write("region.kml", kPolygonKml);
    pointFile = write("spot.kml", kPointKml);
  }

  // The QFile closes when it goes out of scope, so the text is flushed to disk before the caller
  // gets the path.
  QString write(const QString& name, const char* text) {
    const QString path = scratchPath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
  }

  QString polygonFile;
  QString pointFile;
};

// Covers the path from typed text to projected region, including how the button follows single
// keystrokes.
TEST_F(ExtractDialog, TypingAnExistingKmlEnablesExtractionAndItsRegionComesBack) {
  ModalDialogDriver driver;
  driver.expect("extract", [this](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName(), "dlg_extractBlock");
    EXPECT_EQ(dialog->windowTitle(), QApplication::applicationName());
    EXPECT_EQ(edit(dialog, "pleKMLFile")->text(), "");
    EXPECT_EQ(edit(dialog, "pleMinHeight")->text(), "0");
    EXPECT_EQ(edit(dialog, "pleMaxHeight")->text(), "100");
    QPushButton* extract = button(dialog, "ppbExtractBlock");
    EXPECT_FALSE(extract->isEnabled());
    QTest::keyClicks(edit(dialog, "pleKMLFile"), polygonFile);
    EXPECT_TRUE(extract->isEnabled());
    // Backspace leaves "region.km", which names no file; the L typed next restores "region.kml"
    // and with it the button.
    QTest::keyClick(edit(dialog, "pleKMLFile"), Qt::Key_Backspace);
    EXPECT_FALSE(extract->isEnabled());
    QTest::keyClick(edit(dialog, "pleKMLFile"), Qt::Key_L);
    EXPECT_TRUE(extract->isEnabled());
    // The heights play no part in enabling the button, so setting them without key events is
    // enough here.
    edit(dialog, "pleMaxHeight")->setText("250.5");
    lvx::testing::saveScreenshot(dialog, "kml typed");
    QTest::mouseClick(extract, Qt::LeftButton);
  });
  const std::optional<BlockExtractRegion> extract = askBlockExtractRegion(nullptr);
  ASSERT_TRUE(extract);
  EXPECT_EQ(extract->kmlPath, polygonFile);
  EXPECT_EQ(extract->minHeight, 0);
  EXPECT_EQ(extract->maxHeight, 250.5);
  ASSERT_EQ(extract->region.polygons.size(), 1u);
  const MasterKernel::OptionalBox box = extract->region.boundingBox();
  // Web Mercator metres of 6.25 to 6.26 east, with the heights as z bounds.
  ASSERT_TRUE(box.XMin && box.XMax && box.ZMin && box.ZMax);
  // Web Mercator x is the longitude in radians times 6378137 m: 6.25 degrees give about 695746.8.
  // The width of 0.01 degrees gives about 1113.2.
  EXPECT_NEAR(*box.XMin, 695746.0, 1.0);
  EXPECT_NEAR(*box.XMax - *box.XMin, 1113.2, 0.5);
  EXPECT_EQ(*box.ZMin, 0);
  EXPECT_EQ(*box.ZMax, 250.5);
}

// One askBlockExtractRegion call spans all five steps below; the same dialog comes back after each
// file dialog is answered.
TEST_F(ExtractDialog, TheBrowseButtonFillsTheFieldAndACancelledChoiceChangesNothing) {
  ModalDialogDriver driver;
  driver.expect("extract", [](QWidget* dialog) { clickLater(dialog, "ppbOpenKML"); });
  driver.expectFileDialog(QString());  // cancelled
  // The cancelled choice returned an empty path, so openKML left before touching the field or the
  // button.
  driver.expect("extract, unchanged", [](QWidget* dialog) {
    EXPECT_EQ(edit(dialog, "pleKMLFile")->text(), "");
    EXPECT_FALSE(button(dialog, "ppbExtractBlock")->isEnabled());
    clickLater(dialog, "ppbOpenKML");
  });
  driver.expectFileDialog(polygonFile);
  driver.expect("extract, chosen", [this](QWidget* dialog) {
    EXPECT_EQ(edit(dialog, "pleKMLFile")->text(), polygonFile);
    EXPECT_TRUE(button(dialog, "ppbExtractBlock")->isEnabled());
    QTest::mouseClick(button(dialog, "ppbExtractBlock"), Qt::LeftButton);
  });
  const std::optional<BlockExtractRegion> extract = askBlockExtractRegion(nullptr);
  ASSERT_TRUE(extract);
  EXPECT_EQ(extract->kmlPath, polygonFile);
}

// A file without a region or heights that cannot bound one are refused with a box; the dialog
// stays open with what was given.
TEST_F(ExtractDialog, RefusesAKmlWithoutPolygonAndUnusableHeights) {
  struct Case {
    const char* what;
    QString file;
    QString minHeight;
    QString maxHeight;
    const char* message;
  };
  // Each file passes the button's existence test, so the refusal has to come from accept. 120 and
  // 100 parse but are in the wrong order; "nan" and "inf" parse as doubles and are refused for not
  // being finite.
  const Case cases[] = {
      {"no polygon", pointFile, "0", "100", "Failed to load KML file."},
      {"not a KML", scratchPath("spot.kml.txt"), "0", "100", "Failed to load KML file."},
      {"minimum above maximum", polygonFile, "120", "100", "must not be above the maximum"},
      {"not a number", polygonFile, "nan", "100", "must be numbers"},
      {"infinite", polygonFile, "0", "inf", "must be numbers"},
  };
  // Must exist before the loop: without the file the button would stay disabled, the click would
  // do nothing and no box would appear.
  write("spot.kml.txt", "not XML at all");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModalDialogDriver driver;
    driver.expect("extract", [&c](QWidget* dialog) {
      QTest::keyClicks(edit(dialog, "pleKMLFile"), c.file);
      edit(dialog, "pleMinHeight")->setText(c.minHeight);
      edit(dialog, "pleMaxHeight")->setText(c.maxHeight);
      clickLater(dialog, "ppbExtractBlock");
    });
    driver.expectMessageBox("Error", c.message, "OK");
    // After the box is closed the typed path must still be there. Escape then rejects the dialog,
    // so the call below returns nothing.
    driver.expect("extract, still open", [&c](QWidget* dialog) {
      EXPECT_EQ(edit(dialog, "pleKMLFile")->text(), c.file);
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(askBlockExtractRegion(nullptr));
  }
}

}  // namespace
}  // namespace lvx::master
