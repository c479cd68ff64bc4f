/*
 * Exercises the picker at three levels: the thumbnail model, the zoomable photo view, and the
 * whole dialog run modally. The fixture starts the photo cache around each test and writes JPEG
 * files for it to read, so the pictures travel the real path from disk through the cache to the
 * widgets. Thumbnails arrive only while events are processed, so the tests wait with qWaitFor
 * before they look at them. The modal tests hand their clicks to a ModalDialogDriver first,
 * because pick() does not return until the dialog closes.
 */
#include "master/pages/block/image_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QGraphicsEllipseItem>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <filesystem>

#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;

// Runs the process-wide photo cache for the length of one test. Its thread count outlives a test,
// so what SetUp changes TearDown has to put back.
class ImagePickerTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    KVT::ImageCache& cache = KVT::ImageCache::instance();
    cache.setDirectory(folders().cache / "previews");
    cache.setThreadCount(1);  // thumbnails come in request order
    cache.start();
  }
  void TearDown() override {
    // The cache stops before the base class's teardown, because its previews lie in a folder that
    // the base class provides.
    KVT::ImageCache::instance().stop();
    KVT::ImageCache::instance().setThreadCount(2);
    GuiTest::TearDown();
  }

  // A photo of a grey ramp with its number written on it.
  fs::path photo(const std::string& name, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // Red follows the column and green the row, both starting again at 256. The middle of a 64 x
    // 48 photo is near (32, 24, 128), which cannot be mistaken for the placeholder's grey (200,
    // 200, 200), even after JPEG compression.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, 128));
    const fs::path path = folders().temp / name;
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPG"));
    return path;
  }
};

// Nine photos at four per row need three rows. The last row holds only image 8, in column 0, and
// its other three cells must take no input.
TEST_F(ImagePickerTest, ThumbnailsFillRowsOfFour) {
  Dlg_imagePicker picker(nullptr);
  std::vector<fs::path> paths;
  for (int i = 0; i < 9; ++i) paths.push_back(photo("p" + std::to_string(i) + ".jpg", 64, 48));
  picker.setImages(paths, std::vector<ImageHint>(9));
  ThumbItemModel& model = *picker.thumbnails();
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), 4);
  EXPECT_TRUE(model.flags(model.index(2, 0)) & Qt::ItemIsEnabled);
  EXPECT_EQ(model.flags(model.index(2, 1)), Qt::NoItemFlags);  // no ninth+1 photo
  // Image 5 is in row 5 / 4 = 1 and column 5 % 4 = 1.
  model.setDisabledImages({5});
  EXPECT_EQ(model.flags(model.index(1, 1)), Qt::NoItemFlags);
  // Each cell starts grey with its file name, then the cache paints the photo in.
  const QImage placeholder = model.pixmap(8).toImage();
  EXPECT_EQ(placeholder.pixelColor(placeholder.width() / 2, placeholder.height() - 3),
            QColor(200, 200, 200));
  // The wait processes events, and without that the model would not receive the pictures made by
  // the cache's worker.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.delivered().size() == 9; }, 10000));
  const QImage painted = model.pixmap(8).toImage();
  EXPECT_NE(painted.pixelColor(painted.width() / 2, painted.height() / 2), QColor(200, 200, 200));
  picker.show();
  lvx::testing::saveScreenshot(&picker, "thumbnails");
  EXPECT_FALSE(picker.thumbnailClicked(model.index(1, 1)));  // disabled
  EXPECT_FALSE(picker.thumbnailClicked(model.index(2, 3)));  // empty cell
  picker.cancelThumbnails();
  EXPECT_EQ(model.imageCount(), 0);
}

// The hint counts as inside from 0 up to, but not including, the photo's width: x = 600 in a photo
// 600 wide draws nothing, while (0, 0) does. A hint whose flag is false draws nothing even in the
// middle of the photo.
TEST_F(ImagePickerTest, HintCircleSizesAndPlaces) {
  struct Case {
    int width, height;
    ImageHint hint;
    bool drawn;
    double diameter;
    int pen;
  };
  const Case cases[] = {
      {600, 400, {300, 200, true}, true, 40, 10}, {150, 100, {10, 10, true}, true, 20, 5},
      {2000, 1000, {5, 5, true}, true, 80, 10},   {600, 400, {-3, 5, true}, false, 0, 0},
      {600, 400, {600, 5, true}, false, 0, 0},    {600, 400, {0, 0, true}, true, 40, 10},
      {600, 400, {300, 200, false}, false, 0, 0},
  };
  ImageWidget widget(nullptr);
  widget.resize(400, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " hint " << c.hint.x);
    // Each case overwrites the same file and reuses the widget. The checks therefore also show
    // that neither the previous photo's size nor its circle survives a new load.
    const fs::path path = photo("hint.jpg", c.width, c.height);
    double x = -1, y = -1;
    ASSERT_TRUE(widget.loadImage(path, &x, &y, c.hint));
    EXPECT_EQ(widget.imageWidth(), c.width);
    ASSERT_EQ(widget.hintCircle() != nullptr, c.drawn);
    if (!c.drawn) continue;
    EXPECT_EQ(widget.hintCircle()->rect().width(), c.diameter);
    EXPECT_EQ(widget.hintCircle()->rect().center(), QPointF(c.hint.x, c.hint.y));
    EXPECT_EQ(widget.hintCircle()->pen().width(), c.pen);
  }
  double x = -1, y = -1;
  EXPECT_FALSE(widget.loadImage(folders().temp / "missing.jpg", &x, &y, {}));
}

// The opening zoom depends on what is known: the whole photo is fitted when nothing is, 0.5 is
// used for a hint alone and 1.0 for a placed position. The fit of 6000 x 4000 into 200 x 150 is
// limited by the width, 200 / 6000 = 0.033, and so is raised to 0.0625.
TEST_F(ImagePickerTest, ZoomOnOpening) {
  ImageWidget widget(nullptr);
  widget.resize(200, 150);
  const fs::path large = photo("large.jpg", 6000, 4000);
  double x = -1, y = -1;
  ASSERT_TRUE(widget.loadImage(large, &x, &y, {}));
  EXPECT_EQ(widget.zoom(), 0.0625);  // the fit (0.03) is below the least zoom
  ASSERT_TRUE(widget.loadImage(large, &x, &y, {3000, 2000, true}));
  EXPECT_EQ(widget.zoom(), 0.5);
  x = 1234;
  y = 567;
  ASSERT_TRUE(widget.loadImage(large, &x, &y, {3000, 2000, true}));
  EXPECT_EQ(widget.zoom(), 1.0);
  // A position names a pixel, whose middle lies half a unit further in the scene: 1234 becomes
  // 1234.5. The tolerance of 2 leaves room for rounding to whole view pixels.
  const QPointF centre = widget.mapToScene(widget.viewport()->rect().center());
  EXPECT_NEAR(centre.x(), 1234.5, 2.0);
  EXPECT_NEAR(centre.y(), 567.5, 2.0);
  // The cross keeps its size on the screen whatever the zoom.
  ASSERT_TRUE(widget.crossLine(0));
  // Lengths are in scene units, so a constant 24 pixels on the screen means 24 / zoom: 24 at zoom
  // 1 and 6 at zoom 4.
  EXPECT_EQ(widget.crossLine(0)->line().length(), 24);
  widget.setZoom(4);
  EXPECT_EQ(widget.crossLine(0)->line().length(), 6);
  widget.setZoom(100);
  EXPECT_EQ(widget.zoom(), ImageWidget::kMaxZoom);
}

TEST_F(ImagePickerTest, AcceptingWithoutANewPositionKeepsTheFallback) {
  Dlg_imagePicker picker(nullptr);
  const std::vector<fs::path> paths = {photo("a.jpg", 300, 200), photo("b.jpg", 300, 200)};
  picker.setImages(paths, std::vector<ImageHint>(2));
  QTableView* view = picker.thumbnailsView();
  // The images are in row 0, so the image number serves as the column; this holds for images 0 to
  // 3. The click goes to the viewport, the widget that receives a table view's mouse events.
  const auto clickThumbnail = [view](int image) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(0, image)).center());
  };
  const auto ok = [&picker] {
    QTest::mouseClick(picker.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
  };

  // Editing a measurement of image 0: the user moves to image 1, places nothing and accepts.
  {
    ModalDialogDriver driver;
    driver.expect("picker", [&](QWidget*) {
      ASSERT_TRUE(picker.imageWidget()->imageLoaded());
      // Leaving the placed position is asked first (answered from here: the question runs
      // inside this answer).
      ModalDialogDriver inner;
      inner.expectMessageBox(QApplication::applicationName(),
                             "Do you really want to lose current measurement position", "Yes");
      clickThumbnail(1);
      EXPECT_TRUE(inner.waitUntilAnswered());
      EXPECT_EQ(picker.currentPick().image, 1);
      EXPECT_FALSE(picker.currentPick().hasPosition());
      ok();
    });
    // The record is both input and result. Moving to image 1 dropped the position, yet accepting
    // returns true with the original image 0 at (10, 20).
    ImagePick record{0, 10, 20, {}};
    EXPECT_TRUE(picker.pick(record));
    EXPECT_EQ(record.image, 0);
    EXPECT_EQ(record.x, 10);
    EXPECT_EQ(record.y, 20);
  }
  // A new measurement with nothing placed: OK keeps the picker open, Cancel gives nothing.
  {
    ModalDialogDriver driver;
    driver.expect("picker", [&](QWidget*) {
      clickThumbnail(0);
      // There is neither a placed position nor an earlier one to fall back on, so OK must not
      // close the dialog.
      ok();
      EXPECT_TRUE(picker.isVisible());
      picker.reject();
    });
    ImagePick record;
    EXPECT_FALSE(picker.pick(record));
    EXPECT_EQ(record.image, -1);
  }
  // A position placed in image 1 is what comes back.
  {
    ModalDialogDriver driver;
    driver.expect("picker", [&](QWidget*) {
      clickThumbnail(1);
      ImageWidget* widget = picker.imageWidget();
      // The target is the middle of pixel (100, 50). Mapping it to a whole view pixel can shift it
      // slightly, hence the tolerance of 1 below.
      const QPoint at = widget->mapFromScene(QPointF(100.5, 50.5));
      QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, at);
      ok();
    });
    ImagePick record;
    ASSERT_TRUE(picker.pick(record));
    EXPECT_EQ(record.image, 1);
    EXPECT_NEAR(record.x, 100, 1.0);
    EXPECT_NEAR(record.y, 50, 1.0);
  }
}

// The record names image 0, so pick() has to load it on opening. When that fails it returns false,
// the dialog is not left visible and the record keeps its position.
TEST_F(ImagePickerTest, AnImageThatCannotLoadHidesThePicker) {
  Dlg_imagePicker picker(nullptr);
  picker.setImages({folders().temp / "gone.jpg"}, {ImageHint{}});
  ImagePick record{0, 5, 5, {}};
  EXPECT_FALSE(picker.pick(record));
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(record.x, 5);
}

TEST_F(ImagePickerTest, ScrolledRowsComeFirst) {
  Dlg_imagePicker picker(nullptr);
  std::vector<fs::path> paths;
  for (int i = 0; i < 60; ++i) paths.push_back(photo("s" + std::to_string(i) + ".jpg", 32, 24));
  QTableView* view = picker.thumbnailsView();
  // A fixed height includes the frame at the top and bottom, so both are added to leave exactly
  // three rows of cells.
  view->setFixedHeight(3 * picker.thumbnails()->cellHeight() + 2 * view->frameWidth());
  picker.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
  ASSERT_EQ(view->verticalScrollBar()->height() / picker.thumbnails()->cellHeight(), 3);
  KVT::ImageCache::instance().pause();  // the requests wait while the view scrolls
  picker.setImages(paths, std::vector<ImageHint>(paths.size()));
  // The view lays the rows out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->verticalScrollBar()->maximum() >= 10; }));
  // Sixty photos make 15 rows, so with three shown the bar can reach row 12. Row 10 starts at
  // image 10 * 4 = 40, and the three visible rows are images 40 to 51.
  view->verticalScrollBar()->setValue(10);
  ASSERT_EQ(view->verticalScrollBar()->value(), 10);
  // Resumed only after the scroll; otherwise the worker could deliver the first rows before the
  // visible ones were moved to the front.
  KVT::ImageCache::instance().resume();
  const auto& delivered = picker.thumbnails()->delivered();
  ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() >= 12; }, 10000));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(delivered[i], 40 + i);
}

}  // namespace
}  // namespace lvx::master
