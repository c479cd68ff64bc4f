/*
 * Implements a confirmation dialog with foldable options, and a text editor that signals the loss
 * of focus. The button's click and the caller both go through setOptionsVisible(), which keeps the
 * frame, the icon and the label in step. The fold state is stored nowhere else than in the frame's
 * own hidden flag.
 */
#include "master/toolkit/message_box.h"

#include <QApplication>
#include <QCoreApplication>

#include "master/toolkit/dialog_style.h"
#include "ui_dlg_customMessageBox.h"

namespace lvx::master {

// CustomizeWindowHint turns off the default window hints, so the title bar has only what is
// listed.
Dlg_customMessageBox::Dlg_customMessageBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::dlg_customMessageBox>()) {
  ui_->setupUi(this);
  // The dialog keeps to its size hint, so it grows and shrinks with the options area.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  setStyleSheet(commonDialogStyleSheet());
  setWindowTitle(QApplication::applicationName());
  connect(ui_->ppbMoreOptions, &QPushButton::clicked, this,
          &Dlg_customMessageBox::moreOptionsClicked);
  setOptionsVisible(false);
}

Dlg_customMessageBox::~Dlg_customMessageBox() = default;

void Dlg_customMessageBox::setText(const QString& text) { ui_->plblTitle->setText(text); }

void Dlg_customMessageBox::setInformativeText(const QString& text) { ui_->plblText->setText(text); }

void Dlg_customMessageBox::setOptionsWidget(QWidget* widget) {
  widget->setParent(ui_->pFrameOptions);
  ui_->pFrameOptions->layout()->addWidget(widget);
}

void Dlg_customMessageBox::setOptionsVisible(bool shown) {
  ui_->pFrameOptions->setVisible(shown);
  ui_->ppbMoreOptions->setIcon(QIcon(shown ? QStringLiteral(":/LVXMaster/less.png")
                                           : QStringLiteral(":/LVXMaster/more.png")));
  ui_->plblMoreOptions->setText(
      shown ? QCoreApplication::translate("Dlg_customMessageBox", "Less options")
            : QCoreApplication::translate("Dlg_customMessageBox", "More options"));
}

void Dlg_customMessageBox::moreOptionsClicked() {
  // isHidden() is the frame's own flag, so the toggle is right even while the dialog is not on
  // screen.
  setOptionsVisible(ui_->pFrameOptions->isHidden());
}

void TextEdit::focusOutEvent(QFocusEvent* event) {
  // Listeners run before the base class handles the loss of focus.
  emit editionFinished();
  QTextEdit::focusOutEvent(event);
}

}  // namespace lvx::master
