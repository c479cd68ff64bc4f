/*
 * These tests drive the process-wide coordinate system handler through its public calls and check
 * the tree model, the recent and user-defined lists, the naming and validity rules and the
 * reference position test. The lists are written to the settings, so several tests drop the
 * handler with resetSRSHandlerForTesting() and take a new instance to see what was really stored;
 * one asks a separate process. A handler pointer taken before such a reset must be fetched again.
 * Signal counts are checked with spies on recentSRSChanged.
 */
#include "master/tools/srs_handler.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>

#include "geodesy/srs_db.h"
#include "master/toolkit/gui_helpers.h"
#include "master/tools/srs_handler_internal.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"

namespace lvx::master {
namespace {

// A system the catalogue does not hold: a Lambert conformal conic on WGS 84.
const QString kLambertWkt = QStringLiteral(
    "PROJCS[\"Test Lambert\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
    "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"standard_parallel_1\",45.5],"
    "PARAMETER[\"standard_parallel_2\",47.5],PARAMETER[\"latitude_of_origin\",46.5],"
    "PARAMETER[\"central_meridian\",7.25],PARAMETER[\"false_easting\",600000],"
    "PARAMETER[\"false_northing\",200000],UNIT[\"metre\",1]]");

// Fixture that gives each test a handler of its own, since the handler is otherwise shared by the
// whole process and would carry lists from one test into the next.
class SRSHandlerTest : public lvx::testing::GuiTest {
 protected:
  // The base set-up comes first, then the reset, so the first instance() in a test body builds a
  // handler from the settings in force at that point.
  void SetUp() override {
    GuiTest::SetUp();
    resetSRSHandlerForTesting();
  }
  // Mirrors SetUp: the handler goes while the base environment still stands.
  void TearDown() override {
    resetSRSHandlerForTesting();
    GuiTest::TearDown();
  }
  // Drops the names and keeps the order, so a comparison checks both membership and sequence.
  static QStringList definitions(const QList<SRSDefinition>& list) {
    QStringList out;
    for (const SRSDefinition& srs : list) out << srs.definition;
    return out;
  }
  // What another run of the program reads from the settings.
  static QStringList readByAnotherProcess() {
    // SRS_SETTINGS_PROBE is the path of a helper program that prints one tab-separated line for
    // each stored system. A real second process shows that the values were written out and can be
    // read without this handler's memory.
    QProcess probe;
    probe.start(QStringLiteral(SRS_SETTINGS_PROBE), QStringList());
    EXPECT_TRUE(probe.waitForFinished(120000));
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    // Empty parts are skipped, so the newline after the last line adds no extra entry to the list.
    return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }
};

TEST_F(SRSHandlerTest, ModelHoldsTheCategoriesFamiliesAndCatalogueSystems) {
  SRSHandler* handler = SRSHandler::instance();
  QStandardItemModel* model = handler->model();
  // An assertion that stops the test, because the loop below dereferences the items of rows 0 to
  // 3.
  ASSERT_EQ(model->rowCount(), 4);
  EXPECT_EQ(model->columnCount(), 2);
  const QStringList categories{"Geographic systems", "Projected systems", "Cartesian systems",
                               "User defined systems"};
  for (int row = 0; row < 4; ++row) {
    QStandardItem* item = model->item(row);
    EXPECT_EQ(item->text(), categories[row]);
    EXPECT_FALSE(item->isSelectable());
    EXPECT_EQ(item->font().weight(), 75);
    // Category rows carry no value and cannot be selected; the selection dialog relies on both to
    // tell them from systems.
    EXPECT_FALSE(item->data(SRSHandler::kItemDataRole).isValid());
    EXPECT_FALSE(item->icon().isNull()) << row;
  }
  const KVT::SRS_DB& db = KVT::SRS_DB::instance();
  EXPECT_EQ(handler->geographicItem()->rowCount(), static_cast<int>(db.geographic.size()));
  QStandardItem* wgs84 = handler->findItem(4326, handler->geographicItem());
  ASSERT_NE(wgs84, nullptr);
  EXPECT_EQ(wgs84->text().toStdString(), db.geographic.at(4326));
  EXPECT_EQ(wgs84->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  // The second column is a sibling item, reached through the parent with the same row number, and
  // holds the code as text.
  EXPECT_EQ(wgs84->parent()->child(wgs84->row(), 1)->text(), "EPSG:4326");

  // Families in index order, then the web map row; UTM 32N under its family.
  QStandardItem* projected = handler->projectedItem();
  // The extra row is the web map category. The checks below fix the layout: families at 0 to 14,
  // the web map row at 15.
  ASSERT_EQ(projected->rowCount(), static_cast<int>(db.familyNames.size()) + 1);
  EXPECT_EQ(projected->child(0)->text(), "Lambert Conformal Conic");
  EXPECT_EQ(projected->child(14)->text(), "Others");
  EXPECT_EQ(projected->child(15), handler->webMapItem());
  EXPECT_EQ(handler->webMapItem()->text(), "Web map projections");
  // The search goes down through the family level: the system is a grandchild of the projected
  // category, not a direct child.
  QStandardItem* utm = handler->findItem(32632, projected);
  ASSERT_NE(utm, nullptr);
  EXPECT_EQ(utm->text(), "WGS 84 / UTM zone 32N");
  EXPECT_EQ(utm->parent()->text(), "Universal Transverse Mercator (UTM) WGS84");
  // The code text of an "EPSG:" definition finds the item holding the code as a number.
  EXPECT_EQ(handler->findItem(QStringLiteral("32632"), projected), utm);

  // Before ensureENUItem() is called the category holds ECEF alone. Its value is the text "ECEF",
  // not the number 4978, and both columns carry it, so a click on either column finds it.
  QStandardItem* cartesian = handler->cartesianItem();
  ASSERT_EQ(cartesian->rowCount(), 1);
  EXPECT_EQ(cartesian->child(0)->text(), "ECEF - Earth-Centered, Earth-Fixed (EPSG:4978)");
  EXPECT_EQ(cartesian->child(0)->data(SRSHandler::kItemDataRole).toString(), "ECEF");
  EXPECT_EQ(cartesian->child(0, 1)->data(SRSHandler::kItemDataRole).toString(), "ECEF");
  // No rows yet: even the entry for defining a new system appears after rebuildUserDefinedItems().
  EXPECT_EQ(handler->userDefinedItem()->rowCount(), 0);
}

TEST_F(SRSHandlerTest, SpecialEntriesAndUserDefinedRows) {
  SRSHandler* handler = SRSHandler::instance();
  handler->addUserDefinedSRS({"B local", kLambertWkt});
  handler->ensureENUItem();
  handler->ensureBingMapsItem();
  // The second call must not add a second row: the count below stays at 2, ECEF and ENU.
  handler->ensureENUItem();
  ASSERT_NE(handler->enuItem(), nullptr);
  EXPECT_EQ(handler->cartesianItem()->rowCount(), 2);
  EXPECT_EQ(handler->enuItem()->text(), "Local East-North-Up (ENU)");
  // The NEW suffix marks an entry without coordinates or level yet; the dialog answers it by
  // emptying its input fields.
  EXPECT_EQ(handler->enuItem()->data(SRSHandler::kItemDataRole).toString(), "ENU:NEW");
  EXPECT_EQ(handler->bingMapsItem()->parent(), handler->webMapItem());
  EXPECT_EQ(handler->bingMapsItem()->text(), "Bing Maps system");
  EXPECT_EQ(handler->bingMapsItem()->data(SRSHandler::kItemDataRole).toString(), "BINGMAPS:NEW");

  // The rebuild puts the entry for a new system at row 0 and the stored systems after it, hence
  // two rows for one stored system.
  handler->rebuildUserDefinedItems();
  QStandardItem* user = handler->userDefinedItem();
  ASSERT_EQ(user->rowCount(), 2);
  EXPECT_EQ(user->child(0), handler->newUserDefinedItem());
  EXPECT_EQ(user->child(0)->text(), "Define new user defined system...");
  EXPECT_EQ(user->child(1)->text(), "B local");
  // A user-defined row holds the whole name and definition pair as its value, where a catalogue
  // row holds a number.
  const auto value = qvariant_cast<SRSDefinition>(user->child(1)->data(SRSHandler::kItemDataRole));
  EXPECT_EQ(value.name, "B local");
  EXPECT_EQ(value.definition, kLambertWkt);
  // Found by value: name and definition both.
  EXPECT_EQ(handler->findItem(QVariant::fromValue(SRSDefinition("B local", kLambertWkt)), user),
            user->child(1));
  EXPECT_EQ(handler->findItem(QVariant::fromValue(SRSDefinition("other", kLambertWkt)), user),
            nullptr);
}

// Checks that a repeated definition replaces the earlier one, that the list is cut at ten, and
// that a longer stored list survives loading.
TEST_F(SRSHandlerTest, RecentListKeepsTenDistinctSystemsMostRecentFirst) {
  SRSHandler* handler = SRSHandler::instance();
  QSignalSpy changed(handler, &SRSHandler::recentSRSChanged);
  handler->addRecentSRS({"first name", "EPSG:4326"});
  handler->addRecentSRS({"ECEF", "EPSG:4978"});
  // Same definition as the first addition under another name: the entry moves to the front and
  // takes the new name, so two systems remain. The signal is still sent, which makes three.
  handler->addRecentSRS({"last name", "EPSG:4326"});
  ASSERT_EQ(handler->recentSRS().size(), 2);
  EXPECT_EQ(handler->recentSRS()[0].name, "last name");
  EXPECT_EQ(changed.count(), 3);

  // Adds EPSG:32601 to EPSG:32609. With the two already there that makes eleven, so the oldest,
  // EPSG:4978, drops out and EPSG:4326 becomes the last.
  for (int zone = 1; zone <= 9; ++zone)
    handler->addRecentSRS({"UTM", QString("EPSG:3260%1").arg(zone)});
  EXPECT_EQ(handler->recentSRS().size(), 10);
  EXPECT_EQ(handler->recentSRS().front().definition, "EPSG:32609");
  EXPECT_EQ(handler->recentSRS().back().definition, "EPSG:4326");  // the oldest went
  EXPECT_FALSE(handler->recentSRS().contains(SRSDefinition("", "EPSG:4978")));

  // A longer stored list is read whole and shortened at the next addition.
  QList<SRSDefinition> stored;
  for (int i = 0; i < 12; ++i) stored << SRSDefinition("zone", QString("EPSG:%1").arg(32610 + i));
  // Written behind the handler's back, so the handler must be made anew below to read it.
  desktopSettings().setValue("Shared/RecentSRS", QVariant::fromValue(stored));
  resetSRSHandlerForTesting();
  handler = SRSHandler::instance();
  EXPECT_EQ(handler->recentSRS().size(), 12);
  handler->addRecentSRS({"ECEF", "EPSG:4978"});
  EXPECT_EQ(handler->recentSRS().size(), 10);
  // The stored list runs from 32610 to 32621. ECEF takes the first of ten places and nine stored
  // systems stay, 32610 to 32618.
  EXPECT_EQ(handler->recentSRS().back().definition, "EPSG:32618");
}

TEST_F(SRSHandlerTest, ListsPersistUnderTheirTypeNameForAnotherProcess) {
  SRSHandler* handler = SRSHandler::instance();
  handler->addRecentSRS({"ECEF", "EPSG:4978"});
  handler->addRecentSRS({"Lambert", kLambertWkt});
  handler->addUserDefinedSRS({"Lambert", kLambertWkt});
  // Given without a name, so the display name is stored in its place. The definition joins a
  // horizontal and a vertical code with a plus sign.
  handler->addUserDefinedSRS({"", "EPSG:32632+5773"});

  const QStringList lines = readByAnotherProcess();
  // Recent systems come newest first, user-defined ones in the order they were added.
  EXPECT_EQ(lines, QStringList({"recent\tLambert\t" + kLambertWkt, "recent\tECEF\tEPSG:4978",
                                "user\tLambert\t" + kLambertWkt,
                                "user\t" + SRSHandler::displayName("EPSG:32632+5773") +
                                    "\tEPSG:32632+5773"}));
  // The stored values carry the short type name.
  const QString file = desktopSettings().fileName();
  QFile stored(file);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << file.toStdString();
  const QByteArray text = stored.readAll();
  // QSettings stores a custom type together with its registered name and needs that name to read
  // it back. If the namespace crept into the name, lists stored under the short one would no
  // longer be found.
  EXPECT_TRUE(text.contains("QList<SRSDefinition>")) << text.toStdString();
  EXPECT_FALSE(text.contains("lvx::master"));
}

TEST_F(SRSHandlerTest, SettingsOfAnotherTypeReadAsEmptyLists) {
  {
    // The inner block destroys the settings object, which writes its values out, before the
    // handler is first used and reads them.
    QSettings settings = desktopSettings();
    settings.setValue("Shared/RecentSRS", QStringLiteral("EPSG:4326"));
    // A single definition where a list is expected: close to the right type, yet it must not be
    // taken as a list of one.
    settings.setValue("Shared/UserDefinedSRS", QVariant::fromValue(SRSDefinition("a", "b")));
  }
  SRSHandler* handler = SRSHandler::instance();
  EXPECT_TRUE(handler->recentSRS().isEmpty());
  EXPECT_TRUE(handler->userDefinedSRS().isEmpty());
}

TEST_F(SRSHandlerTest, UserDefinedNamesComeFromTheEntryOrTheDescription) {
  SRSHandler* handler = SRSHandler::instance();
  handler->addUserDefinedSRS({"Swiss test", kLambertWkt});
  handler->addUserDefinedSRS({"", "EPSG:4326"});
  // The same definition again with an empty name: the earlier name is kept instead of being
  // replaced by a generated one, and the list stays at two.
  handler->addUserDefinedSRS({"", kLambertWkt});  // keeps its name, moves to the end
  ASSERT_EQ(handler->userDefinedSRS().size(), 2);
  EXPECT_EQ(handler->userDefinedSRS()[0].name, "WGS 84 (EPSG:4326)");
  EXPECT_EQ(handler->userDefinedSRS()[1].name, "Swiss test");
  // displayName() is static but still finds the names the user gave, so its answer depends on the
  // current user-defined list.
  EXPECT_EQ(SRSHandler::displayName(kLambertWkt), "Swiss test");
  EXPECT_EQ(SRSHandler::displayName("EPSG:32632"), "WGS 84 / UTM zone 32N (EPSG:32632)");
  EXPECT_EQ(SRSHandler::displayName("ENU:"), "Local East-North-Up (ENU)");
  EXPECT_EQ(SRSHandler::displayName("BINGMAPS:19"), "Bing Maps, level of detail 19");
}

// The table pins the edges: "EPSG:" and "epsg:" count as catalogue codes while the mixed "Epsg:"
// does not, and a bare "ENU:" is neither special nor valid.
TEST_F(SRSHandlerTest, NewAndValidOnlyForParsableSystemsOutsideTheCatalogue) {
  SRSHandler* handler = SRSHandler::instance();
  // The Lambert system is already user-defined, yet its case expects newValid to be true: being in
  // that list does not make a system count as known.
  handler->addUserDefinedSRS({"Lambert", kLambertWkt});
  const struct {
    QString definition;
    bool special;
    bool newValid;
  } cases[] = {
      {"EPSG:4326", false, false},
      {"epsg:4326", false, false},
      {"Epsg:4326", false, true},
      {"ECEF", true, false},
      {"EPSG:4978", true, false},
      {"ENU:46.5,6.6", true, false},
      {"ENU:", false, false},
      {"BINGMAPS:19", true, false},
      {"not a system", false, false},
      {kLambertWkt, false, true},
      {"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition.toStdString());
    EXPECT_EQ(SRSHandler::isSpecialSRS({"", c.definition}), c.special);
    EXPECT_EQ(handler->isNewValidSRS({"", c.definition}), c.newValid);
  }
}

TEST_F(SRSHandlerTest, RemovingAndReplacingUserDefinedSystems) {
  SRSHandler* handler = SRSHandler::instance();
  const SRSDefinition lambert("Lambert", kLambertWkt);
  const SRSDefinition utm("UTM proj", "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs");
  handler->addUserDefinedSRS(lambert);
  handler->addUserDefinedSRS(utm);
  handler->addRecentSRS({"ECEF", "EPSG:4978"});
  handler->addRecentSRS(lambert);
  handler->addRecentSRS({"WGS 84", "EPSG:4326"});
  QSignalSpy changed(handler, &SRSHandler::recentSRSChanged);

  // Replacing keeps the recent place under the new name and signals nothing.
  const SRSDefinition renamed("Lambert renamed", kLambertWkt + " ");
  // The new definition differs by a trailing space, so the recent entry has to be found through
  // the old pair. It stays at index 1 of 3 there, while in the user-defined list the replaced
  // system ends up last.
  handler->replaceUserDefinedSRS(lambert, renamed);
  EXPECT_EQ(definitions(handler->recentSRS()),
            QStringList({"EPSG:4326", renamed.definition, "EPSG:4978"}));
  EXPECT_EQ(handler->recentSRS()[1].name, "Lambert renamed");
  EXPECT_EQ(handler->userDefinedSRS().back().name, "Lambert renamed");
  EXPECT_EQ(changed.count(), 0);

  // Removing one that is recent too: both lists saved, one signal.
  handler->removeUserDefinedSRS(renamed);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(definitions(handler->userDefinedSRS()), QStringList({utm.definition}));
  EXPECT_EQ(definitions(handler->recentSRS()), QStringList({"EPSG:4326", "EPSG:4978"}));
  // No rebuild is called here: removal brings the model's rows up to date by itself.
  EXPECT_EQ(handler->userDefinedItem()->rowCount(), 2);  // the new entry and UTM
  // Reads both lists back from the settings. The old handler is gone afterwards, so the pointer is
  // taken again and a second spy is attached to the new one.
  resetSRSHandlerForTesting();
  handler = SRSHandler::instance();
  EXPECT_EQ(definitions(handler->userDefinedSRS()), QStringList({utm.definition}));
  EXPECT_EQ(definitions(handler->recentSRS()), QStringList({"EPSG:4326", "EPSG:4978"}));

  // Removing one that is not recent signals nothing.
  QSignalSpy again(handler, &SRSHandler::recentSRSChanged);
  handler->removeUserDefinedSRS(utm);
  EXPECT_EQ(again.count(), 0);
  EXPECT_TRUE(handler->userDefinedSRS().isEmpty());
}

TEST_F(SRSHandlerTest, UsableWhereTheReferencePositionTransforms) {
  SRSHandler* handler = SRSHandler::instance();
  // An orthographic view of one hemisphere cannot show the other.
  const QString ortho = "+proj=ortho +lat_0=46 +lon_0=7 +datum=WGS84 +units=m +no_defs";
  // Without a position every system counts as usable.
  EXPECT_TRUE(handler->isUsableAtReferencePosition(ortho));
  handler->setReferencePosition(46.5, 6.6);
  EXPECT_TRUE(handler->isUsableAtReferencePosition("EPSG:32632"));
  EXPECT_TRUE(handler->isUsableAtReferencePosition(ortho));
  // The point opposite the centre of the view: latitude 46 becomes -46 and longitude 7 becomes
  // -173, so the projection cannot show it.
  handler->setReferencePosition(-46.0, -173.0);
  EXPECT_FALSE(handler->isUsableAtReferencePosition(ortho));
  // Geocentric coordinates cover the whole Earth, so this system stays usable where the
  // orthographic one fails.
  EXPECT_TRUE(handler->isUsableAtReferencePosition("EPSG:4978"));
  // One missing coordinate counts as no position at all, and the check lets everything pass again.
  handler->setReferencePosition(std::nullopt, -173.0);
  EXPECT_TRUE(handler->isUsableAtReferencePosition(ortho));
}

}  // namespace
}  // namespace lvx::master
