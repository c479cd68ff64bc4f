#pragma once

// Item delegates of the pages' lists, tables and trees.

#include <QAbstractButton>
#include <QItemDelegate>
#include <QLineEdit>
#include <QModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>

namespace lvx::master {

// A progress bar from 0 to 100 with "<value>%" in place of the cell's content (a value that is
// not a number shows 0%); nothing else of the cell is drawn.
class ProgressBarDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A line-edit cell that tells when editing starts (the editor is made) and ends (the editor
// goes, whether the edit was committed or not), so that a view can pause its refreshes meanwhile.
class LineEditDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  using QItemDelegate::QItemDelegate;
  ~LineEditDelegate() override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 signals:
  void editionStarted();
  void editionFinished();

 private:
  friend class LineEditForDelegate;
};

class LineEditForDelegate : public QLineEdit {
  Q_OBJECT

 public:
  LineEditForDelegate(LineEditDelegate* delegate, QWidget* parent);
  ~LineEditForDelegate() override;

 private:
  QPointer<LineEditDelegate> delegate_;
};

// A line edit with a "..." push button on its right, no margins; the focus goes to the line edit.
class LineEditButtonEditor : public QWidget {
  Q_OBJECT

 public:
  explicit LineEditButtonEditor(QWidget* parent = nullptr);
  QLineEdit* lineEdit() const { return lineEdit_; }
  QAbstractButton* button() const { return button_; }

 private:
  QLineEdit* lineEdit_;
  QAbstractButton* button_;
};

// A cell edited by a line edit beside a button; the button reports the cell being edited. The
// line edit takes the cell's font and starts with its whole text selected.
class LineEditButtonDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  using QItemDelegate::QItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 signals:
  void buttonClicked(const QModelIndex& index);

 protected slots:
  void emitButtonClicked();

 private:
  mutable QPersistentModelIndex editedIndex_;
};

// Draws the separator entries of a combo box's list as a line across the item.
class CustomSeparatorComboBoxDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  using QItemDelegate::QItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A combo-box cell that commits and closes as soon as the combo box sends.
class ComboBoxDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  using QItemDelegate::QItemDelegate;

 protected slots:
  void commitAndCloseEditor();
};

}  // namespace lvx::master
