#pragma once

// A confirmation with a bold question, an explanation, a foldable area for the caller's options,
// and "Yes" and "Cancel"; and a text editor that tells when an edit ends.

#include <QDialog>
#include <QTextEdit>

#include <memory>

namespace Ui {
class dlg_customMessageBox;
}  // namespace Ui

namespace lvx::master {

class Dlg_customMessageBox : public QDialog {
  Q_OBJECT

 public:
  explicit Dlg_customMessageBox(QWidget* parent = nullptr);
  ~Dlg_customMessageBox() override;

  void setText(const QString& text);
  void setInformativeText(const QString& text);
  // The widget joins the options area (and is deleted with the dialog).
  void setOptionsWidget(QWidget* widget);
  void setOptionsVisible(bool shown);

 protected slots:
  void moreOptionsClicked();

 private:
  std::unique_ptr<Ui::dlg_customMessageBox> ui_;
};

// Emits editionFinished() each time it loses the keyboard focus.
class TextEdit : public QTextEdit {
  Q_OBJECT

 public:
  using QTextEdit::QTextEdit;

 signals:
  void editionFinished();

 protected:
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace lvx::master
