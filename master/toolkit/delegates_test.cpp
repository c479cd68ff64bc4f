/*
 * Checks the delegates in two ways. Painting is tested by rendering single cells into small images
 * and comparing pixels, and editing by opening editors in a real table view, or emitting an
 * editor's signal, and counting what the delegate emits. Cells of the shared fixture model come
 * from one helper; the separator test uses a combo box's own model. A last test covers the
 * escaping done by htmlLink.
 */
#include "master/toolkit/delegates.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include "master/toolkit/html.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

// What a delegate paints for a cell of the given display value, on a white 128 by 16 cell.
QImage paintCell(const QAbstractItemDelegate& delegate, const QModelIndex& index,
                 QStyle::State state = QStyle::State_Enabled) {
  QImage image(128, 16, QImage::Format_ARGB32);
  // A new QImage has uninitialised pixels, so without the fill two renderings could differ by
  // chance.
  image.fill(Qt::white);
  QPainter painter(&image);
  QStyleOptionViewItem option;
  option.rect = image.rect();
  option.state = state;
  delegate.paint(&painter, option, index);
  return image;
}

class Delegates : public lvx::testing::GuiTest {
 protected:
  // Appends a row and returns its cell, so indexes from earlier calls stay valid. setData writes
  // the edit role, which a standard item shares with the display role; the progress delegate
  // therefore finds the value where it reads.
  QModelIndex cell(const QVariant& value) {
    model.appendRow(new QStandardItem);
    const QModelIndex index = model.index(model.rowCount() - 1, 0);
    model.setData(index, value);
    return index;
  }
  QStandardItemModel model;
};

TEST_F(Delegates, ProgressBarShowsTheValueAndNothingElse) {
  ProgressBarDelegate delegate;
  const QImage zero = paintCell(delegate, cell(0));
  const QImage half = paintCell(delegate, cell(42));
  // Guards the comparisons below: if nothing were painted, all images would be equal and those
  // checks would pass for no reason.
  EXPECT_NE(zero, half);
  EXPECT_EQ(paintCell(delegate, cell("not a number")), zero);
  // A selected cell is drawn alike: no selection background.
  EXPECT_EQ(paintCell(delegate, cell(42), QStyle::State_Enabled | QStyle::State_Selected), half);
  EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), cell(42)), QSize(128, 16));
}

TEST_F(Delegates, LineEditReportsTheStartAndEveryEndOfAnEdit) {
  QTableView view;
  view.setModel(&model);
  // The view is the parent and deletes the delegate; setItemDelegate itself takes no ownership.
  auto* delegate = new LineEditDelegate(&view);
  view.setItemDelegate(delegate);
  const QModelIndex index = cell("Block_1");
  view.show();
  QSignalSpy started(delegate, &LineEditDelegate::editionStarted);
  QSignalSpy finished(delegate, &LineEditDelegate::editionFinished);

  // Closed without a change.
  view.edit(index);
  // The start is emitted while the editor is being created, inside edit(), so no waiting is needed
  // here.
  EXPECT_EQ(started.count(), 1);
  auto* editor = view.findChild<LineEditForDelegate*>();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->text(), "Block_1");
  QTest::keyClick(editor, Qt::Key_Escape);
  // The end comes from the editor's destructor, which the view leaves to the event loop; hence the
  // wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 1000));
  EXPECT_EQ(model.data(index).toString(), "Block_1");

  // Committed.
  view.edit(index);
  // The first editor was destroyed before `finished` reached 1, so this search can only find the
  // new one.
  editor = view.findChild<LineEditForDelegate*>();
  ASSERT_TRUE(editor);
  editor->setText("North facade");
  // Return commits and closes. The counts of two for both signals show that a committed edit
  // reports one start and one end, just like the cancelled one.
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }, 1000));
  EXPECT_EQ(started.count(), 2);
  EXPECT_EQ(model.data(index).toString(), "North facade");
}

TEST_F(Delegates, LineEditButtonReportsTheEditedCell) {
  QTableView view;
  view.setModel(&model);
  auto* delegate = new LineEditButtonDelegate(&view);
  view.setItemDelegate(delegate);
  cell("a");
  // Editing the second row rather than the first shows that the reported index really follows the
  // edited cell.
  const QModelIndex second = cell("b");
  view.show();
  QSignalSpy clicked(delegate, &LineEditButtonDelegate::buttonClicked);
  view.edit(second);
  auto* button = view.findChild<QPushButton*>();
  ASSERT_TRUE(button);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked[0][0].toModelIndex(), second);
}

TEST_F(Delegates, SeparatorEntriesAreCrossedByALine) {
  QComboBox combo;
  combo.addItem("EPSG:4326");
  combo.insertSeparator(1);
  combo.addItem("More...");
  CustomSeparatorComboBoxDelegate delegate;
  // The list is entry 0 "EPSG:4326", entry 1 the separator and entry 2 "More...".
  const QModelIndex separator = combo.model()->index(1, 0);
  const QModelIndex entry = combo.model()->index(0, 0);
  EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), separator), QSize(5, 5));
  EXPECT_NE(delegate.sizeHint(QStyleOptionViewItem(), entry), QSize(5, 5));

  // paintCell also uses a default-constructed option, so this palette gives the very colour that
  // the delegate draws with.
  const QColor dark = QStyleOptionViewItem().palette.color(QPalette::Active, QPalette::Dark);
  const QImage crossed = paintCell(delegate, separator);
  for (int x : {0, 64, 127}) EXPECT_EQ(crossed.pixel(x, 7), dark.rgb()) << x;  // (0 + 15) / 2
  // Row 3 lies above the line and must stay white: the separator is a line, not a filled bar.
  EXPECT_EQ(crossed.pixel(64, 3), QColor(Qt::white).rgb());
  const QImage plain = paintCell(delegate, combo.model()->index(2, 0));
  // An ordinary entry goes through the same paint method and must not get the line.
  EXPECT_NE(plain.pixel(0, 7), dark.rgb());
}

TEST_F(Delegates, ComboBoxCommitsAndClosesItsSender) {
  // The slot is protected; the using-declaration makes it public so that it can be connected by
  // pointer.
  struct Delegate : ComboBoxDelegate {
    using ComboBoxDelegate::commitAndCloseEditor;
  } delegate;
  QComboBox editor;
  QObject::connect(&editor, qOverload<int>(&QComboBox::activated), &delegate,
                   &Delegate::commitAndCloseEditor);
  QSignalSpy committed(&delegate, &QAbstractItemDelegate::commitData);
  QSignalSpy closed(&delegate, &QAbstractItemDelegate::closeEditor);
  // The slot finds its editor through sender(), so it has to be reached by a signal and not by a
  // plain call.
  emit editor.activated(0);
  ASSERT_EQ(committed.count(), 1);
  ASSERT_EQ(closed.count(), 1);
  EXPECT_EQ(committed[0][0].value<QWidget*>(), &editor);
  EXPECT_EQ(closed[0][0].value<QWidget*>(), &editor);
}

TEST(HtmlLink, EscapesTextAndTarget) {
  EXPECT_EQ(htmlLink("View report", "CMD_VIEW_AT_REPORT"),
            "<a href=\"CMD_VIEW_AT_REPORT\">View report</a>");
  // The quote in the target becomes &quot;, as a bare one would end the href attribute early; tags
  // in the text are shown as text.
  EXPECT_EQ(htmlLink("<b>A & B</b>", "x\"y"),
            "<a href=\"x&quot;y\">&lt;b&gt;A &amp; B&lt;/b&gt;</a>");
}

}  // namespace
}  // namespace lvx::master
