#pragma once

// The image picker of the control points editor: a grid of photo thumbnails made in the
// background by the photo cache, and a zoomable view of the chosen photo where the user places a
// position (red cross) near the expected one (green circle).

#include <QDialog>
#include <QGraphicsView>
#include <QProgressDialog>
#include <QStandardItemModel>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "data/image_cache.h"
#include "master/pages/block/control_points_calib.h"

class QGraphicsEllipseItem;
class QGraphicsLineItem;
class QTableView;

namespace lvx::master {

// An image of the picker's list and a position in it (pixels); -1 for none.
struct ImagePick {
  int image = -1;
  double x = -1;
  double y = -1;
  std::set<int> disabledImages;

  bool hasPosition() const { return image != -1 && x != -1; }
};

// The thumbnails, four per row, with their background requests to the photo cache.
class ThumbItemModel : public QStandardItemModel {
  Q_OBJECT

 public:
  static constexpr int kColumns = 4;

  ThumbItemModel(QObject* parent, int cellWidth, int cellHeight);
  ~ThumbItemModel() override;

  // Replaces the thumbnails: grey cells with the file names, then the cache's pictures as they
  // come.
  void setImages(const std::vector<std::filesystem::path>& paths,
                 const std::vector<ImageHint>& hints);
  // Drops the pending request and the thumbnails; returns once no worker paints for them.
  void cancelRequests();
  // Moves the thumbnails of these images to the front of the request.
  void prioritize(int first, int last);

  void setDisabledImages(const std::set<int>& images);
  const std::set<int>& disabledImages() const { return disabled_; }
  int imageCount() const { return int(items_.size()); }
  const std::filesystem::path& imagePath(int image) const { return items_.at(image)->path; }
  const ImageHint& hint(int image) const { return items_.at(image)->hint; }
  // The cell's picture.
  QPixmap pixmap(int image) const { return items_.at(image)->pixmap; }
  // Thumbnails the cache delivered so far, in the order they came.
  const std::vector<int>& delivered() const { return delivered_; }
  int cellWidth() const { return cellWidth_; }
  int cellHeight() const { return cellHeight_; }

  Qt::ItemFlags flags(const QModelIndex& index) const override;

 protected:
  void customEvent(QEvent* event) override;

 private:
  struct Item {
    int image = 0;
    std::filesystem::path path;
    ImageHint hint;
    QPixmap pixmap;
    ThumbItemModel* model = nullptr;
    std::uint64_t generation = 0;
  };
  static void thumbnailDone(void* item, const KVT::RgbImage& image);
  void paintThumbnail(int image, const KVT::RgbImage& picture);

  int cellWidth_;
  int cellHeight_;
  std::vector<std::unique_ptr<Item>> items_;
  std::vector<KVT::ImageRequest> requests_;  // read by the cache's workers until cancelled
  std::optional<KVT::ImageBatchHandle> handle_;
  std::uint64_t generation_ = 0;
  bool clearing_ = false;
  std::set<int> disabled_;
  std::vector<int> delivered_;
};

// Shows one photo; a left click places the position, the wheel zooms, a right-button drag pans.
class ImageWidget : public QGraphicsView {
  Q_OBJECT

 public:
  static constexpr double kMaxZoom = 16.0;

  explicit ImageWidget(QWidget* parent);

  void clear();
  // Loads the photo's full-resolution version and shows it with the hint; `x` and `y` are the
  // position the widget shows and writes. False, nothing changed, when the photo cannot be made.
  bool loadImage(const std::filesystem::path& path, double* x, double* y, const ImageHint& hint);
  // Places, moves or removes the red cross at the referenced position.
  void drawCross();
  void setZoom(double zoom);

  bool imageLoaded() const { return loaded_; }
  double zoom() const { return zoom_; }
  double minZoom() const { return minZoom_; }
  int imageWidth() const { return width_; }
  int imageHeight() const { return height_; }
  // The hint circle and the cross lines; null when not drawn.
  QGraphicsEllipseItem* hintCircle() const { return circle_; }
  QGraphicsLineItem* crossLine(int i) const { return crossShown_ ? cross_[i] : nullptr; }

 signals:
  void positionPlaced();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  QGraphicsScene* scene_ = nullptr;
  double* x_ = nullptr;
  double* y_ = nullptr;
  bool loaded_ = false;
  double zoom_ = 1;
  double minZoom_ = 0.0625;
  int width_ = 0;
  int height_ = 0;
  bool panning_ = false;
  QPoint panStart_;
  QGraphicsEllipseItem* circle_ = nullptr;
  QGraphicsLineItem* cross_[2] = {nullptr, nullptr};
  bool crossShown_ = false;
};

// Shown while a photo loads, once the loading lasts more than half a second.
class ImageProgressDialog : public QProgressDialog {
 public:
  explicit ImageProgressDialog(QWidget* parent);
  // Progress callback of the cache's load; always 0 (go on).
  static int progress(void* dialog, int value);

 private:
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
  int last_ = -1;
  bool shown_ = false;
};

class Dlg_imagePicker : public QDialog {
  Q_OBJECT

 public:
  explicit Dlg_imagePicker(QWidget* parent);
  ~Dlg_imagePicker() override;

  // Runs the picker modally on the record; true with the record holding the chosen image and
  // position.
  bool pick(ImagePick& record);
  void setImages(const std::vector<std::filesystem::path>& paths,
                 const std::vector<ImageHint>& hints);
  void cancelThumbnails();
  // Without restriction any image can be chosen and changing images asks nothing.
  void setUnrestricted(bool unrestricted) { unrestricted_ = unrestricted; }

  QTableView* thumbnailsView() const { return view_; }
  ThumbItemModel* thumbnails() const { return model_; }
  ImageWidget* imageWidget() const { return image_; }
  const ImagePick& currentPick() const { return current_; }

 public slots:
  void accept() override;
  bool thumbnailClicked(const QModelIndex& qindex);
  void updateValue(int a);

 private:
  QTableView* view_;
  ThumbItemModel* model_;
  ImageWidget* image_;
  ImagePick fallback_;
  ImagePick current_;
  bool unrestricted_ = false;
};

}  // namespace lvx::master
