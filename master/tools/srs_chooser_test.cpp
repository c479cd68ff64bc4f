/*
 * These tests drive the chooser widget against the real process-wide handler and the real
 * selection dialog. The fixture throws the handler away around each test, and the tests then seed
 * its recent systems through addRecentSRS(), from which the chooser fills its list. Most checks
 * flatten the combo box into strings with rows() and count currentSRSChanged with a signal spy, to
 * tell a user's choice from a selection made by the page. Because the dialog runs modally, a
 * driver has to be armed before the row that opens it is chosen.
 */
#include "master/tools/srs_chooser.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <optional>

#include "master/toolkit/gui_helpers.h"
#include "master/tools/srs_handler.h"
#include "master/tools/srs_handler_internal.h"
#include "master/tools/srs_selection_dialog.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

// rows() is compared with these names as text. The dialog test also looks up 32632 and 4326 in the
// catalogue, so those two codes must be ones the handler's model lists.
const SRSDefinition kWgs84("WGS 84 (EPSG:4326)", "EPSG:4326");
const SRSDefinition kEcef("ECEF - Earth-Centered, Earth-Fixed (EPSG:4978)", "EPSG:4978");
const SRSDefinition kUtm("WGS 84 / UTM zone 32N (EPSG:32632)", "EPSG:32632");
const SRSDefinition kWebMercator("WGS 84 / Pseudo-Mercator (EPSG:3857)", "EPSG:3857");
// An orthographic view of one hemisphere cannot show the other.
const SRSDefinition kOrtho("Ortho", "+proj=ortho +lat_0=46 +lon_0=7 +datum=WGS84 +units=m");

// The combo box is private to the chooser and is reached by its object name; if that name changes,
// this returns null and the helpers below dereference it.
QComboBox* comboOf(W_SRSRecentOrOther& chooser) {
  return chooser.findChild<QComboBox*>("pcbSRSList");
}

// The rows as the user reads them: "[Header]", "---" for a separator, "name" for an entry, with
// " (off)" for an entry that cannot be chosen.
QStringList rows(W_SRSRecentOrOther& chooser) {
  QComboBox* combo = comboOf(chooser);
  // The cast is unchecked. It holds as long as the combo box keeps a QStandardItemModel, which is
  // what QComboBox creates by default.
  auto* model = static_cast<QStandardItemModel*>(combo->model());
  QStringList out;
  for (int row = 0; row < combo->count(); ++row) {
    // The kind of a row is in its accessible description, the role in which QComboBox itself marks
    // separators, so neither the text nor the row number has to be interpreted.
    const QString kind = combo->itemData(row, Qt::AccessibleDescriptionRole).toString();
    if (kind == "separator") {
      out << "---";
    } else if (kind == "parent") {
      out << "[" + combo->itemText(row) + "]";
      // Headers are checked here, so every test that calls rows() also verifies that they are
      // disabled. EXPECT is needed because ASSERT cannot be used in a function that returns a
      // value.
      EXPECT_FALSE(model->item(row)->isEnabled());
      EXPECT_EQ(model->item(row)->font().weight(), 75);
    } else {
      out << combo->itemText(row) + (model->item(row)->isEnabled() ? "" : " (off)");
    }
  }
  return out;
}

class SRSChooser : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A handler reads the settings once, in its constructor, so the base class sets up first and
    // the new handler is created last. TearDown() goes the opposite way.
    resetSRSHandlerForTesting();
    handler = SRSHandler::instance();
  }
  void TearDown() override {
    resetSRSHandlerForTesting();
    GuiTest::TearDown();
  }
  // Chooses the row as the user does in the popup.
  static void choose(W_SRSRecentOrOther& chooser, const QString& text) {
    // setCurrentIndex() emits currentIndexChanged() only when the row differs from the current
    // one, and it ignores whether the row is enabled. A test about disabled rows therefore has to
    // go through the popup instead. The ASSERT leaves only this helper, not the calling test.
    QComboBox* combo = comboOf(chooser);
    const int row = combo->findText(text);
    ASSERT_GE(row, 0) << text.toStdString();
    combo->setCurrentIndex(row);
  }

  SRSHandler* handler = nullptr;
};

TEST_F(SRSChooser, SectionsAndSeparators) {
  const QString more = "Spatial reference system database...";
  const struct {
    const char* name;
    QList<SRSDefinition> defaults;
    QList<SRSDefinition> recent;  // most recent first
    QStringList expected;
  } cases[] = {
      {"nothing", {}, {}, {"[More]", more}},
      {"defaults only",
       {kWgs84, kEcef},
       {},
       {"[Default]", kWgs84.name, kEcef.name, "---", "[More]", more}},
      {"recent only", {}, {kUtm}, {"[Recent]", kUtm.name, "---", "[More]", more}},
      {"recent equal to a default listed once",
       {kWgs84},
       {kUtm, kWgs84},
       {"[Default]", kWgs84.name, "---", "[Recent]", kUtm.name, "---", "[More]", more}},
      {"every recent is a default",
       {kWgs84},
       {kWgs84},
       {"[Default]", kWgs84.name, "---", "[More]", more}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both steps are needed: removing the key alone would leave the old list in the living
    // handler, and resetting alone would read the previous case's list back from the settings.
    desktopSettings().remove("Shared/RecentSRS");
    resetSRSHandlerForTesting();
    handler = SRSHandler::instance();
    // addRecentSRS() puts its argument in front, so the list is added backwards: for {kUtm,
    // kWgs84}, WGS 84 goes in first and UTM ends up in front.
    for (auto it = c.recent.rbegin(); it != c.recent.rend(); ++it) handler->addRecentSRS(*it);
    W_SRSRecentOrOther chooser(nullptr, nullptr);
    for (const SRSDefinition& srs : c.defaults) chooser.setExtraSRS(srs);
    EXPECT_EQ(rows(chooser), c.expected);
    // The last row is recognised by its user data, not its translated text; the same string is
    // given to setCurrentSRS() further down to show that it is not taken for a system.
    EXPECT_EQ(comboOf(chooser)->itemData(comboOf(chooser)->count() - 1, Qt::UserRole).toString(),
              "MORE_SRS...");
  }
  W_SRSRecentOrOther chooser(nullptr, nullptr);
  chooser.setExtraSRS(kWgs84);
  chooser.setExtraSRS(kEcef);
  chooser.setExtraSRS(kWgs84);  // moves to the end, listed once
  EXPECT_EQ(rows(chooser).mid(0, 3), QStringList({"[Default]", kEcef.name, kWgs84.name}));
  // The preferred system replaces both extra ones, so row 0 is the header and row 1 the only
  // default, whose tool tip is read next.
  chooser.setPreferredSRS(kUtm);
  EXPECT_EQ(rows(chooser).mid(0, 2), QStringList({"[Default]", kUtm.name}));
  EXPECT_EQ(comboOf(chooser)->itemData(1, Qt::ToolTipRole).toString(), kUtm.name);
}

TEST_F(SRSChooser, AUsersChoiceMovesToTheFrontAndOtherChoosersKeepTheirs) {
  handler->addRecentSRS(kUtm);
  handler->addRecentSRS(kEcef);
  // Both choosers list the recent systems of the same handler, so a choice in one reorders the
  // list of the other.
  W_SRSRecentOrOther first(nullptr, nullptr), second(nullptr, nullptr);
  first.setPreferredSRS(kWgs84);
  second.setPreferredSRS(kWgs84);
  first.setCurrentSRS(kWgs84);
  second.setCurrentSRS(kEcef);
  QSignalSpy firstChanged(&first, &W_SRSRecentOrOther::currentSRSChanged);
  QSignalSpy secondChanged(&second, &W_SRSRecentOrOther::currentSRSChanged);

  choose(first, kUtm.name);
  ASSERT_EQ(firstChanged.count(), 1);
  EXPECT_EQ(qvariant_cast<SRSDefinition>(firstChanged[0][0]).definition, kUtm.definition);
  EXPECT_EQ(first.currentSRS().definition, kUtm.definition);
  EXPECT_EQ(handler->recentSRS().front(), kUtm);
  // Rows 0 to 2 are the default header, WGS 84 and a separator. ECEF was in row 4 and UTM in row
  // 5; the choice in the first chooser swaps them. The second chooser must follow its system to
  // row 5 instead of keeping row 4, and do so without a signal.
  EXPECT_EQ(rows(second).mid(3, 3), QStringList({"[Recent]", kUtm.name, kEcef.name}));
  EXPECT_EQ(second.currentSRS().definition, kEcef.definition);
  EXPECT_EQ(comboOf(second)->currentText(), kEcef.name);
  EXPECT_EQ(secondChanged.count(), 0);

  // Selected by the page: no signal; a system not listed joins the recent ones.
  first.setCurrentSRS(kWebMercator);
  EXPECT_EQ(first.currentSRS().definition, kWebMercator.definition);
  EXPECT_EQ(handler->recentSRS().front(), kWebMercator);
  EXPECT_EQ(second.currentSRS().definition, kEcef.definition);
  // One call has an empty name, the other carries the marker of the dialog entry; neither may
  // change the selection or open the dialog.
  first.setCurrentSRS({"", kEcef.definition});
  first.setCurrentSRS({"More", "MORE_SRS..."});
  EXPECT_EQ(first.currentSRS().definition, kWebMercator.definition);
  EXPECT_EQ(firstChanged.count(), 1);
  EXPECT_EQ(secondChanged.count(), 0);
}

TEST_F(SRSChooser, ReferencePositionDisablesRecentSystemsThatCannotHoldIt) {
  handler->addRecentSRS(kOrtho);
  handler->addRecentSRS(kUtm);
  W_SRSRecentOrOther chooser(nullptr, nullptr);
  // The view is centred on latitude 46, longitude 7. Its antipode is latitude -46, longitude 7 -
  // 180 = -173, the point farthest from anything the view can show. The later position, 46.5 and
  // 6.6, lies close to the centre.
  chooser.setDefaultSRS(-46.0, -173.0);
  EXPECT_EQ(rows(chooser).mid(0, 3), QStringList({"[Recent]", kUtm.name, kOrtho.name + " (off)"}));
  chooser.setReferencePosition(46.5, 6.6);
  EXPECT_EQ(rows(chooser).mid(0, 3), QStringList({"[Recent]", kUtm.name, kOrtho.name}));
  chooser.setReferencePosition(std::nullopt, std::nullopt);
}

// A recent system whose stored definition no longer reads is listed but cannot be chosen, with
// or without a reference position, and its tool tip says why; so does one that cannot hold the
// reference position.
TEST_F(SRSChooser, ADamagedRecentSystemIsListedButCannotBeChosen) {
  const SRSDefinition damaged("Damaged", "+proj=nonsense +units=m");
  const struct {
    const char* name;
    std::optional<double> latitude, longitude;
    QStringList expected;
  } cases[] = {
      {"no reference position",
       std::nullopt,
       std::nullopt,
       {"[Recent]", damaged.name + " (off)", kOrtho.name, kWebMercator.name, kUtm.name}},
      {"a reference position the ortho view cannot show",
       -46.0,
       -173.0,
       {"[Recent]", damaged.name + " (off)", kOrtho.name + " (off)", kWebMercator.name, kUtm.name}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktopSettings().remove("Shared/RecentSRS");
    resetSRSHandlerForTesting();
    handler = SRSHandler::instance();
    // Added in reverse of the expected order, since the last one added is listed first.
    handler->addRecentSRS(kUtm);
    handler->addRecentSRS(kWebMercator);
    handler->addRecentSRS(kOrtho);
    handler->addRecentSRS(damaged);
    QWidget window;
    W_SRSRecentOrOther chooser(&window, &window);
    chooser.setReferencePosition(c.latitude, c.longitude);
    chooser.setCurrentSRS(kUtm);
    window.resize(420, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(rows(chooser).mid(0, 5), c.expected);
    QComboBox* combo = comboOf(chooser);
    const int row = combo->findText(damaged.name);
    EXPECT_EQ(combo->itemData(row, Qt::ToolTipRole).toString(),
              damaged.name + "\nThis definition cannot be read.");
    const int ortho = combo->findText(kOrtho.name);
    // The orthographic system has a reason line only in the case with a reference position, while
    // the damaged one keeps its own reason in both.
    EXPECT_EQ(combo->itemData(ortho, Qt::ToolTipRole).toString(),
              c.latitude ? kOrtho.name + "\nThis system cannot represent the reference position."
                         : kOrtho.name);

    // Taking its row in the open list (Return on it) chooses nothing; the next row is taken.
    QSignalSpy changed(&chooser, &W_SRSRecentOrOther::currentSRSChanged);
    // Setting the view's current index reaches a disabled row, which the arrow keys would skip.
    // Return on such a row leaves the popup open, so it is closed by hand; otherwise the next
    // click would not start from a closed list.
    const auto take = [&](int row, const QString& shot) {
      QTest::mouseClick(combo, Qt::LeftButton);
      QAbstractItemView* list = combo->view();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(list->window()));
      list->setCurrentIndex(combo->model()->index(row, 0));
      if (!shot.isEmpty()) lvx::testing::saveScreenScreenshot(shot);
      QTest::keyClick(list, Qt::Key_Return);
      if (list->window()->isVisible()) combo->hidePopup();
    };
    take(row, QStringLiteral("damaged recent ") + c.name);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(chooser.currentSRS().definition, kUtm.definition);
    EXPECT_EQ(combo->currentText(), kUtm.name);
    // The counterpart to the refused row: the same steps on an enabled row give exactly one
    // signal, so the zero above is not due to keys that never arrived.
    take(combo->findText(kWebMercator.name), QString());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(chooser.currentSRS().definition, kWebMercator.definition);
    chooser.setReferencePosition(std::nullopt, std::nullopt);
  }
}

TEST_F(SRSChooser, DatabaseEntryOpensTheDialogAndACancelRestoresTheEntry) {
  handler->addRecentSRS(kUtm);
  handler->addRecentSRS(kEcef);
  QWidget window;
  W_SRSRecentOrOther chooser(&window, &window);
  chooser.setPreferredSRS(kWgs84);
  chooser.setCurrentSRS(kEcef);
  window.resize(420, 60);
  window.show();
  QSignalSpy changed(&chooser, &W_SRSRecentOrOther::currentSRSChanged);
  QComboBox* combo = comboOf(chooser);

  comboOf(chooser)->showPopup();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(combo->view()->window()));
  lvx::testing::saveScreenScreenshot("popup");
  combo->hidePopup();

  {
    // The driver is armed first because choose() does not return until the dialog has closed.
    lvx::testing::ModalDialogDriver driver;
    driver.expect("cancelled dialog", [](QWidget* dialog) {
      ASSERT_NE(qobject_cast<Dlg_SRSSelection*>(dialog), nullptr);
      static_cast<QDialog*>(dialog)->reject();
    });
    choose(chooser, "Spatial reference system database...");
  }
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(chooser.currentSRS().definition, kEcef.definition);
  EXPECT_EQ(combo->currentText(), kEcef.name);
  EXPECT_EQ(handler->recentSRS().front(), kEcef);

  // Accepting a system already listed selects it without reordering the recent ones.
  {
    lvx::testing::ModalDialogDriver driver;
    driver.expect("accepted dialog", [this](QWidget* widget) {
      auto* dialog = qobject_cast<Dlg_SRSSelection*>(widget);
      ASSERT_NE(dialog, nullptr);
      // The index comes from the handler's model and is passed straight to the tree view, which
      // works only while the view shows that model without a proxy in between.
      dialog->findChild<QTreeView*>("ptvSRS")->setCurrentIndex(
          handler->findItem(32632, handler->projectedItem())->index());
      dialog->findChild<QDialogButtonBox*>("pdbbButtonBox")->button(QDialogButtonBox::Ok)->click();
    });
    choose(chooser, "Spatial reference system database...");
  }
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(qvariant_cast<SRSDefinition>(changed[0][0]).definition, kUtm.definition);
  EXPECT_EQ(chooser.currentSRS().definition, kUtm.definition);
  EXPECT_EQ(handler->recentSRS().front(), kEcef);

  // A disabled chooser opens the dialog read-only.
  chooser.setComboEnabled(false);
  {
    lvx::testing::ModalDialogDriver driver;
    driver.expect("read-only dialog", [this](QWidget* widget) {
      auto* dialog = qobject_cast<Dlg_SRSSelection*>(widget);
      ASSERT_NE(dialog, nullptr);
      // A catalogue system is selected on purpose, so that a disabled OK button comes from the
      // read-only mode and not from an empty selection.
      dialog->findChild<QTreeView*>("ptvSRS")->setCurrentIndex(
          handler->findItem(4326, handler->geographicItem())->index());
      EXPECT_FALSE(dialog->findChild<QDialogButtonBox*>("pdbbButtonBox")
                       ->button(QDialogButtonBox::Ok)
                       ->isEnabled());
      dialog->reject();
    });
    chooser.showDlgSRSSelection();
  }
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(chooser.currentSRS().definition, kUtm.definition);
}

TEST_F(SRSChooser, WarningTakesThePlaceOfTheComboBox) {
  QWidget window;
  W_SRSRecentOrOther chooser(&window, &window);
  // isVisible() is true only when the ancestors are shown too, so without this the visibility
  // checks would prove nothing.
  window.show();
  auto* warning = chooser.findChild<QLabel*>("plblWarning");
  EXPECT_FALSE(warning->isVisible());
  chooser.setWarning(true);
  EXPECT_EQ(warning->text(), "<i>Not georeferenced</i>");
  EXPECT_TRUE(warning->isVisible());
  EXPECT_FALSE(comboOf(chooser)->isVisible());
  lvx::testing::saveScreenshot(&window, "warning");
  chooser.setWarning(true, "Arbitrary system");
  EXPECT_EQ(warning->text(), "Arbitrary system");
  chooser.setWarning(false);
  EXPECT_FALSE(warning->isVisible());
  EXPECT_TRUE(comboOf(chooser)->isVisible());
  chooser.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  EXPECT_EQ(comboOf(chooser)->sizeAdjustPolicy(), QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

}  // namespace
}  // namespace lvx::master
