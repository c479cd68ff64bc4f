/*
 * Drives the dialog as a user would, on a small project in a scratch folder, and checks the rows,
 * the messages and the project's own data. The fixture builds the project first and the dialog on
 * top of it, and takes them down in the opposite order. Boxes and file choosers block the call
 * that opens them, so tests that meet one tell a driver beforehand what to expect and how to
 * answer. Rows are looked up by name through the view's model, because sorting and filtering move
 * them.
 */
#include "master/tools/reference_manager_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <map>
#include <memory>

#include "master/toolkit/desktop.h"
#include "master/tools/reference_manager_testing.h"
#include "testing/capture.h"
#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::makeFile;
using lvx::testing::ModalDialogDriver;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// A project of six references in a scratch folder: three photos (one missing), a mask, a
// production folder, and a photo whose folder is gone.
class ReferenceDialog : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Made in the test's own temporary folder.
    holder = std::make_unique<lvx::testing::ReferenceProject>();
    MasterKernel::Block& block = p().addBlock("Facade");
    // photos/c.jpg and gone/d.jpg are referenced below but not created: one lacks its file in an
    // existing folder, the other its whole folder.
    makeFile(folder() / "photos/a.jpg", "a");
    makeFile(folder() / "photos/b.jpg", "b");
    makeFile(folder() / "masks/a_mask.png", "m");
    fs::create_directories(folder() / "out");
    p().addPhoto(block, folder() / "photos/a.jpg", folder() / "masks/a_mask.png");
    p().addPhoto(block, folder() / "photos/b.jpg");
    p().addPhoto(block, folder() / "photos/c.jpg");
    p().addPhoto(block, folder() / "gone/d.jpg");
    p().addProduction(block, "Production 1", "OBJ", folder() / "out");
    // Built after the references are added, as its constructor lists them once.
    dialog = std::make_unique<Dlg_referenceManager>(nullptr, &p().project);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    tree = dialog->findChild<QTreeView*>("pTreeViewResources");
    ASSERT_TRUE(tree);
  }
  void TearDown() override {
    // Pending changes would ask on close.
    if (dialog) dialog->findChild<QPushButton*>("ppbCancelChanges")->click();
    // The dialog goes before the project it points to.
    dialog.reset();
    holder.reset();
    GuiTest::TearDown();
  }

  fs::path folder() const { return p().dir.path(); }
  // This is the proxy, so a row number holds only until the next sort, filter or change of a cell.
  QAbstractItemModel* view() const { return tree->model(); }
  // The view row of the resource of that name (the name stays through changes).
  int rowOf(const QString& name) const {
    for (int row = 0; row < view()->rowCount(); ++row)
      if (view()->index(row, 0).data().toString() == name) return row;
    // Marks the test as failed but lets it run on: row -1 gives an invalid index and so an empty
    // cell text.
    ADD_FAILURE() << "no row for " << name.toStdString();
    return -1;
  }
  QString cell(int row, int column) const { return view()->index(row, column).data().toString(); }
  bool bold(int row) const {
    return view()->index(row, 3).data(Qt::FontRole).value<QFont>().weight() == 75;
  }
  QPushButton* button(const char* name) const { return dialog->findChild<QPushButton*>(name); }
  void select(const QStringList& names) {
    // Rows are then added one by one to the emptied selection. The Rows flag matters because the
    // dialog asks for rows that are selected as a whole.
    tree->clearSelection();
    for (const QString& name : names)
      tree->selectionModel()->select(view()->index(rowOf(name), 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Fills the replace dialog and presses "Replace All".
  static ModalDialogDriver::Handler replaceForm(QString find, QString with, int lookIn = 0,
                                                bool matchCase = false, bool regex = false) {
    // Captured by value: the lambda runs later, in the event loop of the replace dialog, when the
    // arguments of this call are gone.
    return [=](QWidget* form) {
      form->findChild<QLineEdit*>("pleFindWhat")->setText(find);
      form->findChild<QLineEdit*>("pleReplaceWith")->setText(with);
      form->findChild<QComboBox*>("pcbLookIn")->setCurrentIndex(lookIn);
      form->findChild<QCheckBox*>("pckMatchCase")->setChecked(matchCase);
      form->findChild<QCheckBox*>("pckUseRegularExpression")->setChecked(regex);
      lvx::testing::saveScreenshot(form, "replace form");
      form->findChild<QPushButton*>("ppbReplace")->click();
    };
  }

  lvx::testing::ReferenceProject& p() const { return *holder; }

  std::unique_ptr<lvx::testing::ReferenceProject> holder;
  std::unique_ptr<Dlg_referenceManager> dialog;
  QTreeView* tree = nullptr;
};

TEST_F(ReferenceDialog, ListsEveryReferenceAndChecksItOnRequest) {
  EXPECT_EQ(dialog->windowTitle(), "Reference manager");
  ASSERT_EQ(view()->rowCount(), 6);
  const QStringList headers = {"Resource", "Type", "Status", "Path"};
  for (int column = 0; column < 4; ++column)
    EXPECT_EQ(view()->headerData(column, Qt::Horizontal).toString(), headers[column]);
  // Path order, every status unknown before the first check.
  const QStringList names = {"d.jpg", "a_mask.png", "out", "a.jpg", "b.jpg", "c.jpg"};
  // d.jpg leads because "gone" sorts before "masks", "out" and "photos"; the order in which
  // references were added plays no part.
  const QStringList types = {"Image", "Mask", "Production", "Image", "Image", "Image"};
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(cell(row, 0), names[row]);
    EXPECT_EQ(cell(row, 1), types[row]);
    EXPECT_EQ(cell(row, 2), "Unknown");
  }
  EXPECT_FALSE(dialog->findChild<QLabel*>("plblFilterResult")->isVisible());
  EXPECT_FALSE(dialog->findChild<QWidget*>("pFrameRepairBrokenLinks")->isVisible());
  EXPECT_FALSE(button("ppbApplyChanges")->isEnabled());

  // The profiler's lines go to standard output, so the click runs inside a capture; finding them
  // shows that the button reached the check.
  const lvx::testing::Printed printed =
      lvx::testing::capture([&] { QTest::mouseClick(button("ppbUpdateStatus"), Qt::LeftButton); });
  EXPECT_NE(printed.out.find("Ending profiling for <Updating resources status>"),
            std::string::npos);
  // Missing comes about in two ways: c.jpg is absent from a folder that can be listed, d.jpg has
  // no folder to list.
  const std::map<QString, QString> expected = {
      {"d.jpg", "Missing"},    {"a_mask.png", "Accessible"}, {"out", "Accessible"},
      {"a.jpg", "Accessible"}, {"b.jpg", "Accessible"},      {"c.jpg", "Missing"}};
  for (const auto& [name, status] : expected)
    EXPECT_EQ(cell(rowOf(name), 2), status) << name.toStdString();
  lvx::testing::saveScreenshot(dialog.get(), "statuses");
}

TEST_F(ReferenceDialog, EditedPathsBecomeChangesUnlessRefused) {
  const int row = rowOf("b.jpg");
  const QString old = cell(row, 3);
  // Writing through the view's model ends in the item model, as a finished cell edit does. The old
  // text again must not count as a change.
  view()->setData(view()->index(row, 3), old);
  EXPECT_FALSE(bold(row));
  EXPECT_FALSE(button("ppbApplyChanges")->isEnabled());

  // The target does not exist and is still taken: an edit is checked for its form, not on disk.
  view()->setData(view()->index(row, 3), text(folder() / "elsewhere/b.jpg"));
  EXPECT_TRUE(bold(row));
  EXPECT_EQ(cell(row, 2), "Unknown");
  EXPECT_TRUE(button("ppbApplyChanges")->isEnabled());
  EXPECT_TRUE(button("ppbCancelChanges")->isEnabled());

  for (const QString& refused : {QString("relative/b.jpg"), QString("  ")}) {
    // Must be ready before setData, which returns only after the warning box has been answered.
    ModalDialogDriver driver;
    driver.expectMessageBox(
        "Warning", refused.trimmed().isEmpty() ? "cannot be empty" : "is not an absolute path",
        "OK");
    view()->setData(view()->index(row, 3), refused);
    EXPECT_TRUE(driver.waitUntilAnswered());
    // The cell falls back to the pending location, not to the one the project holds.
    EXPECT_EQ(cell(row, 3), text(folder() / "elsewhere/b.jpg"));
  }
  // Typing the old location again cancels the change.
  view()->setData(view()->index(row, 3), old);
  EXPECT_FALSE(bold(row));
  EXPECT_FALSE(button("ppbApplyChanges")->isEnabled());
}

TEST_F(ReferenceDialog, ReplaceInPathsAsTheUserAsks) {
  const QString root = text(folder());
  struct Case {
    QString name;
    QString find, with;
    // 0 stands for the rows the view shows, 1 for the selected ones.
    int lookIn;
    bool matchCase, regex;
    QStringList selection;
    QString filter;
    QString message;
    std::map<QString, QString> paths;  // row (by its file name) to its path afterwards
  };
  // The counts follow from the fixture. "/PHOTOS/" without letter case hits a.jpg, b.jpg and
  // c.jpg; the expression hits the four .jpg paths, but neither the mask's .png nor the folder. Of
  // the selected b.jpg and d.jpg only b.jpg lies under photos. The "mask" filter leaves one row,
  // so "a" changes in a single path.
  const Case cases[] = {
      {"plain, letter case ignored",
       "/PHOTOS/",
       "/pictures/",
       0,
       false,
       false,
       {},
       "",
       "3 occurrence(s) were replaced.",
       {{"a.jpg", root + "/pictures/a.jpg"}, {"d.jpg", root + "/gone/d.jpg"}}},
      {"match case",
       "/PHOTOS/",
       "/pictures/",
       0,
       true,
       false,
       {},
       "",
       "Cannot find the text \"/PHOTOS/\".",
       {{"a.jpg", root + "/photos/a.jpg"}}},
      {"expression with a group",
       "/(\\w)\\.jpg$",
       "/img_\\1.jpg",
       0,
       false,
       true,
       {},
       "",
       "4 occurrence(s) were replaced.",
       {{"a.jpg", root + "/photos/img_a.jpg"}, {"d.jpg", root + "/gone/img_d.jpg"}}},
      {"invalid expression",
       "(photos",
       "x",
       0,
       false,
       true,
       {},
       "",
       "Cannot find the text \"(photos\".",
       {{"a.jpg", root + "/photos/a.jpg"}}},
      {"selected items",
       "photos",
       "pictures",
       1,
       false,
       false,
       {"b.jpg", "d.jpg"},
       "",
       "1 occurrence(s) were replaced.",
       {{"a.jpg", root + "/photos/a.jpg"}, {"b.jpg", root + "/pictures/b.jpg"}}},
      {"selected items, none selected",
       "photos",
       "pictures",
       1,
       false,
       false,
       {},
       "",
       "Cannot find the text \"photos\".",
       {{"b.jpg", root + "/photos/b.jpg"}}},
      {"only rows the filter shows",
       "a",
       "A",
       0,
       true,
       false,
       {},
       "mask",
       "1 occurrence(s) were replaced.",
       {{"a.jpg", root + "/photos/a.jpg"}}},
      {"backslashes find nothing",
       "\\photos\\",
       "\\pictures\\",
       0,
       false,
       false,
       {},
       "",
       "Cannot find the text \"\\photos\\\".",
       {{"a.jpg", root + "/photos/a.jpg"}}},
      {"a text by itself",
       "photos",
       "photos",
       0,
       false,
       false,
       {},
       "",
       "Cannot find the text \"photos\".",
       {{"a.jpg", root + "/photos/a.jpg"}}},
  };
  std::map<QString, QString> original;
  for (int row = 0; row < view()->rowCount(); ++row) original[cell(row, 0)] = cell(row, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    // Puts the paths back, so that no case builds on another.
    dialog->cancelChanges();
    dialog->findChild<QLineEdit*>("pleStringFilter")->setText(c.filter);
    // Called directly, which spares the 500 ms wait that setText starts.
    dialog->applyFilter();
    select(c.selection);
    ModalDialogDriver driver;
    // The expectations stand in the order in which the windows open: the form, then the result.
    driver.expect("replace form", replaceForm(c.find, c.with, c.lookIn, c.matchCase, c.regex));
    driver.expectMessageBox("Replace in paths", c.message, "OK");
    dialog->showReplaceInPaths();
    EXPECT_TRUE(driver.waitUntilAnswered());
    // Brings back the hidden rows; rowOf would not find a.jpg while the "mask" filter is on.
    dialog->clearStringFilter();
    for (const auto& [name, path] : c.paths) {
      const int row = rowOf(name);
      EXPECT_EQ(cell(row, 3), path) << name.toStdString();
      EXPECT_EQ(bold(row), path != original.at(name)) << name.toStdString();
    }
  }
  // A path that holds the text twice changes in both places and counts once.
  dialog->cancelChanges();
  {
    ModalDialogDriver driver;
    driver.expect("replace form", replaceForm("a", "a/a", 0, true));
    // The number is left out because it depends on whether the scratch folder's own path holds an
    // "a".
    driver.expectMessageBox("Replace in paths", "occurrence(s) were replaced.", "OK");
    dialog->showReplaceInPaths();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  const int mask = rowOf("a_mask.png");
  // Each "a" became "a/a": "masks" turned into "ma/asks" and "a_mask" into "a/a_ma/ask".
  EXPECT_TRUE(cell(mask, 3).endsWith("/ma/asks/a/a_ma/ask.png")) << cell(mask, 3).toStdString();
  lvx::testing::saveScreenshot(dialog.get(), "replaced twice");
  // An empty find text does nothing and says nothing; a replacement that is no whole path is
  // refused and named.
  dialog->cancelChanges();
  {
    ModalDialogDriver driver;
    // Only the form is expected, since the dialog returns on an empty find text before any
    // message.
    driver.expect("replace form", replaceForm("", "x"));
    dialog->showReplaceInPaths();
    EXPECT_TRUE(driver.waitUntilAnswered());
    EXPECT_TRUE(driver.waitForPostedEvents());
  }
  {
    ModalDialogDriver driver;
    driver.expect("replace form", replaceForm("^/", "", 0, false, true));
    // Without its leading slash a path is relative, so all six are refused. None is replaced,
    // which gives the "Cannot find" text first, and then one warning covers the six.
    driver.expectMessageBox("Replace in paths", "Cannot find the text", "OK");
    driver.expectMessageBox("Warning", "6 replacement(s) were not taken", "OK");
    dialog->showReplaceInPaths();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(button("ppbApplyChanges")->isEnabled());
}

TEST_F(ReferenceDialog, LocatingAskedForRenamesAndRefreshesItsOwnRow) {
  makeFile(folder() / "new/b.jpg", "b");
  makeFile(folder() / "new/other.jpg", "b");
  // With a sort on, view rows need not equal model rows, so locateResource has to map the index
  // and refresh the row of the same resource.
  tree->sortByColumn(2, Qt::DescendingOrder);
  const int row = rowOf("b.jpg");
  {
    ModalDialogDriver driver;
    driver.expectFileDialog(text(folder() / "new/other.jpg"));
    // The chosen file is other.jpg and the resource is b.jpg, so the question about the name
    // follows the chooser.
    driver.expectMessageBox(
        "Warning",
        "The selected file 'other.jpg' has a different name.\nDo you confirm the renaming?",
        "Cancel");
    dialog->locateResource(view()->index(row, 0));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(cell(row, 3), text(folder() / "photos/b.jpg"));
  {
    ModalDialogDriver driver;
    driver.expectFileDialog(text(folder() / "new/other.jpg"));
    driver.expectMessageBox("Warning", "has a different name", "OK");
    dialog->locateResource(view()->index(row, 0));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // Looked up again, since the refreshed row may stand elsewhere under the sort.
  const int moved = rowOf("b.jpg");
  EXPECT_EQ(cell(moved, 0), "b.jpg");  // the name the project still holds
  EXPECT_TRUE(bold(moved));
  lvx::testing::saveScreenshot(dialog.get(), "renamed");
  {
    ModalDialogDriver driver;
    driver.expectFileDialog("");
    dialog->locateResource(view()->index(moved, 0));
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(cell(moved, 3), text(folder() / "new/other.jpg"));
}

TEST_F(ReferenceDialog, ContextMenuCopyOpenAndDetails) {
  select({"a.jpg", "b.jpg"});
  QStringList enabled;
  // resourcesContextMenu blocks in the menu's own event loop, so a timer set beforehand inspects
  // the menu from within. Closing the menu lets the call return; until then the captured locals
  // stay alive.
  QTimer::singleShot(200, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    lvx::testing::saveScreenshot(menu, "menu");
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) enabled << action->text() + (action->isEnabled() ? "+" : "-");
    menu->close();
  });
  dialog->resourcesContextMenu(QPoint(10, 10));
  // Two rows are selected and neither is changed, so the actions for a single resource and the
  // cancel are off while copying stays on.
  EXPECT_EQ(enabled, QStringList({"Define location...-", "Cancel changes-",
                                  "Copy path to clipboard...+", "Open...-", "Details...-"}));

  // "out" is selected last but copied first: the text follows the view's order, not the order of
  // selection.
  select({"a.jpg", "b.jpg", "out"});
  dialog->copyPathOfSelectedResources();
  EXPECT_EQ(QApplication::clipboard()->text(), text(folder() / "out") + "\n" +
                                                   text(folder() / "photos/a.jpg") + "\n" +
                                                   text(folder() / "photos/b.jpg"));

  select({"a_mask.png"});
  lvx::testing::DesktopRecorder recorder;
  // While this lives, the request to open goes to the recorder, where the target can be read.
  ScopedDesktopHandler handler(recorder.handler());
  dialog->openSelectedResource();
  ASSERT_EQ(recorder.calls().size(), 1u);
  EXPECT_EQ(recorder.calls()[0].target, text(folder() / "masks/a_mask.png"));
  ModalDialogDriver driver;
  // The box blocks showSelectedResourceDetails, so the checks run in this handler, which must
  // press OK to let the call end.
  driver.expect("details", [](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), "Resource details");
    EXPECT_TRUE(box->text().startsWith("Name: <b>a_mask.png</b><br/>Type: <b>Mask</b><br/>\n"));
    // A mask is described by the photo that uses it, here a.jpg.
    EXPECT_EQ(box->detailedText(), "Referenced in 1 block(s): \n- a.jpg in block \"Facade\"\n");
    box->button(QMessageBox::Ok)->click();
  });
  dialog->showSelectedResourceDetails();
  EXPECT_TRUE(driver.waitUntilAnswered());
}

TEST_F(ReferenceDialog, FilterWaitsForTheLastKeystroke) {
  auto* filter = dialog->findChild<QLineEdit*>("pleStringFilter");
  auto* result = dialog->findChild<QLabel*>("plblFilterResult");
  QTest::keyClicks(filter, "PHOTO");
  // Half of the 500 ms wait, so the filter must not have run yet.
  QTest::qWait(250);
  EXPECT_FALSE(result->isVisible());
  EXPECT_EQ(view()->rowCount(), 6);
  EXPECT_TRUE(QTest::qWaitFor([&] { return result->isVisible(); }, 2000));
  // a.jpg, b.jpg and c.jpg lie under "photos" and match the capitals because letter case is
  // ignored; d.jpg lies under "gone".
  EXPECT_EQ(result->text(), "3 resource(s)");
  EXPECT_EQ(result->styleSheet(), "color:green");
  EXPECT_EQ(view()->rowCount(), 3);
  // Added to the text already there, which becomes "PHOTOzzz" and matches no path.
  QTest::keyClicks(filter, "zzz");
  EXPECT_TRUE(QTest::qWaitFor([&] { return result->text() == "No result"; }, 2000));
  EXPECT_EQ(result->styleSheet(), "color:red");
  lvx::testing::saveScreenshot(dialog.get(), "no result");
  filter->clear();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !result->isVisible(); }, 2000));
  EXPECT_EQ(view()->rowCount(), 6);
}

TEST_F(ReferenceDialog, ClosingWithChangesAsks) {
  // Saved first, so that there is a file whose text can show later that nothing was written.
  ASSERT_TRUE(lvx::testing::capture([&] { return p().project.save().ok(); }).ok);
  view()->setData(view()->index(rowOf("b.jpg"), 3), text(folder() / "elsewhere/b.jpg"));
  const std::string before = lvx::testing::readFile(p().project.filePath());
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Question", "Do you want to apply your changes before closing?",
                            "Cancel");
    // Escape calls reject, which closes the dialog through closeEvent and so reaches the question.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(button("ppbApplyChanges")->isEnabled());
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Question", "apply your changes", "Discard");
    button("ppbClose")->click();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(dialog->changesApplied());
  // Index 1 is b.jpg, the second photo the fixture adds.
  EXPECT_EQ(p().project.blocks().front()->photogroups().list().front()->photos()[1]->imagePath,
            folder() / "photos/b.jpg");
  EXPECT_EQ(lvx::testing::readFile(p().project.filePath()), before);

  // "Apply" applies, then closes whatever the outcome (here the save fails: nobody saves).
  dialog->show();
  // Discard only let the dialog close: the same object still holds the edit of b.jpg, which can
  // now be applied without typing it again.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Question", "apply your changes", "Apply");
    driver.expectMessageBox("Error", "Changes have been applied, but some error occur.", "OK");
    lvx::testing::capture([&] { button("ppbClose")->click(); });
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // applyChanges returns true in spite of the reported problem, because the user declined nothing,
  // so the close goes on.
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(dialog->changesApplied());
  EXPECT_EQ(p().project.blocks().front()->photogroups().list().front()->photos()[1]->imagePath,
            folder() / "elsewhere/b.jpg");
}

TEST_F(ReferenceDialog, ProblemsOfTheApplyShowInTheErrorBox) {
  makeFile(folder() / "new/b.jpg", "b");
  view()->setData(view()->index(rowOf("b.jpg"), 3), text(folder() / "new/b.jpg"));
  // c.jpg gets the path that b.jpg is about to take, which makes a group of two.
  view()->setData(view()->index(rowOf("c.jpg"), 3), text(folder() / "new/b.jpg"));
  // Two resources onto one path: named before anything is written, and the user can decline.
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Warning",
                            "Several resources are going to have the same path:", "Cancel");
    EXPECT_FALSE(dialog->applyChanges());
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_FALSE(dialog->changesApplied());
  // The project's own path cancels the change of c.jpg. b.jpg is then the one change left, and the
  // question about shared paths stays away.
  view()->setData(view()->index(rowOf("c.jpg"), 3), text(folder() / "photos/c.jpg"));
  // Nobody saves the project here: the apply says so instead of reporting success.
  ModalDialogDriver driver;
  driver.expect("error box", [](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_TRUE(box);
    lvx::testing::saveScreenshot(box, "error");
    EXPECT_EQ(box->windowTitle(), "Error");
    // The box holds the text padded with spaces to 80 characters, so the bare text would not
    // compare equal.
    EXPECT_EQ(box->text(), QString("Changes have been applied, but some error occur.")
                               .leftJustified(80, QLatin1Char(' ')));
    EXPECT_EQ(box->detailedText(), "Failed to save project\n");
    box->button(QMessageBox::Ok)->click();
  });
  const lvx::testing::Printed printed =
      lvx::testing::capture([&] { QTest::mouseClick(button("ppbApplyChanges"), Qt::LeftButton); });
  EXPECT_TRUE(driver.waitUntilAnswered());
  // No cache files were made for these photos, so none moves; the line still shows that the move
  // step ran although the save had failed.
  EXPECT_NE(printed.out.find("0 keypoint cache file(s) moved"), std::string::npos);
  EXPECT_TRUE(dialog->changesApplied());
  EXPECT_FALSE(button("ppbApplyChanges")->isEnabled());
  const int row = rowOf("b.jpg");
  EXPECT_EQ(cell(row, 3), text(folder() / "new/b.jpg"));
  // The new location has become the project's own, so it is no longer marked as pending.
  EXPECT_FALSE(bold(row));
  EXPECT_EQ(p().project.blocks().front()->photogroups().list().front()->photos()[1]->imagePath,
            folder() / "new/b.jpg");
}

}  // namespace
}  // namespace lvx::master
