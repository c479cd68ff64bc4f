/*
 * Drives the report dialog through scripted handlers and checks what it shows and how it closes. A
 * handler is queued on a ModalDialogDriver before showReport or showReportFile is called, because
 * it has to run while that call is still showing the dialog. It finds the widgets by object name,
 * inspects them and closes the dialog, so that the call can return. The file tests write their
 * input to the scratch folder first and also cover both text encodings and paths that cannot be
 * read.
 */
#include "master/toolkit/report_viewer.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

using lvx::testing::ModalDialogDriver;

using ReportViewer = lvx::testing::GuiTest;

TEST_F(ReportViewer, ShowsTheGivenHtmlReadOnlyUnderItsTitle) {
  const QString html = QStringLiteral(
      "<h3>Splitting of block '&lt;b&gt;north&lt;/b&gt;'</h3><p>Block split into <b>4</b> "
      "sub-blocks.</p>");
  ModalDialogDriver driver;
  driver.expect("report", [](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName(), "dlg_viewReport");
    EXPECT_EQ(dialog->windowTitle(), "Lumivox Master");
    EXPECT_EQ(dialog->findChild<QLabel*>("plblTitle")->text(), "Split report");
    auto* text = dialog->findChild<QTextEdit*>("pTextEdit");
    // A failed ASSERT leaves this handler alone, before the null pointer is used; the test body
    // itself goes on.
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isReadOnly());
    // Markup is formatted; escaped names show as written.
    EXPECT_EQ(text->toPlainText(),
              "Splitting of block '<b>north</b>'\nBlock split into 4 sub-blocks.");
    // Typing into the focused editor tests the read-only state by its effect, not just by its
    // flag.
    text->setFocus();
    QTest::keyClicks(text, "typed");
    EXPECT_FALSE(text->toPlainText().contains("typed"));
    lvx::testing::saveScreenshot(dialog, "split report");
    QTest::mouseClick(
        dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
        Qt::LeftButton);
  });
  showReport(nullptr, {"Lumivox Master", "Split report", {}}, html);
  // The checks live inside the handler, so without this line a dialog that never opened would pass
  // unnoticed.
  EXPECT_EQ(driver.pending(), 0);
}

TEST_F(ReportViewer, EscapeAndTheCloseButtonCloseIt) {
  ModalDialogDriver driver;
  // Two dialogs are opened below, and the handlers answer them in the order in which they are
  // queued.
  driver.expect("Escape", [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
  driver.expect("close", [](QWidget* dialog) { dialog->close(); });
  showReport(nullptr, {"a", "b", {}}, "<p>x</p>");
  showReport(nullptr, {"a", "b", {}}, "<p>x</p>");
  EXPECT_EQ(driver.pending(), 0);
}

TEST_F(ReportViewer, AReportFileShowsItsLinesJoinedAndAMissingOneOpensNothing) {
  const QString path = scratchPath("ATReport.html");
  {
    // The inner scope closes the file, so its bytes are on disk before the viewer reads them.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The line feed between the paragraphs is plain HTML white space: the expected text has a
    // single break there, the one between the two paragraphs.
    file.write("<html><body><p>Photos: 8</p>\n<p>RMS of reprojection: 0.4</p>\n</body></html>\n");
  }
  const ReportView view{"Lumivox Master", "Aerotriangulation report", QSize(800, 600)};
  {
    ModalDialogDriver driver;
    driver.expect("AT report", [](QWidget* dialog) {
      EXPECT_EQ(dialog->minimumSize(), QSize(800, 600));
      EXPECT_EQ(dialog->findChild<QLabel*>("plblTitle")->text(), "Aerotriangulation report");
      EXPECT_EQ(dialog->findChild<QTextEdit*>("pTextEdit")->toPlainText(),
                "Photos: 8\nRMS of reprojection: 0.4");
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_TRUE(showReportFile(nullptr, view, path.toStdString()));
  }
  ModalDialogDriver driver;  // any dialog fails the test
  EXPECT_FALSE(showReportFile(nullptr, view, scratchPath("missing/ATReport.html").toStdString()));
  EXPECT_FALSE(showReportFile(nullptr, view, scratchPath("").toStdString()));  // a folder
  // Posted events are run before looking at the list, so a dialog opened with a delay would be
  // seen too.
  EXPECT_TRUE(driver.waitForPostedEvents());
  EXPECT_TRUE(driver.seen().isEmpty());
}

TEST_F(ReportViewer, AReportFileIsReadAsUtf8OrLatin1AndItsLineBreaksSeparateWords) {
  // The byte E9 followed by a full stop is not valid UTF-8, so the second case needs the Latin-1
  // reading to give the same text as the first. In the third, the CR LF has to become one blank
  // and not join the two words.
  const struct {
    const char* what;
    QByteArray bytes;
    QString shown;
  } cases[] = {
      {"UTF-8", "<p>Photo caf\xc3\xa9.jpg</p>", QString::fromUtf8("Photo caf\xc3\xa9.jpg")},
      {"Latin-1", "<p>Photo caf\xe9.jpg</p>", QString::fromUtf8("Photo caf\xc3\xa9.jpg")},
      {"line break", "<p>Median\r\nerror</p>\n", "Median error"},
  };
  const QString path = scratchPath("ATReport.html");
  for (const auto& c : cases) {
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(c.bytes);
    }
    QString shown;
    ModalDialogDriver driver;
    // The text is copied out of the dialog, since the comparison comes after the dialog has
    // closed.
    driver.expect(c.what, [&shown](QWidget* dialog) {
      shown = dialog->findChild<QTextEdit*>("pTextEdit")->toPlainText();
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_TRUE(showReportFile(nullptr, {"a", "b", {}}, path.toStdString()));
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

}  // namespace
}  // namespace lvx::master
