/*
 * Drives the real wizard with key strokes, clicks and emitted signals, then checks what reached
 * the production behind it: driver, destination, tile jobs and driver options. Every wizard opens
 * on a fresh production of one of two surveys that the whole suite shares, so a test has to take
 * its productions out again and reset what it changes on the project. Name, destination and tile
 * edits reach the production at once, while the values of the Format page are read back after
 * moving to another page, since leaving it commits them. Modal boxes block the call that opens
 * them, so their answers are registered beforehand.
 */
#include "master/pages/production/production_definition_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>

#include <filesystem>
#include <memory>
#include <set>

#include "kernel/production/polygon_regions.h"
#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/tiling_settings.h"
#include "master/pages/production/production_testing.h"
#include "master/pages/reconstruction/w_internal_tiles_selection.h"
#include "master/toolkit/gui_helpers.h"
#include "master/tools/srs_chooser.h"
#include "testing/capture.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "ui_dlg_productionDefinition.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::PreparedProject;
using lvx::testing::saveScreenshot;
using MasterKernel::Production;
using W = Dlg_productionDefinition;

using Survey = TiledSurvey;

// Keeps one wizard and its production per test. The reconstruction owns the production and the
// dialog merely points to it, which fixes the order of teardown: dialog first, production second.
class Wizard : public lvx::testing::GuiTest {
 protected:
  // Both surveys are built once for the suite and reused by every test; a production added to them
  // stays until it is removed explicitly.
  static void SetUpTestSuite() {
    tiled_ = new Survey(true, 60);
    single_ = new Survey(false, 0);
  }
  static void TearDownTestSuite() {
    delete tiled_;
    delete single_;
  }
  // The dialog goes first because it still points to the production. The production is null when a
  // test never opened a wizard or has already removed it itself, and then nothing is left to
  // remove.
  void TearDown() override {
    dialog.reset();
    if (production) production->parentReconstruction()->removeProduction(production, 16);
    GuiTest::TearDown();
  }

  // Opens the wizard on a new production of the survey, as the main window does.
  void open(Survey& survey) {
    // The reconstruction takes ownership and hands back a plain pointer. Adding comes before the
    // dialog is built, because the wizard requires a production that already belongs to its
    // reconstruction.
    production =
        survey.reconstruction->addProduction(std::make_unique<Production>(survey.reconstruction));
    dialog = std::make_unique<W>(nullptr, production);
    dialog->resize(991, 658);
    dialog->show();
    // Many checks ask isVisible(), which is true only for widgets whose window is shown. A failed
    // assertion here ends this helper, not the test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  }
  Ui::dlg_productionDefinition& ui() { return dialog->form(); }
  // The array follows the order of the Purpose enum, so the value is the index: Purpose_orthoDSM
  // is 2 and picks the third button. A new purpose needs its button at the matching place.
  void choosePurpose(W::Purpose purpose) {
    QRadioButton* radios[] = {ui().prbPurpose_3dMesh, ui().prbPurpose_3dPointCloud,
                              ui().prbPurpose_orthoDSM, ui().prbPurpose_3dMeshForRetouching,
                              ui().prbPurpose_reference3dModel};
    goTo(W::PagePurpose);
    // Clicks 5 pixels from the left edge, on the button's indicator. A radio button may be wider
    // than the part that reacts to the mouse, so a click at its centre could miss.
    QTest::mouseClick(radios[purpose], Qt::LeftButton, {},
                      QPoint(5, radios[purpose]->height() / 2));
    ASSERT_EQ(dialog->purpose(), purpose);
  }
  // Moves by the list, as a user may, and not by Next. That way a page can be left even while its
  // check fails and Next is disabled.
  void goTo(int page) {
    ui().pwListCategories->setCurrentRow(page);
    ASSERT_EQ(dialog->currentPage(), page);
  }
  void chooseFormat(const QString& name) {
    const int index = ui().pcbFormat->findText(name);
    ASSERT_GE(index, 0) << name.toStdString();
    ui().pcbFormat->setCurrentIndex(index);
    // setCurrentIndex() does not send activated(), which Qt keeps for a choice by the user, so it
    // is sent by hand. It also lets a test choose the current format again, where
    // setCurrentIndex() alone changes nothing.
    emit ui().pcbFormat->activated(index);
  }
  // A list row and the stacked page of the same index must agree: a row without item flags goes
  // with a disabled page. Any mismatch fails here, whatever the calling test compares.
  std::set<int> enabledPages() {
    std::set<int> pages;
    for (int row = 0; row < ui().pwListCategories->count(); ++row) {
      const bool enabled = ui().pwStackedCategories->widget(row)->isEnabled();
      EXPECT_EQ(ui().pwListCategories->item(row)->flags() != Qt::NoItemFlags, enabled) << row;
      if (enabled) pages.insert(row);
    }
    return pages;
  }
  // Gives an empty string while the frame is hidden, so a text left in the label from an earlier
  // warning does not count.
  QString warning() {
    return ui().pFrameWarning->isVisible() ? ui().plblWarning->text() : QString();
  }
  std::string option(const std::string& key) {
    return production->resolvedDriverOptions().get<std::string>(key, "<none>");
  }
  std::string productionsFolder() { return production->project()->productionsDirectory().string(); }

  static Survey* tiled_;
  static Survey* single_;
  // Owned by the reconstruction. A test that removes it early must set this to null, or TearDown
  // would remove it a second time.
  Production* production = nullptr;
  std::unique_ptr<W> dialog;
};

Survey* Wizard::tiled_ = nullptr;
Survey* Wizard::single_ = nullptr;

TEST_F(Wizard, OpensOnTheNamePageWithEveryTileFromTheCentre) {
  // With one or two tiles the check of the order below would prove little.
  ASSERT_GT(tiled_->reconstruction->tileCount(), 2);
  open(*tiled_);
  EXPECT_EQ(dialog->currentPage(), W::PageName);
  EXPECT_EQ(ui().pleName->text(), QString::fromStdString(production->id()));
  EXPECT_EQ(ui().plblId->text(), "ID: <b>" + QString::fromStdString(production->id()) + "</b>");
  EXPECT_FALSE(ui().ppbBack->isEnabled());
  EXPECT_TRUE(ui().ppbNext->isEnabled());
  EXPECT_FALSE(ui().ppbOk->isEnabled());
  EXPECT_EQ(production->driverName(), "LVX");
  EXPECT_EQ(production->destination(), productionsFolder() + "/" + production->name());
  EXPECT_EQ(static_cast<int>(production->jobs().size()), tiled_->reconstruction->tileCount());
  // Nearest to the centre of the region first (ties may fall either way).
  const auto box = tiled_->reconstruction->roi().boundingBox();
  const double cx = (*box.XMin + *box.XMax) / 2, cy = (*box.YMin + *box.YMax) / 2;
  double previous = 0;
  // Squared distances sort like the distances themselves, so no root is needed. The factor allows
  // 0.1 percent for tiles equally far away whose boxes differ by rounding: after 100, a value of
  // 99.95 passes and 99.8 fails. Starting from 0 lets the first job pass.
  for (const auto& job : production->jobs()) {
    const auto* tile = tiled_->reconstruction->findTile(job->name());
    ASSERT_TRUE(tile);
    const auto bounds = tile->box();
    const double dx = (*bounds.XMin + *bounds.XMax) / 2 - cx;
    const double dy = (*bounds.YMin + *bounds.YMax) / 2 - cy;
    EXPECT_GE(dx * dx + dy * dy, previous * (1 - 1e-3)) << job->name();
    previous = dx * dx + dy * dy;
  }
  saveScreenshot(dialog.get(), "name");
  goTo(W::PagePurpose);
  saveScreenshot(dialog.get(), "purpose");
}

TEST_F(Wizard, PagesFollowThePurposeTheTilesAndTheGeoreference) {
  struct Case {
    Survey** survey;
    W::Purpose purpose;
    std::set<int> pages;
    // Row of the last enabled page, where Next stops and Submit becomes available.
    int last;
  };
  const std::set<int> all = {0, 1, 2, 3, 4, 5};
  // Rows 3, 4 and 5 are the system, the extent and the destination. The reference model never has
  // 3 or 5; the single survey has no 3, and it has 4 only for the orthophoto, which takes a region
  // instead of tiles.
  const Case cases[] = {
      {&tiled_, W::Purpose_3dMesh, all, 5},
      {&tiled_, W::Purpose_orthoDSM, all, 5},
      {&tiled_, W::Purpose_reference3dModel, {0, 1, 2, 4}, 4},
      {&single_, W::Purpose_3dMesh, {0, 1, 2, 5}, 5},
      {&single_, W::Purpose_orthoDSM, {0, 1, 2, 4, 5}, 5},
      {&single_, W::Purpose_reference3dModel, {0, 1, 2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "purpose " << c.purpose << (*c.survey == tiled_ ? " tiled" : " single"));
    open(**c.survey);
    choosePurpose(c.purpose);
    EXPECT_EQ(enabledPages(), c.pages);
    // Next walks the enabled pages only, Back the same way back.
    std::vector<int> walk{dialog->currentPage()};
    // Starts on the Purpose page, where choosePurpose() left the wizard, and ends because Next is
    // disabled on the last enabled page.
    while (ui().ppbNext->isEnabled()) {
      ui().ppbNext->click();
      walk.push_back(dialog->currentPage());
    }
    EXPECT_EQ(walk.back(), c.last);
    // The name page lies before the start, so the expected set begins at Purpose: for {0, 1, 2, 4}
    // the walk has to visit 1, 2 and 4.
    EXPECT_EQ(std::set<int>(walk.begin(), walk.end()),
              std::set<int>(c.pages.find(W::PagePurpose), c.pages.end()));
    EXPECT_TRUE(ui().ppbOk->isEnabled());
    EXPECT_EQ(ui().ppbOk->styleSheet(), "font:bold");
    ui().ppbBack->click();
    // One step back from the last page must skip disabled ones too: from 4 in {0, 1, 2, 4} it
    // lands on 2, not on 3.
    EXPECT_EQ(dialog->currentPage(), *std::prev(c.pages.find(c.last)));
    EXPECT_FALSE(ui().ppbOk->isEnabled());
    EXPECT_EQ(ui().ppbOk->styleSheet(), "");
    // An orthophoto production has no tile jobs; the other purposes have some even on the single
    // survey.
    EXPECT_EQ(production->jobs().empty(), c.purpose == W::Purpose_orthoDSM);
    if (c.purpose == W::Purpose_reference3dModel) {
      EXPECT_EQ(production->driverName(), "Internal");
      EXPECT_EQ(production->destination(), "");
    }
    // Each case opens its own wizard, so the work of TearDown is repeated here in the same order.
    // The null pointer keeps TearDown from removing the last production again.
    dialog.reset();
    production->parentReconstruction()->removeProduction(production, 16);
    production = nullptr;
  }
}

// The production keeps the name exactly as typed; just the folder derived from it is altered. A
// lone ".." becomes "__", since it would otherwise mean the parent folder, while in "a/../b" the
// slashes are replaced and the dots stay.
TEST_F(Wizard, TheNameDrivesItsWarningsAndTheDestination) {
  open(*tiled_);
  const std::string folder = productionsFolder();
  const struct {
    const char* typed;
    std::string destination;
  } names[] = {
      {"Facade", folder + "/Facade"},
      {"..", folder + "/__"},
      {"a/../b", folder + "/a_.._b"},
      {"tab\there", folder + "/tab_here"},
  };
  for (const auto& name : names) {
    ui().pleName->setText(name.typed);
    // setText() does not send textEdited(), which Qt reserves for typing. Without this line the
    // wizard would not learn of the new name.
    emit ui().pleName->textEdited(name.typed);
    EXPECT_EQ(production->name(), name.typed);
    EXPECT_EQ(production->destination(), name.destination) << name.typed;
  }
  // A folder of that name is taken: the next number.
  fs::create_directories(folder + "/Facade");
  // The folder was created after the name had been accepted, so the name is typed anew to have the
  // destination worked out again. clear() sends no textEdited(); the key strokes do.
  ui().pleName->clear();
  QTest::keyClicks(ui().pleName, "Facade");
  EXPECT_EQ(production->destination(), folder + "/Facade (2)");

  // Another production of the reconstruction has the name: a warning, but Next goes on.
  Production* other =
      tiled_->reconstruction->addProduction(std::make_unique<Production>(tiled_->reconstruction));
  other->setName("Roof");
  ui().pleName->clear();
  QTest::keyClicks(ui().pleName, "Roof");
  EXPECT_EQ(warning(), "'Roof' already exists in the reconstruction, please choose a new name.");
  EXPECT_TRUE(ui().ppbNext->isEnabled());
  // The fixture knows just its own production, so this one is removed here, before it can clash
  // with names in later tests on the shared reconstruction.
  tiled_->reconstruction->removeProduction(other, 0);

  ui().pleName->selectAll();
  // Deleting by key reports an edit with empty text, which clear() would not. An empty name blocks
  // Next, whereas the duplicate above merely warned.
  QTest::keyClick(ui().pleName, Qt::Key_Backspace);
  EXPECT_EQ(warning(), "Please enter a valid production name.");
  EXPECT_FALSE(ui().ppbNext->isEnabled());
  saveScreenshot(dialog.get(), "empty name");
  // The user goes to the destination by the list: it cannot be submitted.
  goTo(W::PageDestination);
  EXPECT_EQ(warning(),
            "3D model definition is incomplete. Please fill out the necessary information before "
            "proceeding.");
  // The list leads past the disabled Next, so the destination page has to judge the name again
  // before it allows Submit.
  EXPECT_FALSE(ui().ppbOk->isEnabled());

  // An emptied destination cannot be submitted either.
  goTo(W::PageName);
  QTest::keyClicks(ui().pleName, "Mesh");
  goTo(W::PageDestination);
  EXPECT_TRUE(ui().ppbOk->isEnabled());
  ui().pleOuputDir->selectAll();
  QTest::keyClick(ui().pleOuputDir, Qt::Key_Delete);
  EXPECT_EQ(production->destination(), "");
  EXPECT_FALSE(ui().ppbOk->isEnabled());
  dialog->next();  // Next past the last page submits only a complete definition
  // Rejected is also the result of a dialog that has never been closed. The visible window is what
  // shows that next() did not submit.
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(Wizard, FormatsOfferTheirOptionsAndWriteThemBackAsText) {
  open(*tiled_);
  goTo(W::PageFormat);
  QStringList formats;
  for (int i = 0; i < ui().pcbFormat->count(); ++i) formats << ui().pcbFormat->itemText(i);
  EXPECT_EQ(formats, QStringList({"Lumivox LVX format", "OpenSceneGraph binary (OSGB)",
                                  "OBJ wavefront format", "LOD tree export",
                                  "SpacEyes3D Builder layer", "ESRI i3s scene database"}));
  // LVX: one possible tree type, shown but fixed.
  EXPECT_TRUE(ui().pckLOD->isChecked());
  EXPECT_EQ(ui().pcbLODType->currentText(), "Adaptive tree");
  EXPECT_FALSE(ui().pFrameLODType->isEnabled());
  EXPECT_TRUE(ui().pFrameOptionLODSize->isEnabled());
  EXPECT_FALSE(ui().pckDoublePrecision->isVisible());
  // Entries are disabled one by one through the item model that a combo box uses by default; the
  // box itself has no such setting per entry.
  const auto* types = qobject_cast<QStandardItemModel*>(ui().pcbLODType->model());
  EXPECT_FALSE(types->item(4)->isEnabled());  // Bing Maps needs a Bing Maps reconstruction
  saveScreenshot(dialog.get(), "format LVX");

  chooseFormat("OBJ wavefront format");
  EXPECT_EQ(production->driverName(), "OBJ");
  EXPECT_FALSE(ui().pckLOD->isChecked());
  EXPECT_EQ(ui().pcbLODType->currentText(), "Simple levels");
  EXPECT_FALSE(ui().pFrameOptionLODSize->isEnabled());
  ASSERT_TRUE(ui().pckDoublePrecision->isVisible());
  ui().pckDoublePrecision->setChecked(true);
  // The check box alone writes nothing that is read here; leaving the Format page commits it.
  goTo(W::PageSRS);
  EXPECT_EQ(option("DoublePrecision"), "true");
  goTo(W::PageFormat);
  EXPECT_TRUE(ui().pckDoublePrecision->isChecked());
  ui().pckDoublePrecision->setChecked(false);
  goTo(W::PageSRS);
  EXPECT_EQ(option("DoublePrecision"), "false");
  // The type list still shows "Simple levels", but with the level-of-detail box unticked "None" is
  // written in place of the entry shown.
  EXPECT_EQ(option("LODType"), "None");

  // The format chosen again returns to its defaults.
  goTo(W::PageFormat);
  ui().pckLOD->setChecked(true);
  // Found by the value stored with the entry, not by its label, because that value is what ends up
  // in the option.
  ui().pcbLODType->setCurrentIndex(ui().pcbLODType->findData("Quadtree"));
  ui().pcbLODSize->setCurrentIndex(0);
  goTo(W::PageName);
  EXPECT_EQ(option("LODType"), "Quadtree");
  // The first size entry is stored as "2", its own value, and not as its index 0.
  EXPECT_EQ(option("LODSize"), "2");
  goTo(W::PageFormat);
  // The index is already the current one, so the signal that chooseFormat() sends is what triggers
  // the reset.
  chooseFormat("OBJ wavefront format");
  EXPECT_EQ(option("LODType"), "None");
}

TEST_F(Wizard, AFormatChosenWithTheKeysShowsItsOwnDescription) {
  open(*tiled_);
  goTo(W::PageFormat);
  ui().pcbFormat->setFocus();
  // With the list closed, a key changes the format without the highlighted() signal that an open
  // list sends, so the description has to follow the choice itself.
  QTest::keyClick(ui().pcbFormat, Qt::Key_Down);
  ASSERT_EQ(ui().pcbFormat->currentText(), "OpenSceneGraph binary (OSGB)");
  EXPECT_EQ(production->driverName(), "OSGB");
  EXPECT_EQ(ui().plblFormatInfo->text(),
            "The native format of the open source OpenSceneGraph library, with dynamic "
            "level-of-detail and paging.");
}

TEST_F(Wizard, OtherPurposesWriteTheirOwnOptions) {
  open(*tiled_);
  choosePurpose(W::Purpose_3dMeshForRetouching);
  goTo(W::PageFormat);
  ASSERT_EQ(ui().pcbFormat->count(), 1);
  EXPECT_EQ(ui().pcbFormat->itemText(0), "OBJ wavefront format");
  EXPECT_FALSE(ui().pFrameOptionLOD->isVisible());
  // Retouching keeps the untextured faces in any case, so the box is ticked and cannot be changed.
  EXPECT_FALSE(ui().pckKeepUntexturedFaces->isEnabled());
  EXPECT_TRUE(ui().pckKeepUntexturedFaces->isChecked());
  goTo(W::PageExtent);
  EXPECT_EQ(option("TouchupEnabled"), "true");
  EXPECT_EQ(option("KeepUntexturedFaces"), "true");

  choosePurpose(W::Purpose_3dPointCloud);
  goTo(W::PageFormat);
  EXPECT_EQ(ui().pcbFormat->currentText(), "ASPRS LASer (LAS)");
  // A change of purpose must not carry over options of the former one: the key is gone, not merely
  // "false".
  EXPECT_EQ(option("TouchupEnabled"), "<none>");
  ASSERT_TRUE(ui().pFrameOptionPointSampling->isVisible());
  EXPECT_EQ(ui().pcbPointSamplingUnit->itemText(1), "meters");
  EXPECT_EQ(ui().plePointSamplingDistance->text(), "1");
  ui().pcbPointSamplingUnit->setCurrentIndex(1);
  // Choosing another unit replaces the distance as well: the 1 of the first unit becomes the
  // survey's median resolution in meters. The tolerance is relative because the number passes
  // through text on its way into the option.
  emit ui().pcbPointSamplingUnit->activated(1);
  const double median = lvx::testing::medianResolution(*tiled_->prepared.block);
  EXPECT_NEAR(std::stod(option("PointSamplingDistance")), median, median * 1e-9);
  EXPECT_EQ(option("PointSamplingUnit"), "meter");
  saveScreenshot(dialog.get(), "format point cloud");

  // Text that is no number never becomes a distance of 0: the last value stays.
  ui().plePointSamplingDistance->setText("");
  goTo(W::PageName);
  EXPECT_NEAR(std::stod(option("PointSamplingDistance")), median, median * 1e-9);
  goTo(W::PageFormat);
  ui().plePointSamplingDistance->setText("0.25");
  goTo(W::PageName);
  // Compared as text, since an accepted number is stored without added digits.
  EXPECT_EQ(option("PointSamplingDistance"), "0.25");
}

TEST_F(Wizard, OrthophotoNeedsAProductAndAnExtentOnTheReconstruction) {
  open(*tiled_);
  choosePurpose(W::Purpose_orthoDSM);
  EXPECT_TRUE(production->jobs().empty());
  goTo(W::PageFormat);
  EXPECT_EQ(ui().pwStackedFormat->currentWidget(), ui().format_pPageOrthoDSM);
  EXPECT_EQ(ui().orthoDSM_plblSamplingDistance->text(), "Sampling distance (meters):");
  EXPECT_EQ(warning(),
            "Reference 3D model geometry is needed for this production. Please ensure the "
            "availability of data before submitting.");
  ui().ortho_pcbColorSource->setCurrentIndex(1);
  // As with the format list, activated() has to be sent by hand. The colour source decides which
  // geometry the warning asks for, now with textures.
  emit ui().ortho_pcbColorSource->activated(1);
  EXPECT_TRUE(warning().startsWith("Reference 3D model textured geometry"));
  saveScreenshot(dialog.get(), "format orthophoto");
  // setChecked() does send toggled(), so the warning follows without a signal sent by hand.
  // Neither product selected blocks Next; one of the two is enough.
  ui().ortho_pckEnabled->setChecked(false);
  ui().DSM_pckEnabled->setChecked(false);
  EXPECT_EQ(warning(), "Please select at least Orthophoto or DSM.");
  EXPECT_FALSE(ui().ppbNext->isEnabled());
  ui().DSM_pckEnabled->setChecked(true);
  EXPECT_TRUE(ui().ppbNext->isEnabled());
  ui().orthoDSM_pleSamplingDist->setText("abc");
  // Read before Next, whose click commits the page: "abc" is no number, so the stored distance
  // must come out unchanged while the other values of the page are still written.
  const std::string distance = option("SamplingDistance");
  ui().ppbNext->click();
  EXPECT_EQ(option("SamplingDistance"), distance);
  EXPECT_EQ(option("Orthophoto.Enabled"), "false");
  EXPECT_EQ(option("DSM.Format"), "GeoTIFF");

  goTo(W::PageExtent);
  EXPECT_EQ(ui().pwStackedExent->currentWidget(), ui().extent_pPageRegion);
  EXPECT_EQ(ui().extent_plblX->text(), "X (meters)");
  EXPECT_EQ(warning(), "");
  saveScreenshot(dialog.get(), "extent region");
  // Moves the X range to 100000..100001, far outside the survey, and leaves Y alone. The warning
  // is judged after both fields, because in between the new minimum stands beside the old maximum.
  for (QLineEdit* edit : {ui().extent_pleXmin, ui().extent_pleXmax}) {
    edit->clear();
    QTest::keyClicks(edit, edit == ui().extent_pleXmin ? "100000" : "100001");
  }
  EXPECT_EQ(warning(), "The selected extent does not intersect the reconstruction.");
  EXPECT_FALSE(ui().ppbNext->isEnabled());
  ui().extent_ppbRestore->click();
  EXPECT_EQ(warning(), "");

  // Submit on the Extent page commits the rectangle typed there.
  const double xMin = ui().extent_pleXmin->text().toDouble() + 10;
  ui().extent_pleXmin->clear();
  // Six decimals match the tolerance of 1e-6 used when the value is read back.
  QTest::keyClicks(ui().extent_pleXmin, QString::number(xMin, 'f', 6));
  // Leaving the page commits the rectangle and entering it fills the fields from the options, so
  // the round trip shows that the value was really stored.
  goTo(W::PageDestination);
  goTo(W::PageExtent);
  EXPECT_NEAR(ui().extent_pleXmin->text().toDouble(), xMin, 1e-6);
  ui().extent_pleXmin->clear();
  QTest::keyClicks(ui().extent_pleXmin, QString::number(xMin + 5, 'f', 6));
  // The last value was never committed by leaving the page, so it can reach the options only
  // through accept(). With an original minimum of 100, the fields held 110 and then 115, and 115
  // must be stored.
  dialog->accept();
  std::vector<MasterKernel::Polygon2d> polygons;
  MasterKernel::readPolygon2dList(production->resolvedDriverOptions().get_child("Extent"), polygons,
                                  nullptr);
  EXPECT_NEAR(*MasterKernel::polygonsBoundingBox(polygons).xMin, xMin + 5, 1e-6);
}

TEST_F(Wizard, TheSystemPageWarnsForAxesNotInMetres) {
  open(*tiled_);
  goTo(W::PageSRS);
  // The format's proposal: the reconstruction's own frame, in metres.
  EXPECT_EQ(option("SRS"), production->defaultDriverOptions().get<std::string>("SRS"));
  EXPECT_TRUE(ui().plblSRSAdvancedOptions->isVisible());
  EXPECT_FALSE(ui().plblSRSWarning->isVisible());
  const std::string origin = option("SRSOrigin");
  // Sends the chooser's own signal in place of a choice by the user. The axes of this system are
  // in degrees, hence the warning, and the origin has to change too because its old numbers belong
  // to the former system.
  emit dialog->srsChooser()->currentSRSChanged(SRSDefinition("WGS 84", "EPSG:4326"));
  EXPECT_EQ(option("SRS"), "EPSG:4326");
  EXPECT_NE(option("SRSOrigin"), origin);
  ASSERT_TRUE(ui().plblSRSWarning->isVisible());
  EXPECT_TRUE(ui().plblSRSWarning->text().contains("Lumivox Viewer will need to reproject"));
  saveScreenshot(dialog.get(), "srs warning");

  goTo(W::PageFormat);
  // This format writes to a document store, so the destination turns from a folder into the
  // address of a database, and the destination page swaps the directory group for the database
  // field.
  chooseFormat("ESRI i3s scene database");
  EXPECT_EQ(production->destination(), "http://localhost:5984/lvx_output");
  goTo(W::PageSRS);
  EXPECT_FALSE(ui().plblSRSAdvancedOptions->isVisible());
  goTo(W::PageDestination);
  EXPECT_FALSE(ui().pgbOutputDirectory->isVisible());
  EXPECT_EQ(ui().pleOutputDB->text(), "http://localhost:5984/lvx_output");

  lvx::testing::ModalDialogDriver boxes;
  // Registered before the signal is sent, because the message box blocks inside emit until it is
  // answered.
  boxes.expectMessageBox("Error", "Invalid SRS.", "OK");
  goTo(W::PageSRS);
  emit dialog->srsChooser()->currentSRSChanged(SRSDefinition("Nonsense", "EPSG:1"));
  EXPECT_TRUE(boxes.waitUntilAnswered());
  // The definition that cannot be resolved is not stored; the option holds the default of the
  // format.
  EXPECT_EQ(option("SRS"), production->defaultDriverOptions().get<std::string>("SRS"));
}

TEST_F(Wizard, TheTileSelectionMakesTheJobs) {
  open(*tiled_);
  goTo(W::PageExtent);
  W_internalTilesSelection* tiles = dialog->tileSelection();
  ASSERT_EQ(tiles->selectedTiles().size(),
            static_cast<std::size_t>(tiled_->reconstruction->tileCount()));
  tiles->unselectAllTiles();
  // The jobs follow the selection at once, without leaving the page.
  EXPECT_TRUE(production->jobs().empty());
  EXPECT_EQ(warning(), "Please select at least one tile.");
  EXPECT_FALSE(ui().ppbNext->isEnabled());
  // Two check boxes ticked by hand.
  tiles->model()->item(1, 0)->setCheckState(Qt::Checked);
  tiles->model()->item(0, 0)->setCheckState(Qt::Checked);
  ASSERT_EQ(production->jobs().size(), 2u);
  EXPECT_TRUE(ui().ppbNext->isEnabled());
  saveScreenshot(dialog.get(), "extent tiles");
  // The page shows the production's tiles when it is entered again.
  goTo(W::PageDestination);
  goTo(W::PageExtent);
  // Entering the page sets the check marks again from the production's jobs. Those changes must
  // not count as edits by the user, or the two jobs could be lost or doubled on the way.
  EXPECT_EQ(tiles->selectedTiles().size(), 2u);
  EXPECT_EQ(production->jobs().size(), 2u);
  // Another purpose starts again from every tile.
  choosePurpose(W::Purpose_3dPointCloud);
  EXPECT_EQ(static_cast<int>(production->jobs().size()), tiled_->reconstruction->tileCount());
}

TEST_F(Wizard, TheOriginDialogStoresACustomOriginUntilTheSystemChanges) {
  open(*tiled_);
  goTo(W::PageSRS);
  const std::string proposed = option("SRSOrigin");
  lvx::testing::ModalDialogDriver driver;
  // The function runs while the emit further down is still blocked in the modal dialog. Widgets
  // are looked up by object name, so renaming them in the form breaks the lookup.
  driver.expect("origin", [](QWidget* dialog) {
    auto* automatic = dialog->findChild<QRadioButton*>("prbAutoOrigin");
    auto* custom = dialog->findChild<QRadioButton*>("prbCustomOrigin");
    ASSERT_TRUE(automatic && custom);
    EXPECT_TRUE(automatic->isChecked());
    saveScreenshot(dialog, "origin");
    custom->setChecked(true);
    dialog->findChild<QLineEdit*>("pleOriginX")->setText("12.5");
    dialog->findChild<QLineEdit*>("pleOriginY")->setText("-3");
    dialog->findChild<QLineEdit*>("pleOriginZ")->setText("not a number");
    // Queued, so that the dialog closes after this function has returned and not in the middle of
    // it.
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  emit ui().plblSRSAdvancedOptions->linkActivated("CMD_SRS_OPTIONS");
  EXPECT_TRUE(driver.waitUntilAnswered());
  // The text that is no number counts as 0 here, unlike the distances of the Format page, which
  // keep their last value.
  EXPECT_EQ(option("SRSOrigin"), "12.5,-3,0");

  // Opened again, the custom origin shows as such; cancelled, nothing changes.
  driver.expect("origin again", [](QWidget* dialog) {
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("prbCustomOrigin")->isChecked());
    // The field shows six decimals although the option holds the shorter "12.5".
    EXPECT_EQ(dialog->findChild<QLineEdit*>("pleOriginX")->text(), "12.500000");
    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
  });
  emit ui().plblSRSAdvancedOptions->linkActivated("CMD_SRS_OPTIONS");
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_EQ(option("SRSOrigin"), "12.5,-3,0");

  // Another system drops the custom origin for the one proposed there.
  emit dialog->srsChooser()->currentSRSChanged(SRSDefinition("UTM 32N", "EPSG:32632"));
  EXPECT_EQ(option("SRS"), "EPSG:32632");
  EXPECT_NE(option("SRSOrigin"), "12.5,-3,0");
  EXPECT_EQ(option("SRSOrigin"),
            production->defaultDriverOption("SRSOrigin").get_value<std::string>());
  // The origin is the one proposed for the new system, not the earlier proposal brought back.
  EXPECT_NE(option("SRSOrigin"), proposed);
}

TEST_F(Wizard, EachPurposeShowsItsFormats) {
  open(*tiled_);
  // The order matters at the end: the checks after the loop need the wizard to be still on the
  // Format page of the reference model, the last row.
  const struct {
    W::Purpose purpose;
    QStringList formats;
  } purposes[] = {
      {W::Purpose_3dPointCloud, {"ASPRS LASer (LAS)"}},
      {W::Purpose_orthoDSM, {"Orthophoto/DSM"}},
      {W::Purpose_3dMeshForRetouching, {"OBJ wavefront format"}},
      {W::Purpose_reference3dModel, {"Reference 3D model"}},
  };
  for (const auto& p : purposes) {
    choosePurpose(p.purpose);
    goTo(W::PageFormat);
    QStringList formats;
    for (int i = 0; i < ui().pcbFormat->count(); ++i) formats << ui().pcbFormat->itemText(i);
    EXPECT_EQ(formats, p.formats);
    // Replaces the slash, which would act as a folder separator in the name of a picture:
    // "Orthophoto/DSM" gives "format Orthophoto DSM".
    saveScreenshot(dialog.get(),
                   "format " + QString(p.formats.front()).replace(QChar(0x2f), QChar(0x20)));
  }
  // Reference 3D model only: of the options only the texture maps show, and leaving the page
  // writes the untextured regions as well.
  EXPECT_TRUE(ui().pFrameOptionTextureMaps->isVisible());
  EXPECT_TRUE(ui().pckIncludeTextureMaps->isEnabled());
  EXPECT_FALSE(ui().pFrameOptionLOD->isVisible());
  EXPECT_FALSE(ui().pFrameOptionPointSampling->isVisible());
  goTo(W::PageName);
  EXPECT_EQ(option("KeepUntexturedFaces"), "true");
  EXPECT_NE(option("UntexturedFacesColor"), "<none>");
}

TEST_F(Wizard, AnExtentComesFromAKmlFileOfSeveralPolygons) {
  open(*tiled_);
  choosePurpose(W::Purpose_orthoDSM);
  goTo(W::PageExtent);
  // Two squares of about 15 m near the survey's centre (latitude 45.5, longitude 6.25).
  const auto ring = [](double lon, double lat) {
    // The first corner is repeated at the end because a KML ring has to be closed. Each corner is
    // longitude, latitude and height, in that order, and the trailing space separates it from the
    // next.
    QString text;
    for (const auto& [dx, dy] :
         {std::pair{0.0, 0.0}, {0.0002, 0.0}, {0.0002, 0.0001}, {0.0, 0.0001}, {0.0, 0.0}})
      text += QString("%1,%2,0 ").arg(lon + dx, 0, 'f', 7).arg(lat + dy, 0, 'f', 7);
    return "<Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>" + text +
           "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>";
  };
  const QString kml = scratchPath("extent.kml");
  {
    // The inner block closes the file, and so writes out its buffer, before the wizard opens it.
    QFile file(kml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((QString("<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\">"
                        "<Document>") +
                ring(6.2500, 45.5000) + ring(6.2504, 45.5002) + "</Document></kml>")
                   .toUtf8());
  }
  const QString broken = scratchPath("broken.kml");
  {
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The elements are never closed, so this is not well-formed XML and loading has to fail.
    file.write("<kml><Document>");
  }
  lvx::testing::ModalDialogDriver driver;
  driver.expectFileDialog(kml);
  ui().extent_ppbImportFromKML->click();
  EXPECT_TRUE(driver.waitUntilAnswered());
  std::vector<MasterKernel::Polygon2d> polygons;
  MasterKernel::readPolygon2dList(production->resolvedDriverOptions().get_child("Extent"), polygons,
                                  nullptr);
  // Both squares are kept as polygons. The fields show just the box around them, with six
  // decimals.
  ASSERT_EQ(polygons.size(), 2u);
  const MasterKernel::Extent2d box = MasterKernel::polygonsBoundingBox(polygons);
  EXPECT_EQ(ui().extent_pleXmin->text(), optionalDoubleToText(box.xMin, 6));
  EXPECT_EQ(ui().extent_pleYmax->text(), optionalDoubleToText(box.yMax, 6));
  // The second square begins 0.0004 degrees east of the first and is 0.0002 wide, 0.0006 together.
  // At about 78000 metres a degree that makes 46.8 metres, give or take 3.
  EXPECT_NEAR(*box.xMax - *box.xMin, 0.0006 * 78000, 3);  // metres of longitude at 45.5 degrees
  EXPECT_EQ(warning(), "");
  saveScreenshot(dialog.get(), "extent from KML");

  // A file that cannot be read changes nothing.
  driver.expectFileDialog(broken);
  driver.expectMessageBox("Error", "Could not load KML file.", "OK");
  ui().extent_ppbImportFromKML->click();
  EXPECT_TRUE(driver.waitUntilAnswered());
  std::vector<MasterKernel::Polygon2d> after;
  MasterKernel::readPolygon2dList(production->resolvedDriverOptions().get_child("Extent"), after,
                                  nullptr);
  // Compared exactly: a failed import must leave the stored polygons untouched, not write them
  // again from the rounded fields.
  EXPECT_EQ(after, polygons);
}

TEST_F(Wizard, TheDestinationWarnsOfPathsOtherMachinesCannotReach) {
  open(*tiled_);
  // The flag belongs to the project, which outlives this production, so it is switched off again
  // at the end of the test.
  production->project()->warnNonUNCPathEnabled = true;
  goTo(W::PageDestination);
  const struct {
    const char* typed;
    bool unc;
  } paths[] = {{"C:/productions/out", false}, {"//server/share/out", true}, {"", true}};
  // Each path is stored as typed, warning or not. The comparison works both ways: the drive path
  // must warn, while the UNC path and the empty one must not.
  for (const auto& path : paths) {
    ui().pleOuputDir->setText(path.typed);
    emit ui().pleOuputDir->textEdited(path.typed);
    EXPECT_EQ(production->destination(), path.typed);
    EXPECT_EQ(ui().plblWarningOutputDir->text().startsWith("Output directory is not a UNC path."),
              !path.unc)
        << path.typed;
  }
  production->project()->warnNonUNCPathEnabled = false;
}

}  // namespace
}  // namespace lvx::master
