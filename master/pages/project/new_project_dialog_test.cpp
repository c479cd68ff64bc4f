/*
 * Drives the new-project dialog with key presses and mouse clicks, then compares its widgets, its
 * result and the project object with what is expected. The fixture prepares a scratch directory in
 * which the name `taken` collides with an existing folder while `survey` is free, and a project
 * called "Project" that the dialog edits. Widgets are looked up by object name, so the names in
 * these tests and in the dialog's form have to change together. The tests cover the checks made
 * while typing, the room given to the warning, the state on opening, and what OK and Cancel leave
 * in the project.
 */
#include "master/pages/project/new_project_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

using lvx::testing::saveScreenshot;

class NewProjectDialog : public lvx::testing::GuiTest {
 protected:
  // mkpath creates `location` along with `taken`. A failed ASSERT here ends the set-up, and gtest
  // then skips the test body instead of running it against a missing directory.
  void SetUp() override {
    GuiTest::SetUp();
    location = scratchPath("projects");
    ASSERT_TRUE(QDir().mkpath(location + "/taken"));
    project.setName("Project");
  }
  // findChild matches both the type and the object name and returns null when either differs. The
  // callers use the result directly, so `T` must be the widget's class or one of its bases.
  template <class T>
  T* find(Dlg_newProject& dialog, const char* name) {
    return dialog.findChild<T*>(name);
  }
  QPushButton* ok(Dlg_newProject& dialog) {
    return find<QDialogButtonBox>(dialog, "pButtonBox")->button(QDialogButtonBox::Ok);
  }
  // Types into a field as the user does (replacing its text).
  void type(Dlg_newProject& dialog, const char* field, const QString& text) {
    // Clearing the field first makes the helper work for an empty text too: keyClicks then sends
    // nothing and the field stays empty, which the case with no name relies on.
    auto* edit = find<QLineEdit>(dialog, field);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }

  QString location;
  MasterKernel::Project project;
};

TEST_F(NewProjectDialog, ChecksNameAndLocationAsTheUserTypes) {
  const QString forbidden =
      "Invalid project name. The name cannot contain the following characters: \\/:*?\"<>|.";
  const struct {
    QString name;
    QString location;
    QString message;  // empty: valid
  } cases[] = {
      {"survey", location, ""},
      {"survey", location + "/", ""},
      {"taken", location,
       "The directory 'taken' already exists in the selected location. Please change the "
       "project name or choose another location."},
      {"survey", location + "/missing",
       "Invalid project location. Please choose a valid directory."},
      {"a:b", location, forbidden},
      {"a/b", location + "/missing", forbidden},
      {"", location + "/missing", "Invalid project name."},
  };
  // One dialog goes through the whole table, so each row also tests the change from the row before
  // it: the warning has to appear, change its text and go away again. Rows with both a bad name
  // and a bad location expect the message about the name.
  Dlg_newProject dialog(nullptr, &project, location);
  dialog.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString() + " in " + c.location.toStdString());
    type(dialog, "pleLocation", c.location);
    type(dialog, "pleName", c.name);
    EXPECT_EQ(find<QLabel>(dialog, "plblWarning")->text(), c.message);
    // isVisible is true only when the parents are shown as well, which is why the dialog is shown
    // before the loop.
    EXPECT_EQ(find<QFrame>(dialog, "pFrameWarning")->isVisible(), !c.message.isEmpty());
    EXPECT_EQ(ok(dialog)->isEnabled(), c.message.isEmpty());
    // The literal 'survey' fits because both valid rows use that name.
    EXPECT_EQ(find<QLabel>(dialog, "plblDirectoryInfo")->text(),
              c.message.isEmpty() ? "A sub-directory 'survey' will be created."
                                  : "Invalid project name or location.");
    if (c.name == "a:b") saveScreenshot(&dialog, "forbidden");
  }
  // Taking the colon away makes the name usable again.
  type(dialog, "pleLocation", location);
  // After typing, the cursor stands behind the "b". Left moves it between ":" and "b", and
  // Backspace then removes the colon, leaving "ab".
  type(dialog, "pleName", "a:b");
  EXPECT_FALSE(ok(dialog)->isEnabled());
  QTest::keyClick(find<QLineEdit>(dialog, "pleName"), Qt::Key_Left);
  QTest::keyClick(find<QLineEdit>(dialog, "pleName"), Qt::Key_Backspace);
  EXPECT_EQ(find<QLineEdit>(dialog, "pleName")->text(), "ab");
  EXPECT_TRUE(ok(dialog)->isEnabled());
}

// The warning's room follows its text: none while the name is valid, all its lines once it is not,
// and Qt is never asked for a negative size on the way.
TEST_F(NewProjectDialog, TheWarningTakesTheRoomOfItsTextAndNoneWithout) {
  // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
  // reaches the list only because it is static. Clearing it keeps a repeated run from seeing
  // earlier messages.
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg) warnings << message;
      });
  {
    // The dialog lives in its own scope so that messages from its destruction are still collected
    // before the previous handler returns.
    Dlg_newProject dialog(nullptr, &project, location);
    dialog.show();
    auto* warning = find<QLabel>(dialog, "plblWarning");
    type(dialog, "pleName", "survey");
    EXPECT_EQ(warning->minimumHeight(), 0);
    type(dialog, "pleName", "taken");
    // Waiting runs the event loop until the label is shown; the heights are compared only after
    // that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return warning->isVisible(); }));
    EXPECT_GE(warning->minimumHeight(), warning->heightForWidth(warning->width()));
    EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
    type(dialog, "pleName", "survey");
    EXPECT_EQ(warning->minimumHeight(), 0);
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(warnings, QStringList());
}

TEST_F(NewProjectDialog, OpensWithTheProjectsNameAndWarnsAtOnce) {
  project.setName("taken");
  Dlg_newProject dialog(nullptr, &project, location);
  EXPECT_EQ(find<QLineEdit>(dialog, "pleName")->text(), "taken");
  EXPECT_EQ(find<QLineEdit>(dialog, "pleLocation")->text(), location);
  EXPECT_FALSE(ok(dialog)->isEnabled());
  EXPECT_TRUE(dialog.windowFlags() & Qt::CustomizeWindowHint);
}

TEST_F(NewProjectDialog, AcceptNamesAndPlacesTheProjectWithoutWritingAnything) {
  // The location ends in a slash on purpose: the path expected below has a single one before
  // `survey`.
  Dlg_newProject dialog(nullptr, &project, location + "/");
  dialog.show();
  type(dialog, "pleName", "survey");
  // The markup must come back character for character, which shows that the description is taken
  // as plain text.
  find<QTextEdit>(dialog, "pTextEditDescription")->setPlainText("North facade, <b>2024</b>");
  saveScreenshot(&dialog, "valid");
  QTest::mouseClick(ok(dialog), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(project.filePath().string(), (location + "/survey/survey.lvp").toStdString());
  EXPECT_EQ(project.name(), "survey");
  EXPECT_EQ(project.description(), "North facade, <b>2024</b>");
  ASSERT_EQ(project.blocks().size(), 1u);
  EXPECT_EQ(project.blocks()[0]->name(), "Block_1");
  // Accepting only records the path in the project; the directory is not there yet.
  EXPECT_FALSE(QFileInfo::exists(location + "/survey"));
}

TEST_F(NewProjectDialog, WithoutTheBoxNoBlockAndCancelChangesNothing) {
  {
    Dlg_newProject dialog(nullptr, &project, location);
    dialog.show();
    type(dialog, "pleName", "survey");
    find<QCheckBox>(dialog, "pckCreateEmptyBlock")->setChecked(false);
    QTest::mouseClick(ok(dialog), Qt::LeftButton);
    EXPECT_TRUE(project.blocks().empty());
  }
  // The first project was already changed by the accepted dialog, so Cancel is tested on a fresh
  // one whose starting values are known.
  MasterKernel::Project other;
  other.setName("Project");
  Dlg_newProject dialog(nullptr, &other, location);
  dialog.show();
  type(dialog, "pleName", "elsewhere");
  find<QTextEdit>(dialog, "pTextEditDescription")->setPlainText("text");
  QTest::mouseClick(find<QDialogButtonBox>(dialog, "pButtonBox")->button(QDialogButtonBox::Cancel),
                    Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(other.name(), "Project");
  EXPECT_TRUE(other.directory().empty());
  EXPECT_EQ(other.description(), "");
  EXPECT_TRUE(other.blocks().empty());
}

}  // namespace
}  // namespace lvx::master
