#pragma once

// Answers the modal dialogs that the code under test opens while a test waits on it: each
// expectation, in order, takes the next modal dialog that shows up, checks what it says, takes a
// screenshot and presses a button (or fills a file dialog). A dialog nobody expected fails the
// test and is closed, so that a test never hangs on it.

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace lvx::testing {

class ModalDialogDriver : public QObject {
 public:
  using Handler = std::function<void(QWidget* dialog)>;

  ModalDialogDriver();
  // Fails the test for every expected dialog that never came.
  ~ModalDialogDriver() override;

  // The next modal dialog is a message box titled `title` whose text (main and informative)
  // contains `text`; the button whose text (without its mnemonic) is `button` is pressed.
  void expectMessageBox(const QString& title, const QString& text, const QString& button);
  // The next modal dialog is a file dialog: it is given `path` and accepted, or rejected when the
  // path is empty.
  void expectFileDialog(const QString& path);
  // The next modal dialog goes to `handler`, which answers it (or lets it close on its own).
  void expect(const QString& what, Handler handler);

  // Expected dialogs that have not shown up yet.
  int pending() const { return static_cast<int>(expected_.size()); }
  // Waits until every expected dialog was answered; false after `timeoutMs`. The default is long:
  // a file dialog on a loaded machine can take seconds to show, and the wait ends at the answer.
  bool waitUntilAnswered(int timeoutMs = 30000);
  // Runs the events posted until now, and so meets a dialog that one of them opens, however late
  // it runs; false after `timeoutMs`. For a test that expects no dialog after a call.
  bool waitForPostedEvents(int timeoutMs = 30000);
  // "<title>: <text>" of every modal dialog met, in order.
  const QStringList& seen() const { return seen_; }

 private:
  struct Expectation {
    QString what;
    Handler handler;
  };
  void poll();

  std::deque<Expectation> expected_;
  QStringList seen_;
  QPointer<QWidget> answered_;
  QTimer timer_;
};

// Puts a path into a file dialog's name field, as typed.
void fillFileDialog(QFileDialog* dialog, const QString& path);

// The text of a message box: its title, text and informative text, for failure messages.
QString describeDialog(QWidget* dialog);

}  // namespace lvx::testing
