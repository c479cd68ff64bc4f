/*
 * Answers modal dialogs from a timer, which keeps firing inside the event loop that a dialog runs
 * while the code under test is blocked in it. Expectations wait in a queue; each poll that meets a
 * new dialog records its text, takes a picture and hands it to the first expectation. Mismatches
 * become test failures and the dialog is closed, so the blocked call can return. The driver must
 * exist before the call that opens the dialog.
 */
#include "testing/gui/modal_dialog_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <memory>

#include "testing/gui/screenshot.h"

namespace lvx::testing {

namespace {

// Turns "&Save" into "Save", so that tests name a button as the user reads it.
QString plainButtonText(const QAbstractButton* button) {
  return button->text().remove(QLatin1Char('&'));
}

// reject() ends a dialog's own event loop with the rejected result; other modal widgets have no
// such slot and are closed.
void closeDialog(QWidget* dialog) {
  if (auto* box = qobject_cast<QDialog*>(dialog))
    box->reject();
  else
    dialog->close();
}

// The dialog as the kind expected; null, the test failed and the dialog closed, when it is
// another.
template <class Kind>
Kind* dialogOfKind(QWidget* dialog, const char* kind) {
  auto* expected = qobject_cast<Kind*>(dialog);
  if (!expected) {
    ADD_FAILURE() << "Expected " << kind << ", got " << describeDialog(dialog).toStdString();
    closeDialog(dialog);
  }
  return expected;
}

}  // namespace

void fillFileDialog(QFileDialog* dialog, const QString& path) {
  // Typed as the user would: selectFile() leaves the name field alone while it has the focus.
  if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    name->setText(path);
  else
    dialog->selectFile(path);
}

QString describeDialog(QWidget* dialog) {
  QString text = dialog->windowTitle();
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
    text += QStringLiteral(": ") + box->text();
    if (!box->informativeText().isEmpty()) text += QStringLiteral(" | ") + box->informativeText();
  }
  return text;
}

ModalDialogDriver::ModalDialogDriver() {
  connect(&timer_, &QTimer::timeout, this, &ModalDialogDriver::poll);
  timer_.start(20);
}

ModalDialogDriver::~ModalDialogDriver() {
  for (const Expectation& expectation : expected_)
    ADD_FAILURE() << "Expected dialog never shown: " << expectation.what.toStdString();
}

void ModalDialogDriver::expectMessageBox(const QString& title, const QString& text,
                                         const QString& button) {
  expect(QStringLiteral("message box \"%1\"").arg(title), [=](QWidget* dialog) {
    auto* box = dialogOfKind<QMessageBox>(dialog, "a message box");
    if (!box) return;
    EXPECT_EQ(box->windowTitle().toStdString(), title.toStdString());
    // Joined so that the expected text may be in either part; the line break keeps a match from
    // running across both unnoticed.
    const QString shown = box->text() + QLatin1Char('\n') + box->informativeText();
    EXPECT_TRUE(shown.contains(text))
        << "\"" << shown.toStdString() << "\" lacks \"" << text.toStdString() << "\"";
    for (QAbstractButton* candidate : box->buttons()) {
      if (plainButtonText(candidate) == button) {
        QTest::mouseClick(candidate, Qt::LeftButton);
        return;
      }
    }
    QStringList names;
    for (QAbstractButton* candidate : box->buttons()) names << plainButtonText(candidate);
    ADD_FAILURE() << "No button \"" << button.toStdString() << "\" among "
                  << names.join(QStringLiteral(", ")).toStdString();
    closeDialog(box);
  });
}

void ModalDialogDriver::expectFileDialog(const QString& path) {
  expect(QStringLiteral("file dialog for \"%1\"").arg(path), [=](QWidget* dialog) {
    auto* files = dialogOfKind<QFileDialog>(dialog, "a file dialog");
    if (!files) return;
    if (path.isEmpty()) {
      files->reject();
      return;
    }
    fillFileDialog(files, path);
    // accept() is protected in QFileDialog but public in QDialog, and being virtual it still runs
    // the file dialog's version.
    static_cast<QDialog*>(files)->accept();  // QFileDialog::accept, reached through the base
  });
}

void ModalDialogDriver::expect(const QString& what, Handler handler) {
  expected_.push_back({what, std::move(handler)});
}

bool ModalDialogDriver::waitUntilAnswered(int timeoutMs) {
  return QTest::qWaitFor([this] { return expected_.empty(); }, timeoutMs);
}

bool ModalDialogDriver::waitForPostedEvents(int timeoutMs) {
  // Posted events run in order: this one runs after those posted before it, including the one
  // that opens a dialog, whose own event loop runs it too.
  const auto reached = std::make_shared<bool>(false);
  QTimer::singleShot(0, this, [reached] { *reached = true; });
  return QTest::qWaitFor([reached] { return *reached; }, timeoutMs);
}

// Handles at most one dialog per tick. A dialog that is still showing after its answer is skipped,
// and a dialog opened on top of it becomes the active one and is met by a later tick.
void ModalDialogDriver::poll() {
  QWidget* dialog = QApplication::activeModalWidget();
  if (!dialog || !dialog->isVisible() || dialog == answered_) return;
  // Set before anything else: the screenshot below waits in an event loop where this timer fires
  // again, and a nested poll would otherwise use up a second expectation on the same dialog. As a
  // QPointer it becomes null when the dialog is deleted, so a new dialog at the same address still
  // counts as new.
  answered_ = dialog;
  seen_ << describeDialog(dialog);
  saveScreenshot(dialog, QStringLiteral("dialog"));
  if (expected_.empty()) {
    ADD_FAILURE() << "Unexpected dialog: " << describeDialog(dialog).toStdString();
    closeDialog(dialog);
    return;
  }
  // Taken off the queue before the handler runs, because the answer may open another dialog, whose
  // nested poll must find the following expectation in front.
  Expectation next = std::move(expected_.front());
  expected_.pop_front();
  next.handler(dialog);
  // A dialog that its answer did not close would hold the test until its time-out.
  QPointer<QWidget> answered = dialog;
  const QString what = next.what;
  // Having the driver as context cancels the check when the driver is destroyed first.
  QTimer::singleShot(5000, this, [answered, what] {
    if (!answered || !answered->isVisible()) return;
    ADD_FAILURE() << "The answer to " << what.toStdString() << " left the dialog open";
    closeDialog(answered);
  });
}

}  // namespace lvx::testing
