/*
 * Drives the chooser of reference systems as a user would, through key presses, mouse clicks and
 * nested dialogs, and checks what comes back. A test prepares the handler, calls `run` with a body
 * that works on the open dialog, and then looks at the returned system and at the handler's stored
 * list. The dialog is modal, so the body runs from a driver while `run` is still blocked inside
 * the handler's call. Entries belong to the handler's tree and are looked up there, while widgets
 * are found by object name. The handler is discarded around each test, so stored systems must be
 * added inside the test that needs them.
 */
#include "master/tools/srs_selection_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include <cmath>
#include <functional>
#include <optional>

#include "geodesy/srs.h"
#include "geodesy/srs_db.h"
#include "geodesy/srs_transformation.h"
#include "master/tools/srs_handler.h"
#include "master/tools/srs_handler_internal.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

using lvx::testing::saveScreenshot;

// A system the catalogue does not hold: a Lambert conformal conic on WGS 84.
const QString kLambertWkt = QStringLiteral(
    "PROJCS[\"Test Lambert\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
    "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"standard_parallel_1\",45.5],"
    "PARAMETER[\"standard_parallel_2\",47.5],PARAMETER[\"latitude_of_origin\",46.5],"
    "PARAMETER[\"central_meridian\",7.25],PARAMETER[\"false_easting\",600000],"
    "PARAMETER[\"false_northing\",200000],UNIT[\"metre\",1]]");

// Looks a widget up by object name, so a renamed widget shows up when the tests run and not when
// they compile. The check is not fatal: the failure is recorded with the name, and the null
// pointer still goes to the caller.
template <class T>
T* child(QWidget* dialog, const char* name) {
  T* found = dialog->findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Works for the chooser, the definition editor and the vertical datum list alike, because each of
// them names its button box the same.
QPushButton* okButton(QWidget* dialog) {
  return child<QDialogButtonBox>(dialog, "pdbbButtonBox")->button(QDialogButtonBox::Ok);
}

// Reads the count from the group box title, the only place where it is taken from: "Spatial
// Reference Systems: 120 items" loses its prefix, leaving "120 items", and the part before the
// first space gives 120. The number has to be written without digit grouping, since toInt would
// turn "5,000" into 0.
int shownCount(QWidget* dialog) {
  const QString title = child<QGroupBox>(dialog, "pgbSystems")->title();
  const QString prefix = QStringLiteral("Spatial Reference Systems: ");
  EXPECT_TRUE(title.startsWith(prefix) && title.endsWith(" items")) << title.toStdString();
  return title.mid(prefix.size()).section(' ', 0, 0).toInt();
}

// Types into a field as the user does, replacing its text.
void type(QWidget* field, const QString& text) {
  // Select all and Delete empty the field first, so typing an empty string still clears it. Key
  // events arrive one at a time, so the dialog reacts to each intermediate text, unlike with
  // setText.
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Delete);
  }
  QTest::keyClicks(field, text);
}

// The rows of the tree that are shown, depth first, as "<text>\t<second column>".
QStringList shownRows(QTreeView* tree, const QModelIndex& parent = QModelIndex()) {
  QStringList rows;
  const QAbstractItemModel* model = tree->model();
  for (int row = 0; row < model->rowCount(parent); ++row) {
    // Skipping a hidden row skips its whole subtree too. Collapsed rows are not skipped: a system
    // inside a closed category counts as shown as long as no filter hides it.
    if (tree->isRowHidden(row, parent)) continue;
    const QModelIndex index = model->index(row, 0, parent);
    // Categories cannot be selected and so are left out, though their children are still visited
    // below. The entry that starts a new system can be selected but is no system, so it is
    // excluded by its text.
    if ((index.flags() & Qt::ItemIsSelectable) &&
        index.data().toString() != "Define new user defined system...")
      rows << index.data().toString() + "\t" + model->index(row, 1, parent).data().toString();
    rows << shownRows(tree, index);
  }
  return rows;
}

// Lines of a generated catalogue table whose text holds `text`, ignoring case.
int tableLinesHolding(const char* table, const QString& text) {
  // Counts raw lines of the installed table without parsing columns, which gives an expected
  // number that does not come from the dialog's own filter code.
  QFile file(QString::fromStdString(
      (lvx::testing::guiInstallDirectory() / "data" / "gdal" / table).string()));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << table;
  int count = 0;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (QString::fromUtf8(line).contains(text, Qt::CaseInsensitive)) ++count;
  return count;
}

// Shared set-up for the tests: a handler of their own, the means to open the chooser, and helpers
// to answer the dialogs it opens in turn.
class SRSSelectionDialog : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The reset comes before instance(), so that the test gets a newly built handler. Any later
    // reset needs the same pair of calls, because `handler` would otherwise keep pointing at the
    // previous one.
    resetSRSHandlerForTesting();
    handler = SRSHandler::instance();
  }
  void TearDown() override {
    // The driver goes first, so that none is left waiting for dialogs while the handler is taken
    // down.
    driver.reset();
    resetSRSHandlerForTesting();
    GuiTest::TearDown();
  }

  // Opens the dialog for `srs` through the handler; `body` works on it and closes it (a dialog
  // left open is cancelled). The handler's result.
  int run(SRSDefinition& srs, bool readOnly, const std::function<void(Dlg_SRSSelection&)>& body) {
    // Replaces the driver of an earlier call, which lets a test open the chooser more than once.
    driver.emplace();
    // The expectation has to be in place before selectSRS, which does not return until the dialog
    // closes. For the same reason the lambda can hold `body` by reference.
    driver->expect("selection dialog", [&](QWidget* widget) {
      auto* dialog = qobject_cast<Dlg_SRSSelection*>(widget);
      ASSERT_NE(dialog, nullptr);
      body(*dialog);
      // A fatal assertion leaves only the lambda it stands in. When `body` gives up early, control
      // comes back here and the dialog is rejected, so the modal loop ends and the test does not
      // hang.
      if (dialog->isVisible()) dialog->reject();
    });
    return handler->selectSRS(nullptr, srs, readOnly);
  }
  // Presses `button`, whose dialog `body` answers. Each level of dialogs gets its own driver:
  // a driver's timer does not fire again while its own answer runs.
  static void answer(QAbstractButton* button, const std::function<void(QDialog&)>& body) {
    // Local to this call, so it is gone once the nested dialog has been dealt with. `nested` has
    // to be waiting before the click, because the click returns only after the dialog it opened
    // has closed.
    lvx::testing::ModalDialogDriver nested;
    nested.expect("nested dialog", [body](QWidget* widget) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      ASSERT_NE(dialog, nullptr);
      body(*dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // Fails the test when the button opened no dialog, in which case `body` and its checks would
    // have been passed over silently.
    EXPECT_TRUE(nested.waitUntilAnswered());
  }
  // Makes the entry current through the view, so the dialog follows its normal path for a changed
  // selection. A null item fails the test but ends only this helper, not the caller.
  void select(Dlg_SRSSelection& dialog, QStandardItem* item) {
    ASSERT_NE(item, nullptr);
    auto* tree = child<QTreeView>(&dialog, "ptvSRS");
    tree->setCurrentIndex(item->index());
    // scrollTo also opens collapsed parents, so the entry is visible in screenshots and has a
    // rectangle that can be clicked.
    tree->scrollTo(item->index());
  }

  // Not owned here; the handler lives until the next reset.
  SRSHandler* handler = nullptr;
  std::optional<lvx::testing::ModalDialogDriver> driver;
};

// Follows one system from the code filter through the details pane to the value handed back,
// starting from a different system so that a result left unchanged would be noticed.
TEST_F(SRSSelectionDialog, CodeFilterFindsTheSystemAndOkReturnsItsDefinition) {
  SRSDefinition srs("WGS 84", "EPSG:4326");
  const int result = run(srs, false, [&](Dlg_SRSSelection& dialog) {
    auto* tree = child<QTreeView>(&dialog, "ptvSRS");
    auto* filter = child<QLineEdit>(&dialog, "pleFilter");
    // The count before any filter is set; the bound below only makes sure that the catalogue was
    // really loaded.
    const int all = shownCount(&dialog);
    EXPECT_GT(all, 5000);
    EXPECT_EQ(dialog.selection().definition, "EPSG:4326");  // opened on the caller's system
    EXPECT_LE(tree->columnWidth(0), 420);
    saveScreenshot(&dialog, "opened");
    // A bare number and the prefix in all lower or all upper case are read as a code and match
    // exactly one system.
    for (const QString text : {"epsg:32632", "32632", "EPSG:32632"}) {
      SCOPED_TRACE(text.toStdString());
      filter->setText(text);
      EXPECT_EQ(shownCount(&dialog), 1);
      EXPECT_EQ(child<QGroupBox>(&dialog, "pgbSystems")->title(),
                "Spatial Reference Systems: 1 items");
      EXPECT_EQ(shownRows(tree), QStringList({"WGS 84 / UTM zone 32N\tEPSG:32632"}));
    }
    // "Epsg:" is no code pattern: searched as it is, it names nothing.
    filter->setText("Epsg:32632");
    EXPECT_EQ(shownCount(&dialog), 0);
    type(filter, "EPSG:32632");
    // Given an integer, findItem looks for the entry with that code below the branch passed in.
    QStandardItem* utm = handler->findItem(32632, handler->projectedItem());
    select(dialog, utm);
    EXPECT_EQ(dialog.selection().definition, "EPSG:32632");
    EXPECT_EQ(child<QLabel>(&dialog, "plblName")->text(), "WGS 84 / UTM zone 32N (EPSG:32632)");
    // The category is the path of parent entries, from the top branch down to the projection
    // family.
    EXPECT_EQ(child<QLabel>(&dialog, "plblCategory")->text(),
              "Projected systems / Universal Transverse Mercator (UTM) WGS84");
    EXPECT_EQ(child<QLabel>(&dialog, "plblDatum")->text(), "World Geodetic System 1984 ensemble");
    EXPECT_TRUE(child<QWidget>(&dialog, "pwDatumRow")->isVisible());
    EXPECT_TRUE(child<QLabel>(&dialog, "plblLink")->text().contains("/ref/epsg/32632/"));
    EXPECT_TRUE(okButton(&dialog)->isEnabled());
    saveScreenshot(&dialog, "utm32n");
    // Accepting closes the dialog, so `run` finds it no longer visible and leaves the result
    // alone.
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(srs.definition, "EPSG:32632");
  EXPECT_EQ(srs.name, "WGS 84 / UTM zone 32N (EPSG:32632)");
}

// Checks the two filters alone and together against counts worked out from the database and the
// installed tables. The dialog is left open at the end and therefore cancelled.
TEST_F(SRSSelectionDialog, TextAndFamilyFiltersCombineAndResetRestoresAll) {
  SRSDefinition srs;
  run(srs, false, [&](Dlg_SRSSelection& dialog) {
    auto* tree = child<QTreeView>(&dialog, "ptvSRS");
    auto* filter = child<QLineEdit>(&dialog, "pleFilter");
    auto* family = child<QComboBox>(&dialog, "pcbFamily");
    const int all = shownCount(&dialog);
    // Every catalogue system, ECEF, ENU, Bing Maps; no user-defined system yet.
    const KVT::SRS_DB& db = KVT::SRS_DB::instance();
    // Geographic systems are all listed, but a projected one only when the database gives it a
    // family, since the tree groups projected systems by family. One without a family must not be
    // expected in the count.
    int listed = static_cast<int>(db.geographic.size());
    for (const auto& [code, name] : db.projected) {
      std::string familyName;
      db.projectionFamily(code, familyName);
      if (!familyName.empty()) ++listed;
    }
    // The 3 stands for the ECEF, local frame and Bing Maps entries. The entry for defining a new
    // system is not part of the count.
    EXPECT_EQ(all, listed + 3);

    filter->setText("UTM zone 32N");
    EXPECT_EQ(shownCount(&dialog), tableLinesHolding("pcs.csv", "UTM zone 32N") +
                                       tableLinesHolding("gcs.csv", "UTM zone 32N"));
    // Guards the comparison above, which would also hold if the tables and the tree both gave 0.
    EXPECT_GT(shownCount(&dialog), 3);
    saveScreenshot(&dialog, "text-filter");

    filter->setText("lambert");
    const QStringList lambert = shownRows(tree);
    EXPECT_FALSE(lambert.isEmpty());
    for (const QString& row : lambert) EXPECT_TRUE(row.contains("lambert", Qt::CaseInsensitive));
    // Categories without a remaining system are hidden, the others expanded.
    EXPECT_TRUE(tree->isRowHidden(handler->cartesianItem()->row(), QModelIndex()));
    EXPECT_TRUE(tree->isExpanded(handler->projectedItem()->index()));

    const int utmFamily = family->findText("Universal Transverse Mercator (UTM) WGS84");
    // findText gives -1 for a missing family, and index 0 is the unfiltered choice that the reset
    // returns to, so only a positive index is a real family.
    ASSERT_GT(utmFamily, 0);
    // The text is cleared first, so that the next count comes from the family alone: 60 zones
    // times two hemispheres gives 120.
    filter->clear();
    family->setCurrentIndex(utmFamily);
    EXPECT_EQ(shownCount(&dialog), 120);  // zones 1 to 60, north and south
    EXPECT_TRUE(tree->isRowHidden(handler->geographicItem()->row(), QModelIndex()));
    EXPECT_TRUE(tree->isRowHidden(handler->userDefinedItem()->row(), QModelIndex()));
    // Typed while the family is still set, so a row must pass both filters. Of the 120 UTM rows
    // only 32N and 32S hold this text.
    type(filter, "zone 32");
    EXPECT_EQ(shownRows(tree), QStringList({"WGS 84 / UTM zone 32N\tEPSG:32632",
                                            "WGS 84 / UTM zone 32S\tEPSG:32732"}));
    saveScreenshot(&dialog, "family-and-text");

    QTest::mouseClick(child<QPushButton>(&dialog, "ppbResetFilters"), Qt::LeftButton);
    EXPECT_EQ(filter->text(), "");
    EXPECT_EQ(family->currentIndex(), 0);
    EXPECT_EQ(shownCount(&dialog), all);
    // The reset brings back the default expansion as well as the rows: the geographic branch,
    // which is long, is closed again, while the short cartesian one is open.
    EXPECT_FALSE(tree->isExpanded(handler->geographicItem()->index()));
    EXPECT_TRUE(tree->isExpanded(handler->cartesianItem()->index()));
  });
}

// Covers the two entries whose definition is made from typed numbers. The number fields and the
// tree entry must stay in step, also after another entry has been selected in between.
TEST_F(SRSSelectionDialog, LocalFrameAndBingMapsEntriesBuildTheirDefinitions) {
  SRSDefinition srs;
  const int result = run(srs, false, [&](Dlg_SRSSelection& dialog) {
    auto* latitude = child<QLineEdit>(&dialog, "pleLatitude");
    auto* longitude = child<QLineEdit>(&dialog, "pleLongitude");
    select(dialog, handler->enuItem());
    EXPECT_FALSE(okButton(&dialog)->isEnabled());
    // A decimal comma is turned into a point in the field itself. This matters because the comma
    // separates latitude and longitude in the definition.
    type(latitude, "46,5");
    EXPECT_EQ(latitude->text(), "46.5");
    // With the longitude still empty the entry keeps its placeholder value; a half-filled frame is
    // never stored in the tree.
    EXPECT_EQ(handler->enuItem()->data(SRSHandler::kItemDataRole).toString(), "ENU:NEW");
    EXPECT_FALSE(okButton(&dialog)->isEnabled());
    EXPECT_EQ(latitude->property("valid"), QVariant(true));
    EXPECT_EQ(longitude->property("valid"), QVariant(false));
    type(longitude, "6.6");
    // Latitude comes first and longitude second, and both the selection and the entry's own data
    // carry the finished text.
    EXPECT_EQ(dialog.selection().definition, "ENU:46.5,6.6");
    EXPECT_EQ(handler->enuItem()->data(SRSHandler::kItemDataRole).toString(), "ENU:46.5,6.6");
    EXPECT_TRUE(okButton(&dialog)->isEnabled());
    saveScreenshot(&dialog, "enu");
    // Out of range or not a number: never accepted.
    for (const QString bad : {"abc", "91", "-90.5"}) {
      // Since keys arrive singly, "91" passes through "9", which is a valid latitude next to the
      // longitude 6.6. The entry must therefore go back to its placeholder on the next key, and
      // not merely stay as it was.
      type(latitude, bad);
      EXPECT_FALSE(okButton(&dialog)->isEnabled()) << bad.toStdString();
      EXPECT_EQ(handler->enuItem()->data(SRSHandler::kItemDataRole).toString(), "ENU:NEW");
    }
    type(latitude, "-90");
    // One field that is no number is enough to keep OK off, whatever the other one holds.
    type(longitude, "def");
    EXPECT_FALSE(okButton(&dialog)->isEnabled());
    saveScreenshot(&dialog, "enu-invalid");

    auto* level = child<QLineEdit>(&dialog, "pleLevel");
    select(dialog, handler->bingMapsItem());
    EXPECT_FALSE(okButton(&dialog)->isEnabled());
    // 0 and 24 are the first values outside the levels 1 to 23. "24" is reached through "2", a
    // valid level, so OK has to be switched off again.
    for (const QString bad : {"0", "24", "x"}) {
      type(level, bad);
      EXPECT_FALSE(okButton(&dialog)->isEnabled()) << bad.toStdString();
    }
    type(level, "19");
    EXPECT_EQ(dialog.selection().definition, "BINGMAPS:19");
    EXPECT_EQ(dialog.selection().name, "Bing Maps, level of detail 19");
    EXPECT_EQ(handler->bingMapsItem()->text(), "Bing Maps, level of detail 19");
    EXPECT_TRUE(okButton(&dialog)->isEnabled());
    saveScreenshot(&dialog, "bing");
    // Clearing the level gives the entry its general name back, so the tree shows no level that is
    // no longer set.
    type(level, "");
    EXPECT_EQ(handler->bingMapsItem()->text(), "Bing Maps system");
    type(level, "19");

    // Back to the local frame: its numbers come back from the entry.
    select(dialog, handler->enuItem());
    // More digits than the definition keeps. The value comes back as 46.12345679, that is ten
    // significant digits, in the field and in the definition alike.
    type(latitude, "46.123456789012");
    type(longitude, "6.6");
    // Selecting a different system replaces the selection, so the local frame's numbers can
    // afterwards come only from its own entry.
    select(dialog, handler->cartesianItem()->child(0));
    EXPECT_EQ(dialog.selection().definition, "EPSG:4978");
    select(dialog, handler->enuItem());
    EXPECT_EQ(latitude->text(), "46.12345679");
    EXPECT_EQ(dialog.selection().definition, "ENU:46.12345679,6.6");
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(srs.definition, "ENU:46.12345679,6.6");
}

// Goes through the editor twice, first cancelled and then accepted, and finally compares the
// stored definition's results with those of an independent tool.
TEST_F(SRSSelectionDialog, UserDefinedSystemTypedAndLoadedFromAProjectionFile) {
  const QString prj = scratchPath("lambert.prj");
  {
    // The inner scope closes the file, and so writes it out, before the dialog reads it.
    QFile file(prj);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written on several lines: joined without separator.
    file.write(kLambertWkt.left(60).toUtf8() + "\r\n" + kLambertWkt.mid(60).toUtf8() + "\n");
  }
  SRSDefinition srs;
  const int result = run(srs, false, [&](Dlg_SRSSelection& dialog) {
    select(dialog, handler->newUserDefinedItem());
    EXPECT_EQ(child<QLabel>(&dialog, "plblName")->text(), "New user defined system");
    EXPECT_TRUE(child<QTextEdit>(&dialog, "pteDefinition")->toHtml().contains("Edit..."));
    EXPECT_FALSE(okButton(&dialog)->isEnabled());

    // A definition with a bracket missing keeps OK off; the whole one enables it.
    answer(child<QPushButton>(&dialog, "ppbEdit"), [&](QDialog& editor) {
      auto* name = child<QLineEdit>(&editor, "pleAliasUserDefinedSRS");
      auto* definition = child<QTextEdit>(&editor, "pteEditUserDefinedSRSDefinition");
      QPushButton* ok = okButton(&editor);
      EXPECT_FALSE(ok->isEnabled());
      type(name, "Typed Lambert");
      // Only the closing bracket is dropped, so the check has to parse the definition and not just
      // look at how it begins.
      definition->setPlainText(kLambertWkt.chopped(1));
      EXPECT_FALSE(ok->isEnabled());
      definition->setPlainText(kLambertWkt);
      EXPECT_TRUE(ok->isEnabled());
      saveScreenshot(&editor, "editor");
      editor.reject();
    });
    // Cancelling the editor stores nothing, even though its content was valid at that moment.
    EXPECT_TRUE(handler->userDefinedSRS().isEmpty());

    answer(child<QPushButton>(&dialog, "ppbEdit"), [&](QDialog& editor) {
      {
        // Its own scope ends this driver once the file has been chosen, before the editor's
        // buttons are used again.
        lvx::testing::ModalDialogDriver files;
        files.expectFileDialog(prj);
        QTest::mouseClick(child<QPushButton>(&editor, "ppbLoadSRSFile"), Qt::LeftButton);
      }
      // The name is taken from the definition in the file and replaces whatever was typed in the
      // earlier pass.
      EXPECT_EQ(child<QLineEdit>(&editor, "pleAliasUserDefinedSRS")->text(), "Test Lambert");
      // An exact comparison: a space put in where the lines were joined, or a line break left at
      // the end, would fail here.
      EXPECT_EQ(child<QTextEdit>(&editor, "pteEditUserDefinedSRSDefinition")->toPlainText(),
                kLambertWkt);
      EXPECT_TRUE(okButton(&editor)->isEnabled());
      saveScreenshot(&editor, "loaded");
      QTest::mouseClick(okButton(&editor), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.selection().name, "Test Lambert");
    EXPECT_TRUE(okButton(&dialog)->isEnabled());
    // User-defined systems have no code, so the lookup compares name and definition wrapped in a
    // variant.
    QStandardItem* added =
        handler->findItem(QVariant::fromValue(SRSDefinition("Test Lambert", kLambertWkt)),
                          handler->userDefinedItem());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->text(), "Test Lambert");
    // Accepting the editor adds a row and makes it the current one, so the user does not have to
    // look for it.
    EXPECT_EQ(child<QTreeView>(&dialog, "ptvSRS")->currentIndex(), added->index());
    saveScreenshot(&dialog, "user-defined");
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
  });
  ASSERT_EQ(result, 1);
  EXPECT_EQ(srs.definition, kLambertWkt);
  ASSERT_EQ(handler->userDefinedSRS().size(), 1);
  EXPECT_EQ(handler->userDefinedSRS()[0].name, "Test Lambert");

  // The system transforms a WGS 84 point as the PROJ command-line tool does.
  KVT::SRSTransformation transformation("WGS84", srs.definition.toStdString());
  // Longitude, latitude and height, in that order.
  const auto ours = transformation.transform({7.5, 46.9, 0.0});
  ASSERT_TRUE(ours.has_value());
  QProcess cs2cs;
  cs2cs.start("cs2cs", {"-f", "%.6f", "EPSG:4326", srs.definition});
  // Needs the PROJ command-line tool on the search path.
  ASSERT_TRUE(cs2cs.waitForStarted());
  // EPSG:4326 has latitude first, so the same point is written the other way round than in the
  // call above.
  cs2cs.write("46.9 7.5\n");
  // End of input is what makes the tool finish; without it the wait below would run into its time
  // limit.
  cs2cs.closeWriteChannel();
  ASSERT_TRUE(cs2cs.waitForFinished());
  const QStringList fields =
      QString::fromUtf8(cs2cs.readAllStandardOutput()).simplified().split(' ');
  ASSERT_GE(fields.size(), 2) << cs2cs.readAllStandardError().toStdString();
  // One millimetre, well above the six decimals that the tool was asked to print.
  EXPECT_NEAR((*ours)[0], fields[0].toDouble(), 1e-3);
  EXPECT_NEAR((*ours)[1], fields[1].toDouble(), 1e-3);
}

// Two stored systems are needed: one gets edited and the other owns the name that must be refused.
TEST_F(SRSSelectionDialog, EditorRefusesAnotherSystemsNameAndBadProjectionFiles) {
  // The order counts: "Taken" is at index 0 and "Mine" at index 1, which is where the renamed
  // system is looked for at the end.
  handler->addUserDefinedSRS({"Taken", "+proj=utm +zone=31 +datum=WGS84 +units=m +no_defs"});
  handler->addUserDefinedSRS({"Mine", kLambertWkt});
  const QString binary = scratchPath("binary.prj");
  const QString large = scratchPath("large.prj");
  {
    QFile file(binary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given explicitly because the data holds a zero byte, at which a plain string
    // would end: seven characters of text and three bytes make 10.
    file.write(QByteArray("PROJCS[\0\x01\xff", 10));
    QFile big(large);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte more than 1 MiB, 1048577 in all, to lie just beyond the size limit.
    big.write(QByteArray((1 << 20) + 1, 'a'));
  }
  SRSDefinition srs;
  run(srs, false, [&](Dlg_SRSSelection& dialog) {
    QStandardItem* mine = handler->findItem(QVariant::fromValue(SRSDefinition("Mine", kLambertWkt)),
                                            handler->userDefinedItem());
    select(dialog, mine);
    EXPECT_EQ(dialog.selection().name, "Mine");
    answer(child<QPushButton>(&dialog, "ppbEdit"), [&](QDialog& editor) {
      auto* name = child<QLineEdit>(&editor, "pleAliasUserDefinedSRS");
      EXPECT_EQ(name->text(), "Mine");
      EXPECT_TRUE(okButton(&editor)->isEnabled());
      type(name, "Taken");
      EXPECT_FALSE(okButton(&editor)->isEnabled());
      // A system's own present name is no duplicate, otherwise an edit of the definition alone
      // could not be accepted.
      type(name, "Mine");
      EXPECT_TRUE(okButton(&editor)->isEnabled());
      for (const QString& path : {binary, large}) {
        lvx::testing::ModalDialogDriver files;
        files.expectFileDialog(path);
        // The driver answers two dialogs in a row, the file chooser and then the error box that
        // follows it.
        files.expectMessageBox("Error with choosen file.", "", "OK");
        QTest::mouseClick(child<QPushButton>(&editor, "ppbLoadSRSFile"), Qt::LeftButton);
        EXPECT_TRUE(files.waitUntilAnswered());
        // A refused file leaves the editor as it was.
        EXPECT_EQ(name->text(), "Mine");
      }
      type(name, "Mine renamed");
      QTest::mouseClick(okButton(&editor), Qt::LeftButton);
    });
    // The same item now shows the new name: an edit changes the existing row, so the pointer found
    // before it still holds.
    EXPECT_EQ(mine->text(), "Mine renamed");
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
  });
  EXPECT_EQ(srs.name, "Mine renamed");
  // Still two systems, with the edited one in its old place; nothing was added for the new name.
  ASSERT_EQ(handler->userDefinedSRS().size(), 2);
  EXPECT_EQ(handler->userDefinedSRS()[1].name, "Mine renamed");
}

// After an edit, a click on either cell of the system's row gives the edited system.
TEST_F(SRSSelectionDialog, TheEditedUserDefinedSystemIsWhatItsRowGives) {
  const QString utm31 = "+proj=utm +zone=31 +datum=WGS84 +units=m +no_defs";
  const QString utm32 = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
  handler->addUserDefinedSRS({"Mine", utm31});
  SRSDefinition srs;
  const int result = run(srs, false, [&](Dlg_SRSSelection& dialog) {
    QStandardItem* mine = handler->findItem(QVariant::fromValue(SRSDefinition("Mine", utm31)),
                                            handler->userDefinedItem());
    select(dialog, mine);
    answer(child<QPushButton>(&dialog, "ppbEdit"), [&](QDialog& editor) {
      type(child<QLineEdit>(&editor, "pleAliasUserDefinedSRS"), "Mine edited");
      child<QTextEdit>(&editor, "pteEditUserDefinedSRSDefinition")->setPlainText(utm32);
      QTest::mouseClick(okButton(&editor), Qt::LeftButton);
    });
    auto* tree = child<QTreeView>(&dialog, "ptvSRS");
    // Away from the row, then back on its right-hand cell, as the user clicks.
    select(dialog, handler->newUserDefinedItem());
    // A click reports the cell under the mouse, here in the second column, while `mine` is the
    // item in the first. An edit that refreshed only the first column would still give zone 31
    // here.
    const QModelIndex right = mine->index().siblingAtColumn(1);
    tree->scrollTo(right);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(right).center());
    EXPECT_EQ(dialog.selection().name, "Mine edited");
    EXPECT_EQ(dialog.selection().definition, utm32);
    saveScreenshot(&dialog, "right-hand-cell");
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
  });
  ASSERT_EQ(result, 1);
  EXPECT_EQ(srs.name, "Mine edited");
  EXPECT_EQ(srs.definition, utm32);
}

// Stored user-defined systems whose definition no longer reads (the settings were edited by
// hand, or written by a build that read more than this one).
struct DamagedDefinition {
  // Used as the system's name, as the suffix of the test's name and in a screenshot's name, so it
  // is kept to letters alone.
  const char* name;
  const char* definition;
};
// Found by googletest through its name and argument types; failures then show the case's name in
// place of the raw bytes of the struct.
void PrintTo(const DamagedDefinition& c, std::ostream* out) { *out << c.name; }
const DamagedDefinition kDamagedDefinitions[] = {
    {"TruncatedWkt", "PROJCS[\"Cut\",GEOGCS[\"WGS 84\",DATUM["},
    {"UnknownProjection", "+proj=nowhere +datum=WGS84 +units=m"},
    {"NotADefinition", "\x01garbage\x7f"},
};

// Runs the same fixture once for each damaged definition.
class DamagedUserDefinedSRS : public SRSSelectionDialog,
                              public ::testing::WithParamInterface<DamagedDefinition> {};

// Taken from the tree, or as the system in use, such a system is marked unreadable and cannot
// be accepted until it is corrected through Edit...; the correction is what is stored.
TEST_P(DamagedUserDefinedSRS, IsRefusedUntilCorrected) {
  // Latin-1 maps each byte to one character, so the control characters reach the handler
  // unchanged.
  const SRSDefinition damaged(GetParam().name, QString::fromLatin1(GetParam().definition));
  // The handler stores the system without checking whether it can be read, which is what lets the
  // test plant a damaged one.
  handler->addUserDefinedSRS(damaged);
  // Read back from the settings, as a new session of the program finds it.
  resetSRSHandlerForTesting();
  handler = SRSHandler::instance();
  ASSERT_EQ(handler->userDefinedSRS().size(), 1);
  const QString utm32 = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
  // The order of the passes matters: the first cancels and leaves the damaged definition stored,
  // and the second needs to find it before correcting it.
  for (const bool inUse : {false, true}) {
    SCOPED_TRACE(inUse ? "in use" : "taken from the tree");
    SRSDefinition srs = inUse ? damaged : SRSDefinition();
    const int result = run(srs, false, [&](Dlg_SRSSelection& dialog) {
      QStandardItem* row =
          handler->findItem(QVariant::fromValue(damaged), handler->userDefinedItem());
      ASSERT_NE(row, nullptr);
      auto* tree = child<QTreeView>(&dialog, "ptvSRS");
      // In the other pass nothing is selected on purpose: the dialog must have made the caller's
      // system current by itself when it opened.
      if (!inUse) select(dialog, row);
      // The current cell may be in either column, so the comparison is made with the first cell of
      // its row.
      EXPECT_EQ(handler->model()->itemFromIndex(tree->currentIndex().siblingAtColumn(0)), row);
      auto* view = child<QTextEdit>(&dialog, "pteDefinition");
      EXPECT_EQ(view->toPlainText(), damaged.definition);
      EXPECT_EQ(view->property("valid"), QVariant(false));
      EXPECT_FALSE(okButton(&dialog)->isEnabled());
      auto* warning = child<QLabel>(&dialog, "plblDefinitionWarning");
      ASSERT_NE(warning, nullptr);
      EXPECT_TRUE(warning->isVisible());
      EXPECT_EQ(warning->text(),
                "This definition cannot be read. Click on <i>Edit...</i> to correct it.");
      if (inUse) saveScreenshot(&dialog, QStringLiteral("damaged-definition-") + GetParam().name);
      // A double click accepts nothing OK would not.
      emit tree->activated(row->index().siblingAtColumn(1));
      EXPECT_TRUE(dialog.isVisible());
      // Leaves only the body; `run` then rejects the dialog, which gives the 0 checked below.
      if (!inUse) return;  // cancelled: nothing changes
      answer(child<QPushButton>(&dialog, "ppbEdit"), [&](QDialog& editor) {
        EXPECT_EQ(child<QLineEdit>(&editor, "pleAliasUserDefinedSRS")->text(), damaged.name);
        auto* text = child<QTextEdit>(&editor, "pteEditUserDefinedSRSDefinition");
        EXPECT_EQ(text->toPlainText(), damaged.definition);
        // The editor opens with the damaged text and refuses it just as the chooser does, until
        // the text is replaced.
        EXPECT_FALSE(okButton(&editor)->isEnabled());
        text->setPlainText(utm32);
        QTest::mouseClick(okButton(&editor), Qt::LeftButton);
      });
      // Accepting the editor has the selection judged again at once, without another click in the
      // tree.
      EXPECT_FALSE(warning->isVisible());
      EXPECT_EQ(view->property("valid"), QVariant(true));
      ASSERT_TRUE(okButton(&dialog)->isEnabled());
      QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
    });
    if (!inUse) {
      EXPECT_EQ(result, 0);
      ASSERT_EQ(handler->userDefinedSRS().size(), 1);
      EXPECT_EQ(handler->userDefinedSRS()[0].definition, damaged.definition);
      continue;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(srs.name, damaged.name);
    EXPECT_EQ(srs.definition, utm32);
  }
  // A further new handler shows that the correction reached the settings and not just the list in
  // memory.
  resetSRSHandlerForTesting();
  handler = SRSHandler::instance();
  ASSERT_EQ(handler->userDefinedSRS().size(), 1);
  EXPECT_EQ(handler->userDefinedSRS()[0].name, damaged.name);
  EXPECT_EQ(handler->userDefinedSRS()[0].definition, utm32);
}

INSTANTIATE_TEST_SUITE_P(Definitions, DamagedUserDefinedSRS,
                         ::testing::ValuesIn(kDamagedDefinitions),
                         [](const auto& info) { return std::string(info.param.name); });

// Combines a projected system with a height system chosen in the nested list; the result is a new
// stored system.
TEST_F(SRSSelectionDialog, VerticalDatumMakesACompoundSystem) {
  const KVT::SRS_DB& db = KVT::SRS_DB::instance();
  SRSDefinition srs;
  const int result = run(srs, false, [&](Dlg_SRSSelection& dialog) {
    select(dialog, handler->findItem(32632, handler->projectedItem()));
    answer(child<QPushButton>(&dialog, "ppbVerticalDatum"), [&](QDialog& vertical) {
      auto* list = child<QTreeView>(&vertical, "ptvDatumVertical");
      EXPECT_FALSE(okButton(&vertical)->isEnabled());
      // Only systems whose grids are installed.
      const QAbstractItemModel* model = list->model();
      ASSERT_GT(model->rowCount(), 0);
      bool egm96 = false;
      for (int row = 0; row < model->rowCount(); ++row) {
        // The list keeps the numeric code under the same role that the main tree uses for its
        // data.
        const int code = model->index(row, 0).data(SRSHandler::kItemDataRole).toInt();
        EXPECT_TRUE(db.verticalGridsAvailable(code)) << code;
        egm96 = egm96 || code == 5773;
      }
      EXPECT_TRUE(egm96);
      int withGrids = 0;
      for (const auto& [code, name] : db.vertical()) withGrids += db.verticalGridsAvailable(code);
      // The loop above shows that no listed system lacks its grids. Equal counts add that none
      // with grids is left out; each true value adds 1 to the sum.
      EXPECT_EQ(model->rowCount(), withGrids);
      type(child<QLineEdit>(&vertical, "pleFilter"), "EPSG:5773");
      QModelIndex shown;
      int shownRows = 0;
      // The filter hides rows in the view and leaves the model whole, so visible rows have to be
      // counted through the view. `shown` ends as the last visible one, which is why exactly one
      // is required before it is used.
      for (int row = 0; row < model->rowCount(); ++row)
        if (!list->isRowHidden(row, QModelIndex())) {
          shown = model->index(row, 0);
          ++shownRows;
        }
      ASSERT_EQ(shownRows, 1);
      list->setCurrentIndex(shown);
      EXPECT_TRUE(okButton(&vertical)->isEnabled());
      saveScreenshot(&vertical, "vertical");
      QTest::mouseClick(okButton(&vertical), Qt::LeftButton);
    });
    // The horizontal definition, a plus sign and the bare vertical code: EPSG:32632 with 5773
    // gives "EPSG:32632+5773".
    EXPECT_EQ(dialog.selection().definition, "EPSG:32632+5773");
    EXPECT_TRUE(okButton(&dialog)->isEnabled());
    saveScreenshot(&dialog, "compound");
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
  });
  ASSERT_EQ(result, 1);
  EXPECT_EQ(srs.definition, "EPSG:32632+5773");
  EXPECT_EQ(srs.name, "WGS 84 / UTM zone 32N (EPSG:32632) + EGM96 height (EPSG:5773)");
  // The compound system is also kept among the user-defined ones, under the same name and
  // definition that the caller receives.
  ASSERT_EQ(handler->userDefinedSRS().size(), 1);
  EXPECT_EQ(handler->userDefinedSRS()[0], srs);
}

TEST_F(SRSSelectionDialog, ContextMenuOffersExportAndDeleteWhereTheyApply) {
  const SRSDefinition mine("Mine", kLambertWkt);
  const SRSDefinition other("Other: a/b", "+proj=utm +zone=31 +datum=WGS84 +units=m +no_defs");
  handler->addUserDefinedSRS(mine);
  handler->addUserDefinedSRS(other);
  SRSDefinition srs = mine;
  // Fills a menu without showing it, so the offered actions can be compared as plain text, greyed
  // ones included.
  auto actions = [](Dlg_SRSSelection& dialog, QStandardItem* item) {
    QMenu menu;
    dialog.fillContextMenu(menu, item->index());
    QStringList names;
    for (QAction* action : menu.actions())
      names << action->text() + (action->isEnabled() ? "" : " (greyed)");
    return names;
  };
  run(srs, false, [&](Dlg_SRSSelection& dialog) {
    QStandardItem* user = handler->userDefinedItem();
    auto find = [&](const SRSDefinition& value) {
      return handler->findItem(QVariant::fromValue(value), user);
    };
    // Branches and the special entries offer nothing, and a catalogue system can only be exported.
    // Of the two user-defined systems, `mine` is the caller's own, so its deletion is greyed.
    const struct {
      QStandardItem* item;
      QStringList offered;
    } cases[] = {
        {handler->geographicItem(), {}},
        {handler->cartesianItem()->child(0), {}},
        {handler->enuItem(), {}},
        {handler->bingMapsItem(), {}},
        {handler->newUserDefinedItem(), {}},
        {handler->findItem(32632, handler->projectedItem()), {"Export..."}},
        {find(mine), {"Export...", "Delete (greyed)"}},
        {find(other), {"Export...", "Delete"}},
    };
    for (const auto& c : cases) {
      ASSERT_NE(c.item, nullptr);
      EXPECT_EQ(actions(dialog, c.item), c.offered) << c.item->text().toStdString();
    }
    // The real menu on the entry clicked, which becomes the current one.
    auto* tree = child<QTreeView>(&dialog, "ptvSRS");
    // A different entry is made current first, so that the right one is deleted only if opening
    // the menu moves the current entry.
    select(dialog, handler->findItem(32632, handler->projectedItem()));
    QStandardItem* target = find(other);
    tree->scrollTo(target->index());
    const QPoint position = tree->visualRect(target->index()).center();
    // Set up beforehand because the menu blocks the call that opens it; the timer fires inside the
    // menu's own event loop.
    QTimer::singleShot(200, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      lvx::testing::saveScreenScreenshot("context-menu");
      // value(1) gives null when there is no second action, where plain indexing would run past
      // the list.
      QAction* remove = menu->actions().value(1);
      ASSERT_NE(remove, nullptr);
      EXPECT_EQ(remove->text(), "Delete");
      remove->trigger();
      menu->close();
    });
    dialog.ShowContextMenuSRSTreeView(position);
    EXPECT_EQ(handler->userDefinedSRS(), QList<SRSDefinition>({mine}));
    // The deleted entry was the selected one, so the selection is emptied and OK goes off with it.
    EXPECT_EQ(dialog.selection().definition, "");
    EXPECT_FALSE(okButton(&dialog)->isEnabled());
  });
  // In read-only mode nothing can be deleted nor accepted.
  run(srs, true, [&](Dlg_SRSSelection& dialog) {
    QStandardItem* item = handler->findItem(QVariant::fromValue(mine), handler->userDefinedItem());
    ASSERT_NE(item, nullptr);
    // In a read-only dialog the deletion is left out altogether, not just greyed.
    EXPECT_EQ(actions(dialog, item), QStringList({"Export..."}));
    for (QStandardItem* entry : {item, handler->cartesianItem()->child(0),
                                 handler->findItem(4326, handler->geographicItem())}) {
      select(dialog, entry);
      EXPECT_FALSE(okButton(&dialog)->isEnabled());
      // Activation is what a double click sends, and it must not get round the disabled OK button.
      emit child<QTreeView>(&dialog, "ptvSRS")->activated(entry->index());
      EXPECT_TRUE(dialog.isVisible());
    }
    saveScreenshot(&dialog, "read-only");
  });
}

// Covers a successful export and two failures, one while writing and one while converting.
TEST_F(SRSSelectionDialog, ExportWritesTheIndentedWktUnderASanitizedName) {
  handler->addUserDefinedSRS({"Swiss: a/b", kLambertWkt});
  handler->addUserDefinedSRS({"Broken", "PROJCS[nothing"});
  // The save dialog proposes a file in this directory. In the proposed name the colon and the
  // slash each become an underscore, so "Swiss: a/b" gives "Swiss_ a_b"; the space stays.
  handler->setProjectDirectory(scratchPath(""));
  const QString expected = scratchPath("Swiss_ a_b.prj");
  SRSDefinition srs;
  run(srs, false, [&](Dlg_SRSSelection& dialog) {
    select(dialog, handler->findItem(QVariant::fromValue(SRSDefinition("Swiss: a/b", kLambertWkt)),
                                     handler->userDefinedItem()));
    {
      lvx::testing::ModalDialogDriver files;
      files.expect("save dialog", [&](QWidget* widget) {
        auto* save = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(save, nullptr);
        EXPECT_EQ(save->windowTitle(), "Export a Spatial Reference System");
        EXPECT_EQ(save->selectedFiles().value(0), scratchPath("Swiss_ a_b"));
        lvx::testing::fillFileDialog(save, expected);
        // accept() is protected in QFileDialog but public in QDialog, so it is called through the
        // base class; being virtual, it still runs the file dialog's own version.
        static_cast<QDialog*>(save)->accept();
      });
      dialog.exportDefinition();
    }
    {
      // A folder that is not there: nothing written, the user told.
      lvx::testing::ModalDialogDriver files;
      files.expectFileDialog(scratchPath("missing/out.prj"));
      files.expectMessageBox("Error", "Could not write file 'out.prj'", "OK");
      dialog.exportDefinition();
    }
    select(dialog, handler->findItem(QVariant::fromValue(SRSDefinition("Broken", "PROJCS[nothing")),
                                     handler->userDefinedItem()));
    lvx::testing::ModalDialogDriver boxes;
    // Only a message box is expected: the conversion fails before a file name is asked for.
    boxes.expectMessageBox("Error", "Failed to convert to WKT.", "OK");
    dialog.exportDefinition();
  });
  QFile file(expected);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString written = QString::fromUtf8(file.readAll());
  EXPECT_EQ(written,
            QString::fromStdString(KVT::prettyWktFromDefinition(kLambertWkt.toStdString())));
  // Indentation by four spaces per level puts the projection's parameters on lines of their own.
  EXPECT_TRUE(written.contains("\n    PARAMETER"));
  EXPECT_FALSE(QFile::exists(scratchPath("missing/out.prj")));

  // GDAL's own tool reads it as the same system.
  auto proj4 = [](const QString& input) {
    // The tool takes either a file path or a definition as its input, so one helper serves both
    // sides of the comparison.
    QProcess info;
    info.start("gdalsrsinfo", {"-o", "proj4", input});
    EXPECT_TRUE(info.waitForFinished());
    return QString::fromUtf8(info.readAllStandardOutput()).trimmed();
  };
  EXPECT_EQ(proj4(expected), proj4(kLambertWkt));
  // Two failed runs would both give empty text and compare equal; this rules that out.
  EXPECT_FALSE(proj4(expected).isEmpty());
}

// Shows that the reference position can block a system which is otherwise perfectly readable.
TEST_F(SRSSelectionDialog, PositionThatCannotBeRepresentedKeepsOkOff) {
  // An orthographic view of one hemisphere cannot show the other.
  const SRSDefinition ortho("Ortho", "+proj=ortho +lat_0=46 +lon_0=7 +datum=WGS84 +units=m");
  handler->addUserDefinedSRS(ortho);
  // The point opposite the projection's centre at 46, 7: the latitude changes sign and the
  // longitude becomes 7 - 180 = -173, as far out of view as possible.
  handler->setReferencePosition(-46.0, -173.0);
  SRSDefinition srs;
  const int result = run(srs, false, [&](Dlg_SRSSelection& dialog) {
    auto* warning = child<QLabel>(&dialog, "plblPositionWarning");
    QStandardItem* orthographic =
        handler->findItem(QVariant::fromValue(ortho), handler->userDefinedItem());
    select(dialog, orthographic);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_FALSE(okButton(&dialog)->isEnabled());
    saveScreenshot(&dialog, "position-warning");
    // Activation accepts nothing OK would not.
    emit child<QTreeView>(&dialog, "ptvSRS")->activated(orthographic->index());
    EXPECT_TRUE(dialog.isVisible());
    // Earth-centred coordinates can express any position, so the warning goes away and OK comes
    // back.
    select(dialog, handler->cartesianItem()->child(0));
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(okButton(&dialog)->isEnabled());
    // A category keeps the selection and OK.
    select(dialog, handler->geographicItem());
    EXPECT_EQ(dialog.selection().definition, "EPSG:4978");
    EXPECT_TRUE(okButton(&dialog)->isEnabled());
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(srs.definition, "EPSG:4978");
}

}  // namespace
}  // namespace lvx::master
