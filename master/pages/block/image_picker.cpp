/*
 * Lets the user choose a photo from a grid of thumbnails and mark a point in it. The model
 * requests thumbnails from the image cache, whose workers post them as events to the GUI thread,
 * where they are painted into the cells. A click on a cell loads the full picture into the image
 * widget, which writes the marked position straight into the dialog's current pick through
 * pointers. The dialog also keeps the last pick that had a position as a fallback, and copies a
 * result to the caller only when accepted. Requests must be cancelled before the items they point
 * to are freed.
 */
#include "master/pages/block/image_picker.h"
#include "master/toolkit/wait_cursor.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontInfo>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace lvx::master {
namespace {

// A thumbnail made by a cache worker, handed over to the GUI thread.
class ThumbnailEvent : public QEvent {
 public:
  // The id is registered once, on first use. Workers and the GUI thread both call this, and
  // initialization of a local static is thread-safe.
  static QEvent::Type type() {
    static const auto id = static_cast<QEvent::Type>(QEvent::registerEventType());
    return id;
  }
  ThumbnailEvent(int image, std::uint64_t generation, KVT::RgbImage picture)
      : QEvent(type()), image(image), generation(generation), picture(std::move(picture)) {}
  int image;
  // The value of the model's generation when the item was made; a mismatch on delivery marks the
  // picture as stale.
  std::uint64_t generation;
  KVT::RgbImage picture;
};

// The picture as a 32-bit RGB image (a deep copy).
QImage toQImage(const KVT::RgbImage& picture) {
  QImage image(picture.width(), picture.height(), QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    // Format_RGB32 stores one aligned 32-bit QRgb per pixel, which is what makes this cast valid.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < picture.width(); ++x) {
      const KVT::Rgb8& p = picture(x, y);
      line[x] = qRgb(p.r, p.g, p.b);
    }
  }
  return image;
}

int fontPixelSize(const QFont& font) { return QFontInfo(font).pixelSize(); }

}  // namespace

// ThumbItemModel ---------------------------------------------------------------------------------

ThumbItemModel::ThumbItemModel(QObject* parent, int cellWidth, int cellHeight)
    : QStandardItemModel(parent), cellWidth_(cellWidth), cellHeight_(cellHeight) {}

ThumbItemModel::~ThumbItemModel() { cancelRequests(); }

// Replaces the whole grid. Each cell first gets a grey placeholder with the file name, and the
// thumbnails are requested once every item exists. An empty list leaves an empty model with no
// request; images without a matching hint get a default one.
void ThumbItemModel::setImages(const std::vector<std::filesystem::path>& paths,
                               const std::vector<ImageHint>& hints) {
  cancelRequests();
  clear();
  if (paths.empty()) return;
  const int n = int(paths.size());
  setColumnCount(kColumns);
  // Rounds up so that a partly filled last row counts: with 3 columns, 7 images would give (7 + 2)
  // / 3 = 3 rows.
  setRowCount((n + kColumns - 1) / kColumns);
  const QFont font = QApplication::font();
  // The rule under the file name: a 12 pixel font puts it at y = 17. paintThumbnail() uses the
  // same formula without the -1 and starts the picture 3 pixels further down, so the two must
  // change together.
  const int line = fontPixelSize(font) * 3 / 2 - 1;
  ++generation_;
  for (int i = 0; i < n; ++i) {
    auto item = std::make_unique<Item>();
    item->image = i;
    item->path = paths[i];
    item->hint = i < int(hints.size()) ? hints[i] : ImageHint{};
    item->model = this;
    item->generation = generation_;
    item->pixmap = QPixmap(cellWidth_ - 1, cellHeight_ - 1);
    item->pixmap.fill(QColor(200, 200, 200));
    {
      QPainter painter(&item->pixmap);
      painter.setFont(font);
      painter.drawText(QRect(1, 0, cellWidth_ - 2, cellHeight_ - 2),
                       Qt::AlignHCenter | Qt::AlignTop,
                       QString::fromStdString(paths[i].filename().string()));
      painter.setPen(Qt::white);
      painter.drawLine(0, line, cellWidth_ - 1, line);
    }
    auto* cell = new QStandardItem;
    cell->setData(item->pixmap, Qt::DecorationRole);
    cell->setEditable(false);
    setItem(i / kColumns, i % kColumns, cell);
    items_.push_back(std::move(item));
  }
  for (const auto& item : items_) {
    KVT::ImageRequest request;
    request.photoPath = item->path;
    request.version = KVT::ImageCache::Thumbnail;
    request.done = &ThumbItemModel::thumbnailDone;
    // A raw pointer to the Item itself, which stays put when items_ grows because the vector holds
    // only the owning pointers. It must stay alive until the request is cancelled.
    request.doneData = item.get();
    requests_.push_back(request);
  }
  handle_ = KVT::ImageCache::instance().request(requests_);
}

// Drops all requests and items; the cells stay until setImages() clears them. It can be called
// repeatedly, as a second call finds no handle and empty lists. The cache is told to cancel before
// items_ is cleared, because its requests carry pointers into those items.
void ThumbItemModel::cancelRequests() {
  clearing_ = true;
  if (handle_) {
    WaitCursor wait;
    KVT::ImageCache::instance().cancel(*handle_);
    handle_.reset();
  }
  // Pictures already posted for these items are dropped on delivery.
  ++generation_;
  requests_.clear();
  items_.clear();
  delivered_.clear();
  clearing_ = false;
}

// Asks the cache to take the images from first to last, both included, ahead of the others. The
// range is clipped to the existing requests, so callers may pass one that runs past the end.
void ThumbItemModel::prioritize(int first, int last) {
  if (requests_.empty() || !handle_) return;
  std::set<std::uint64_t> indices;
  for (int i = std::max(first, 0); i <= std::min(last, int(requests_.size()) - 1); ++i)
    indices.insert(std::uint64_t(i));
  KVT::ImageCache::instance().prioritize(*handle_, indices);
}

void ThumbItemModel::setDisabledImages(const std::set<int>& images) {
  disabled_ = images;
  // The flags are computed on demand, so the view has to be told to query the cells again.
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

Qt::ItemFlags ThumbItemModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const int image = index.row() * kColumns + index.column();
  // The last row can have cells beyond the last image; they are made as unselectable as the
  // disabled ones.
  if (image >= imageCount() || disabled_.count(image)) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ThumbItemModel::thumbnailDone(void* data, const KVT::RgbImage& image) {
  // A worker thread: only hand the picture over.
  const auto* item = static_cast<const Item*>(data);
  // Qt's event queue takes ownership of the event. The generation comes from the item, where it
  // was fixed before the request, and not from the model, whose counter the GUI thread may be
  // changing.
  QCoreApplication::postEvent(item->model,
                              new ThumbnailEvent(item->image, item->generation, image));
}

void ThumbItemModel::customEvent(QEvent* event) {
  if (event->type() != ThumbnailEvent::type()) return QStandardItemModel::customEvent(event);
  auto* thumbnail = static_cast<ThumbnailEvent*>(event);
  // After a new setImages() the same index can mean another photo, so the generation is compared
  // before the index is used.
  if (thumbnail->generation != generation_ || thumbnail->image >= imageCount()) return;
  paintThumbnail(thumbnail->image, thumbnail->picture);
}

// Draws the picture centred below the file name, into the item's pixmap and then the cell. In a
// 150 by 130 cell with a 12 pixel font the area is 143 by 105, starting at (3, 21). An empty
// picture leaves the placeholder as it is.
void ThumbItemModel::paintThumbnail(int image, const KVT::RgbImage& picture) {
  Item& item = *items_[image];
  const int line = fontPixelSize(QApplication::font()) * 3 / 2;
  const int areaWidth = cellWidth_ - 7;
  const int areaHeight = cellHeight_ - line - 7;
  if (areaWidth <= 0 || areaHeight <= 0 || picture.empty()) return;
  const KVT::RgbImage fitted = KVT::fitWithin(picture, areaWidth, areaHeight);
  QImage area(areaWidth, areaHeight, QImage::Format_ARGB32);
  // Transparent margins let the grey of the placeholder show beside a picture that does not fill
  // the area.
  area.fill(Qt::transparent);
  {
    QPainter painter(&area);
    painter.drawImage((areaWidth - fitted.width()) / 2, (areaHeight - fitted.height()) / 2,
                      toQImage(fitted));
  }
  {
    QPainter painter(&item.pixmap);
    painter.drawImage(3, line + 3, area);
  }
  delivered_.push_back(image);
  if (clearing_) return;
  // The local variable item hides the model's item() method, hence the explicit this.
  if (QStandardItem* cell = this->item(image / kColumns, image % kColumns))
    cell->setData(item.pixmap, Qt::DecorationRole);
}

// ImageWidget ------------------------------------------------------------------------------------

ImageWidget::ImageWidget(QWidget* parent) : QGraphicsView(parent) {
  setTransformationAnchor(QGraphicsView::AnchorViewCenter);
  setBackgroundBrush(QColor(64, 64, 64));
  setFocusPolicy(Qt::StrongFocus);
  clear();
}

// Returns to an empty scene and drops the cross and circle. The caller's position is not touched,
// and mouse presses and zooming have no effect on it until loadImage() sets loaded_ again.
void ImageWidget::clear() {
  loaded_ = false;
  panning_ = false;
  viewport()->setCursor(Qt::ArrowCursor);
  QGraphicsScene* old = scene_;
  // Lines taken out of the scene are ours to delete; the scene deletes the others.
  if (!crossShown_) {
    delete cross_[0];
    delete cross_[1];
  }
  // The view is switched to the new scene before the old one is deleted, so it never shows a scene
  // that is gone.
  scene_ = new QGraphicsScene(this);
  setScene(scene_);
  delete old;
  circle_ = nullptr;
  cross_[0] = cross_[1] = nullptr;
  crossShown_ = false;
}

// Shows the photo and ties the widget to the caller's x and y, which later clicks overwrite; both
// must outlive their use here. An x of -1 means no position yet. On failure it returns before
// changing any member, so the previous picture and its pointers stay in use.
bool ImageWidget::loadImage(const std::filesystem::path& path, double* x, double* y,
                            const ImageHint& hint) {
  KVT::RgbImage picture;
  {
    WaitCursor wait;
    ImageProgressDialog progress(this);
    if (!KVT::ImageCache::instance().load(picture, path, KVT::ImageCache::FullResLQ,
                                          &ImageProgressDialog::progress, &progress) ||
        picture.empty())
      return false;
  }
  WaitCursor wait;
  x_ = x;
  y_ = y;
  clear();
  width_ = picture.width();
  height_ = picture.height();
  scene_->addPixmap(QPixmap::fromImage(toQImage(picture)));
  bool circle = false;
  if (hint.valid && hint.x >= 0 && hint.x < width_ && hint.y >= 0 && hint.y < height_) {
    const int e = std::min(width_, height_);
    // The hint circle is a tenth of the shorter side wide, within 20 to 80 pixels, and the pen
    // scales likewise: a side of 300 gives a diameter of 30 and a pen of 7, a side of 3000 gives
    // 80 and 10.
    const double d = std::clamp(e / 10.0, 20.0, 80.0);
    const int w = std::clamp(e / 40, 5, 10);
    const QColor green(0, 255, 0, 128);
    circle_ = scene_->addEllipse(hint.x - d / 2, hint.y - d / 2, d, d,
                                 QPen(green, w, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const QPen thin(green, 1);
    // The ring's pen straddles the circle, so the lines stop half a pen width earlier, at its
    // inner edge, and the translucent colours do not overlap there.
    scene_->addLine(hint.x - d / 2 + w / 2.0, hint.y, hint.x + d / 2 - w / 2.0, hint.y, thin);
    scene_->addLine(hint.x, hint.y - d / 2 + w / 2.0, hint.x, hint.y + d / 2 - w / 2.0, thin);
    circle = true;
  }
  // The zoom at which the whole picture fits with 10 pixels to spare, but at least 1/16. For 4000
  // by 3000 in an 800 by 600 widget it is min(590 / 3000, 790 / 4000), about 0.197.
  minZoom_ = std::max(std::min((height() - 10.0) / height_, (width() - 10.0) / width_), 0.0625);
  loaded_ = true;
  const bool positioned = *x_ != -1;
  // An existing position opens at full size, a hint at half size or more, and anything else as the
  // whole picture. drawCross() divides by this value, so it is set first.
  zoom_ = positioned ? 1.0 : (circle ? std::max(minZoom_, 0.5) : minZoom_);
  setTransform(QTransform::fromScale(zoom_, zoom_));
  drawCross();
  scene_->setSceneRect(0, 0, width_, height_);
  if (positioned)
    centerOn(*x_ + 0.5, *y_ + 0.5);
  else if (circle)
    centerOn(hint.x, hint.y);
  return true;
}

// Brings the cross in line with the caller's position: removes it at -1, otherwise creates it on
// first use and moves it. Removed lines are kept for reuse and belong to the widget until they are
// added again.
void ImageWidget::drawCross() {
  if (!x_ || !scene_) return;
  if (*x_ == -1) {
    if (crossShown_)
      for (QGraphicsLineItem* line : cross_) scene_->removeItem(line);
    crossShown_ = false;
    return;
  }
  const QPointF c(*x_ + 0.5, *y_ + 0.5);
  // Arms are 12 screen pixels long at any zoom, for example 24 scene units at zoom 0.5, so each
  // zoom change has to redraw the cross. The cosmetic pen keeps the line width constant in the
  // same way.
  const double h = 12 / zoom_;
  if (!cross_[0]) {
    QPen pen(Qt::red);
    pen.setCosmetic(true);
    cross_[0] = new QGraphicsLineItem;
    cross_[1] = new QGraphicsLineItem;
    for (QGraphicsLineItem* line : cross_) line->setPen(pen);
  }
  const QRectF before = cross_[0]->sceneBoundingRect() | cross_[1]->sceneBoundingRect();
  cross_[0]->setLine(QLineF(c - QPointF(h, 0), c + QPointF(h, 0)));
  cross_[1]->setLine(QLineF(c - QPointF(0, h), c + QPointF(0, h)));
  if (!crossShown_)
    for (QGraphicsLineItem* line : cross_) scene_->addItem(line);
  crossShown_ = true;
  // A cross near the border reaches beyond the picture; the fixed rectangle keeps it from
  // enlarging the area that can be scrolled.
  scene_->setSceneRect(0, 0, width_, height_);
  scene_->update(before | cross_[0]->sceneBoundingRect() | cross_[1]->sceneBoundingRect());
}

void ImageWidget::setZoom(double zoom) {
  if (!loaded_) return;
  zoom_ = std::clamp(zoom, minZoom_, kMaxZoom);
  setTransform(QTransform::fromScale(zoom_, zoom_));
  drawCross();
}

void ImageWidget::mousePressEvent(QMouseEvent* event) {
  if (!loaded_) return QGraphicsView::mousePressEvent(event);
  if (event->button() == Qt::RightButton) {
    panning_ = true;
    panStart_ = event->pos();
    viewport()->setCursor(Qt::ClosedHandCursor);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  // Pixel i covers the scene from i to i + 1; positions are pixel centres.
  const QPointF p = mapToScene(event->pos()) - QPointF(0.5, 0.5);
  // Accepts exactly the picture's area. A stored coordinate is thus never below -0.5 and cannot be
  // mistaken for the -1 that means no position.
  if (p.x() < -0.5 || p.y() < -0.5 || p.x() >= width_ - 0.5 || p.y() >= height_ - 0.5) return;
  *x_ = p.x();
  *y_ = p.y();
  drawCross();
  emit positionPlaced();
}

void ImageWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!panning_) return QGraphicsView::mouseMoveEvent(event);
  const QPoint delta = event->pos() - panStart_;
  // Moved along with every event, so delta covers only the latest step; the scroll bars go the
  // opposite way to make the picture follow the mouse.
  panStart_ = event->pos();
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
  verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
}

void ImageWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (panning_ && event->button() == Qt::RightButton) {
    panning_ = false;
    viewport()->setCursor(Qt::ArrowCursor);
    return;
  }
  QGraphicsView::mouseReleaseEvent(event);
}

void ImageWidget::wheelEvent(QWheelEvent* event) {
  if (!loaded_) return;
  // One ordinary wheel notch is 120 units and doubles or halves the zoom; finer devices give
  // fractions, such as 30 units for a factor of about 1.19.
  const double steps = event->angleDelta().y() / 120.0;
  event->accept();
  if (steps == 0) return;
  // The image point under the mouse stays under it.
  const QPoint at = event->position().toPoint();
  const QPointF anchor = mapToScene(at);
  setZoom(zoom_ * std::pow(2.0, steps));
  // How far the zoom moved the anchor from the mouse; scrolling by that amount brings it back, as
  // far as the scroll range allows.
  const QPoint drift = mapFromScene(anchor) - at;
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() + drift.x());
  verticalScrollBar()->setValue(verticalScrollBar()->value() + drift.y());
}

// ImageProgressDialog ----------------------------------------------------------------------------

ImageProgressDialog::ImageProgressDialog(QWidget* parent)
    : QProgressDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setLabelText(tr("Loading image ..."));
  setCancelButton(nullptr);
  setRange(0, 100);
  setWindowTitle(QApplication::applicationName());
  setWindowModality(Qt::WindowModal);
  // Qt 5 would otherwise show the dialog by itself after its minimum duration.
  reset();
  hide();
}

// Progress callback of the cache, with the dialog as data. The dialog appears only once loading
// has taken over half a second, so quick loads do not make it flash up.
int ImageProgressDialog::progress(void* data, int value) {
  auto* dialog = static_cast<ImageProgressDialog*>(data);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - dialog->created_).count();
  if (!dialog->shown_ && elapsed > 0.5) {
    dialog->shown_ = true;
    dialog->show();
  }
  // setValue() on a modal progress dialog also processes events, so repeated values are skipped.
  if (dialog->shown_ && value != dialog->last_) {
    dialog->last_ = value;
    dialog->setValue(value);
  }
  return 0;
}

// Dlg_imagePicker --------------------------------------------------------------------------------

Dlg_imagePicker::Dlg_imagePicker(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(tr("Image Measurement"));
  constexpr int kCellWidth = 150;
  constexpr int kCellHeight = 130;
  model_ = new ThumbItemModel(this, kCellWidth, kCellHeight);
  view_ = new QTableView(this);
  view_->setObjectName("ptvThumbnails");
  view_->setModel(model_);
  view_->horizontalHeader()->hide();
  view_->verticalHeader()->hide();
  view_->horizontalHeader()->setDefaultSectionSize(kCellWidth);
  view_->verticalHeader()->setDefaultSectionSize(kCellHeight);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Matches the pixmaps the model makes, which are one pixel smaller than the cell each way.
  view_->setIconSize(QSize(kCellWidth - 1, kCellHeight - 1));
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setShowGrid(false);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // With no horizontal scroll bar, all columns have to fit beside the vertical one and the frame.
  view_->setFixedWidth(ThumbItemModel::kColumns * kCellWidth +
                       view_->verticalScrollBar()->sizeHint().width() + 2 * view_->frameWidth());
  image_ = new ImageWidget(this);
  image_->setObjectName("pImageWidget");
  image_->setMinimumSize(400, 300);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* panes = new QHBoxLayout;
  panes->addWidget(view_);
  panes->addWidget(image_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(panes, 1);
  layout->addWidget(buttons);
  resize(1400, 800);

  connect(view_, &QTableView::clicked, this, &Dlg_imagePicker::thumbnailClicked);
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &Dlg_imagePicker::updateValue);
  connect(buttons, &QDialogButtonBox::accepted, this, &Dlg_imagePicker::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &Dlg_imagePicker::reject);
}

// The model is a child, destroyed only by the base class; cancelling here ends the requests while
// the dialog's own members still exist.
Dlg_imagePicker::~Dlg_imagePicker() { model_->cancelRequests(); }

void Dlg_imagePicker::setImages(const std::vector<std::filesystem::path>& paths,
                                const std::vector<ImageHint>& hints) {
  model_->setImages(paths, hints);
  image_->clear();
}

void Dlg_imagePicker::cancelThumbnails() { model_->cancelRequests(); }

// Runs the picker on a copy of record, which is written only when the result is true. A record
// that names an image opens with it, and the call fails if that image is disabled or cannot be
// loaded.
bool Dlg_imagePicker::pick(ImagePick& record) {
  current_ = record;
  fallback_ = current_;
  setModal(true);
  // Shown before the first load because loadImage() derives the minimum zoom from the widget's
  // current size.
  show();
  if (!unrestricted_) model_->setDisabledImages(record.disabledImages);
  if (record.image == -1) {
    view_->setCurrentIndex(QModelIndex());
    image_->clear();
  } else {
    const QModelIndex index = model_->index(record.image / ThumbItemModel::kColumns,
                                            record.image % ThumbItemModel::kColumns);
    view_->setCurrentIndex(index);
    if (!thumbnailClicked(index)) {
      // Never leave the picker shown when it does not run.
      hide();
      return false;
    }
  }
  if (exec() != QDialog::Accepted) return false;
  // A position in the current image wins. If the user moved from image 3 to image 5 and marked
  // nothing there, the one in image 3 is returned.
  if (current_.hasPosition())
    record = current_;
  else if (fallback_.hasPosition())
    record = fallback_;
  else
    return false;
  return true;
}

void Dlg_imagePicker::accept() {
  // Without any position there is nothing to keep: the picker stays open.
  if (!current_.hasPosition() && !fallback_.hasPosition()) return;
  QDialog::accept();
}

// Makes the clicked image the current one and returns whether it is now shown. Returning to the
// image of the fallback restores its position; another image starts without one.
bool Dlg_imagePicker::thumbnailClicked(const QModelIndex& qindex) {
  if (!qindex.isValid() || !(model_->flags(qindex) & Qt::ItemIsEnabled)) return false;
  const int i = qindex.row() * ThumbItemModel::kColumns + qindex.column();
  if (!unrestricted_ && current_.hasPosition() && i != current_.image) {
    const auto answer = QMessageBox::question(
        this, QApplication::applicationName(),
        tr("Do you really want to lose current measurement position\nand to define it in another "
           "image?"),
        QMessageBox::Yes | QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) {
      // Puts the selection back on the image still shown. This does not emit clicked, so the
      // method is not entered again.
      view_->setCurrentIndex(model_->index(current_.image / ThumbItemModel::kColumns,
                                           current_.image % ThumbItemModel::kColumns));
      return false;
    }
  }
  // loadImage() reads the position through pointers into current_, so current_ must be changed
  // before the load and is restored if that fails.
  const ImagePick savedCurrent = current_;
  const ImagePick savedFallback = fallback_;
  if (current_.hasPosition()) fallback_ = current_;
  if (!fallback_.hasPosition() || fallback_.image != i)
    current_ = ImagePick{i, -1, -1, {}};
  else
    current_ = fallback_;
  if (image_->loadImage(model_->imagePath(i), &current_.x, &current_.y, model_->hint(i))) {
    image_->setFocus();
    return true;
  }
  current_ = savedCurrent;
  fallback_ = savedFallback;
  return false;
}

// Takes a as the first visible row and moves the thumbnails in view to the front. A bar 700 pixels
// high over 130 pixel cells gives 5 rows, so a = 4 covers rows 4 to 8.
void Dlg_imagePicker::updateValue(int a) {
  const int visibleRows = view_->verticalScrollBar()->height() / model_->cellHeight();
  model_->prioritize(ThumbItemModel::kColumns * a,
                     ThumbItemModel::kColumns * (a + visibleRows) - 1);
}

}  // namespace lvx::master
