/*
 * Paints and edits the cells of item views. The progress and separator delegates only change how a
 * cell is drawn and sized, while the two line-edit delegates create an editor, fill it from the
 * model's edit role and write its text back to that role on commit. The combo-box delegate ends an
 * edit when a signal of its editor reaches its slot. Signals tell the surrounding page when an
 * edit starts or ends, or which cell's button was clicked.
 */
#include "master/toolkit/delegates.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace lvx::master {

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  bool ok = false;
  int value = index.data(Qt::DisplayRole).toInt(&ok);
  if (!ok) value = 0;
  // The cell's state is not copied into this option, so a selected cell looks like any other. The
  // number is not clamped for the text: 42 reads "42%" and 150 would read "150%".
  QStyleOptionProgressBar bar;
  bar.rect = option.rect;
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = value;
  bar.text = QString::number(value) + QLatin1Char('%');
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
}

QSize ProgressBarDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(128, 16);
}

LineEditDelegate::~LineEditDelegate() = default;

QWidget* LineEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex&) const {
  // Qt declares createEditor const, but the signal is a non-const member and the editor keeps a
  // non-const pointer to its delegate.
  auto* self = const_cast<LineEditDelegate*>(this);
  emit self->editionStarted();
  return new LineEditForDelegate(self, parent);
}

// The cast relies on the editor being the one createEditor made, which is a QLineEdit.
void LineEditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  static_cast<QLineEdit*>(editor)->setText(index.data(Qt::EditRole).toString());
}

void LineEditDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
  model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

void LineEditDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const {
  editor->setGeometry(option.rect);
}

LineEditForDelegate::LineEditForDelegate(LineEditDelegate* delegate, QWidget* parent)
    : QLineEdit(parent), delegate_(delegate) {}

// Reporting from the destructor covers a commit, a cancel and the removal of the view alike. The
// guarded pointer is null if the delegate went first, and then nothing is emitted. A view deletes
// editors later, from the event loop, so the signal follows the closing with a delay.
LineEditForDelegate::~LineEditForDelegate() {
  if (delegate_) emit delegate_->editionFinished();
}

LineEditButtonEditor::LineEditButtonEditor(QWidget* parent)
    : QWidget(parent), lineEdit_(new QLineEdit(this)), button_(new QPushButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  button_->setText(QStringLiteral("..."));
  button_->setMaximumSize(24, 24);
  layout->addWidget(lineEdit_);
  layout->addWidget(button_);
  // Without a filled background the cell's own painting would show through behind the two child
  // widgets.
  setAutoFillBackground(true);
  // The view gives focus to the editor as a whole; the proxy passes it on, so typing reaches the
  // text at once.
  setFocusProxy(lineEdit_);
}

QWidget* LineEditButtonDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                              const QModelIndex&) const {
  auto* editor = new LineEditButtonEditor(parent);
  connect(editor->button(), &QAbstractButton::clicked, this,
          &LineEditButtonDelegate::emitButtonClicked);
  return editor;
}

void LineEditButtonDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // Remembered for emitButtonClicked, as the button's signal carries no cell. The persistent index
  // follows its row when others are inserted or removed, and the member is mutable because this
  // method is const. It holds one cell: that of the editor filled last.
  editedIndex_ = index;
  QLineEdit* line = editor->findChild<QLineEdit*>();
  // A sorting or filtering view hands its own index: its data is the cell's all the same.
  const QVariant font = index.data(Qt::FontRole);
  if (font.isValid()) line->setFont(font.value<QFont>());
  line->setText(index.data(Qt::EditRole).toString());
  line->selectAll();
}

void LineEditButtonDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                          const QModelIndex& index) const {
  model->setData(index, editor->findChild<QLineEdit*>()->text(), Qt::EditRole);
}

void LineEditButtonDelegate::updateEditorGeometry(QWidget* editor,
                                                  const QStyleOptionViewItem& option,
                                                  const QModelIndex&) const {
  editor->setGeometry(option.rect);
}

// If the edited row has been removed meanwhile, the persistent index is invalid and is emitted as
// such.
void LineEditButtonDelegate::emitButtonClicked() { emit buttonClicked(editedIndex_); }

namespace {

// QComboBox::insertSeparator marks its entries with this text in the accessible description role.
bool isSeparator(const QModelIndex& index) {
  return index.data(Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}

}  // namespace

void CustomSeparatorComboBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
  // The base class paints first, so that the line lies on top of the item's background.
  QItemDelegate::paint(painter, option, index);
  if (!isSeparator(index)) return;
  const QRect& rect = option.rect;
  // QRect's bottom is top + height - 1: an item 5 high at top 20 ends at 24, and its line runs at
  // 22.
  const int middle = (rect.top() + rect.bottom()) / 2;
  painter->save();
  painter->setPen(option.palette.color(QPalette::Active, QPalette::Dark));
  painter->drawLine(rect.left(), middle, rect.right(), middle);
  painter->restore();
}

QSize CustomSeparatorComboBoxDelegate::sizeHint(const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const {
  if (isSeparator(index)) return QSize(5, 5);
  return QItemDelegate::sizeHint(option, index);
}

// sender() is set only while a signal is being delivered; a direct call finds null and does
// nothing. The commit comes before the close, because the view still needs the editor to read its
// value.
void ComboBoxDelegate::commitAndCloseEditor() {
  auto* editor = qobject_cast<QWidget*>(sender());
  if (!editor) return;
  emit commitData(editor);
  emit closeEditor(editor);
}

}  // namespace lvx::master
