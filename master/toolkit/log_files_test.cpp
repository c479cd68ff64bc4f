/*
 * Checks the log viewer against a file that grows in awkward pieces, and the confirmation dialog
 * against a recorder of desktop calls. The viewer tests write through a separate file handle and
 * let the dialog's own timer pick up the bytes. The confirmation tests work the real widgets,
 * found by object name, then compare the recorded calls with the path given to setFile().
 */
#include "master/toolkit/log_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "master/toolkit/desktop.h"
#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

using lvx::testing::DesktopCall;
using lvx::testing::DesktopRecorder;
using lvx::testing::saveScreenshot;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ViewLog : public lvx::testing::GuiTest {
 protected:
  QPlainTextEdit* editor() { return dialog.findChild<QPlainTextEdit*>("pTextEdit"); }
  // Appends bytes to the log as a writer would, then waits until the viewer shows `expected`.
  void writeAndExpect(QFile& log, const QByteArray& bytes, const QString& expected) {
    log.write(bytes);
    // Without the flush the bytes could stay in this QFile's buffer, where the viewer's own handle
    // cannot see them.
    log.flush();
    QElapsedTimer clock;
    clock.start();
    // qWaitFor() runs the event loop, which the viewer's timer needs. The limit is one tick of
    // 1000 ms plus 500 ms of slack.
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor()->toPlainText() == expected; }, 1500))
        << "shown: " << editor()->toPlainText().toStdString();
    EXPECT_LT(clock.elapsed(), 1500);
  }

  Dlg_viewLog dialog;
};

TEST_F(ViewLog, FollowsAFileCreatedLaterWithLinesKeptWhole) {
  const QString path = scratchPath("at.log");
  // The file does not exist yet, so the immediate update fails to open it and leaves the retry to
  // the timer.
  dialog.setLogFile(path);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "View log [at.log]");
  EXPECT_EQ(editor()->toPlainText(), "");  // the form's placeholder is gone
  QTest::qWait(1200);                      // a tick without a file changes nothing

  QFile log(path);
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  writeAndExpect(log, "Starting aerotriangulation\r\n", "Starting aerotriangulation\n");
  // A chunk that ends inside a line, inside a line end and inside a character.
  const QByteArray accented = QStringLiteral("Caméra").toUtf8();
  writeAndExpect(log, "Extracting keypoints: 4",
                 "Starting aerotriangulation\nExtracting keypoints: 4");
  // The return is held back, so the expected text has no line end yet.
  writeAndExpect(log, "2%\r", "Starting aerotriangulation\nExtracting keypoints: 42%");
  // "Caméra" takes 7 bytes in UTF-8, with "é" as bytes 4 and 5. The first 4 bytes are thus "Cam"
  // and half of "é", and only "Cam" may show; the rest completes the letter in the next write.
  writeAndExpect(log, "\n" + accented.left(4),
                 "Starting aerotriangulation\nExtracting keypoints: 42%\nCam");
  writeAndExpect(log, accented.mid(4) + " 1\n",
                 "Starting aerotriangulation\nExtracting keypoints: 42%\nCaméra 1\n");
  EXPECT_EQ(editor()->document()->blockCount(), 4);  // three lines and the empty last one
  saveScreenshot(&dialog, "followed");
}

TEST_F(ViewLog, WordWrapFollowsTheBox) {
  dialog.setLogFile(scratchPath("none.log"));
  auto* wrap = dialog.findChild<QCheckBox*>("pckWordWrap");
  EXPECT_TRUE(wrap->isChecked());
  EXPECT_EQ(editor()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  wrap->setChecked(false);
  EXPECT_EQ(editor()->lineWrapMode(), QPlainTextEdit::NoWrap);
  wrap->setChecked(true);
  EXPECT_EQ(editor()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

class FileCreated : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The name looks like markup: a label reading it as rich text would drop "<b>" and turn
    // "&amp;" into "&".
    path = scratchPath("<b>block &amp;.kml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QString path;
  DesktopRecorder recorder;
  // Declared after the recorder whose handler it takes, so it is destroyed first.
  ScopedDesktopHandler scoped{recorder.handler()};
};

TEST_F(FileCreated, NamesTheFileAloneAsPlainText) {
  Dlg_fileCreated dialog;
  dialog.setFile(path);
  auto* label = dialog.findChild<QLabel*>("plblFileCreated");
  EXPECT_EQ(label->text(), "<b>block &amp;.kml has been successfully created.");
  // text() returns the raw string in either format, so the check above would not notice a label
  // that renders markup.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  dialog.show();
  saveScreenshot(&dialog, "created");
}

TEST_F(FileCreated, OkOpensTheFileOnlyWhenTheBoxIsShownAndChecked) {
  const struct {
    bool shown;
    bool checked;
    // The third case has a box that is checked but hidden: its state must not count.
    bool opens;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    // A fresh recorder for each case, so that its calls are those of one dialog only.
    DesktopRecorder local;
    ScopedDesktopHandler scopedLocal(local.handler());
    Dlg_fileCreated dialog;
    dialog.setFile(path);
    dialog.setOpenFileShown(c.shown);
    dialog.findChild<QCheckBox*>("pckOpenFile")->setChecked(c.checked);
    dialog.show();
    auto* ok = dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
    // Goes through the button box to the overridden accept(), which closes the dialog before it
    // may open the file.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    if (c.opens) {
      EXPECT_THAT(local.calls(), ElementsAre(DesktopCall{"open", path}));
    } else {
      EXPECT_THAT(local.calls(), IsEmpty()) << c.shown << c.checked;
    }
  }
}

TEST_F(FileCreated, OpenFolderShowsTheFileAndKeepsTheDialogOpen) {
  Dlg_fileCreated dialog;
  dialog.setFile(path);
  dialog.show();
  auto* link = dialog.findChild<QLabel*>("plblOpenFolder");
  // openFolder() takes no argument, so the link's text does not matter. Two activations must give
  // two calls.
  for (int i = 0; i < 2; ++i) emit link->linkActivated(QStringLiteral("ss"));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_THAT(recorder.calls(),
              ElementsAre(DesktopCall{"showInFolder", path}, DesktopCall{"showInFolder", path}));
}

}  // namespace
}  // namespace lvx::master
