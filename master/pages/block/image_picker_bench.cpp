// The image picker on 1,000 photos, opened and scrolled through from the first row to the last,
// beside a plain QTableView showing the same placeholder pixmaps in a QStandardItemModel. Each
// side runs in a child process of its own (offscreen), so that its peak memory is its own.
// Prints the median time of each side, their ratio and the peak memories, then checks on 1,000
// photos on disk that the rows shown after a scroll are the first thumbnails made.
//
// Usage: image_picker_bench [runs, default 5]

#include <QApplication>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/median.h"
#include "data/image_cache.h"
#include "master/pages/block/image_picker.h"
#include "testing/child_measure.h"

namespace {

constexpr int kPhotos = 1000;

std::vector<std::filesystem::path> paths() {
  std::vector<std::filesystem::path> list;
  for (int i = 0; i < kPhotos; ++i)
    list.push_back("/nonexistent/photos/IMG_" + std::to_string(1000 + i) + ".JPG");
  return list;
}

void scrollThrough(QTableView& view) {
  QScrollBar* bar = view.verticalScrollBar();
  for (int value = bar->minimum(); value <= bar->maximum(); ++value) {
    bar->setValue(value);
    QApplication::processEvents();
  }
}

int argc = 1;
char name[] = "image_picker_bench";
char* argv[] = {name, nullptr};

bool ours() {
  QApplication app(argc, argv);
  // Nothing is produced: the requests stay queued, as while the cache works on other photos.
  lvx::master::Dlg_imagePicker picker(nullptr);
  picker.resize(1400, 800);
  picker.setImages(paths(), std::vector<lvx::master::ImageHint>(kPhotos));
  picker.show();
  QApplication::processEvents();
  scrollThrough(*picker.thumbnailsView());
  picker.cancelThumbnails();
  return true;
}

bool plain() {
  QApplication app(argc, argv);
  const int cellWidth = 150, cellHeight = 130;
  QStandardItemModel model;
  model.setColumnCount(4);
  model.setRowCount((kPhotos + 3) / 4);
  const QFont font = QApplication::font();
  const int line = QFontInfo(font).pixelSize() * 3 / 2 - 1;
  const auto list = paths();
  for (int i = 0; i < kPhotos; ++i) {
    QPixmap pixmap(cellWidth - 1, cellHeight - 1);
    pixmap.fill(QColor(200, 200, 200));
    QPainter painter(&pixmap);
    painter.setFont(font);
    painter.drawText(QRect(1, 0, cellWidth - 2, cellHeight - 2), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(list[i].filename().string()));
    painter.setPen(Qt::white);
    painter.drawLine(0, line, cellWidth - 1, line);
    painter.end();
    auto* item = new QStandardItem;
    item->setData(pixmap, Qt::DecorationRole);
    model.setItem(i / 4, i % 4, item);
  }
  QTableView view;
  view.setModel(&model);
  view.horizontalHeader()->setDefaultSectionSize(cellWidth);
  view.verticalHeader()->setDefaultSectionSize(cellHeight);
  view.setIconSize(QSize(cellWidth - 1, cellHeight - 1));
  view.resize(4 * cellWidth + 30, 800);
  view.show();
  QApplication::processEvents();
  scrollThrough(view);
  return true;
}

bool waitFor(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// With 1,000 photos on disk and the cache held while the view scrolls to row 100, the first
// thumbnails the cache produces once let go are those of the rows shown.
bool visibleRowsFirst() {
  QApplication app(argc, argv);
  std::string pattern =
      (std::filesystem::temp_directory_path() / "lvx-picker-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return false;
  const std::filesystem::path folder = pattern;
  QImage image(32, 24, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 160));
  std::vector<std::filesystem::path> list;
  for (int i = 0; i < kPhotos; ++i) {
    list.push_back(folder / ("IMG_" + std::to_string(1000 + i) + ".jpg"));
    if (!image.save(QString::fromStdString(list.back().string()), "JPG")) return false;
  }
  KVT::ImageCache& cache = KVT::ImageCache::instance();
  cache.setDirectory(folder / "previews");
  cache.setThreadCount(1);  // thumbnails come in request order
  cache.start();
  cache.pause();
  bool ok = false;
  {
    lvx::master::Dlg_imagePicker picker(nullptr);
    picker.resize(1400, 800);
    picker.show();
    picker.setImages(list, std::vector<lvx::master::ImageHint>(kPhotos));
    QScrollBar* bar = picker.thumbnailsView()->verticalScrollBar();
    const int row = 100;
    if (waitFor([bar] { return bar->maximum() >= row; }, 10)) {
      bar->setValue(row);
      const int visible = bar->height() / picker.thumbnails()->cellHeight();
      const std::size_t shown = std::size_t(lvx::master::ThumbItemModel::kColumns * visible);
      cache.resume();
      const std::vector<int>& delivered = picker.thumbnails()->delivered();
      ok = waitFor([&] { return delivered.size() >= shown; }, 60);
      for (std::size_t i = 0; ok && i < shown; ++i)
        ok = delivered[i] == lvx::master::ThumbItemModel::kColumns * row + int(i);
      std::printf("after a scroll to row %d (%d rows shown), the first %zu thumbnails made: %s\n",
                  row, visible, shown, ok ? "the rows shown" : "NOT the rows shown");
      std::fflush(stdout);
    }
    picker.cancelThumbnails();
  }
  cache.stop();
  std::filesystem::remove_all(folder);
  return ok;
}

using KVT::median;

}  // namespace

int main(int count, char** arguments) {
  const int runs = count > 1 ? std::max(1, std::atoi(arguments[1])) : 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::vector<double> oursSeconds, plainSeconds;
  long oursPeak = 0, plainPeak = 0;
  for (int run = 0; run < runs; ++run) {
    const auto a = lvx::testing::measureInChild(ours);
    const auto b = lvx::testing::measureInChild(plain);
    if (a.seconds < 0 || b.seconds < 0) {
      std::fprintf(stderr, "a side failed\n");
      return 1;
    }
    oursSeconds.push_back(a.seconds);
    plainSeconds.push_back(b.seconds);
    oursPeak = std::max(oursPeak, a.peakKiB);
    plainPeak = std::max(plainPeak, b.peakKiB);
  }
  std::printf("1000 photos opened and scrolled through (the program's start included)\n");
  std::printf("picker: %.1f ms, plain table view: %.1f ms, ratio %.2f (aim <= 1.5)\n",
              1e3 * median(oursSeconds), 1e3 * median(plainSeconds),
              median(oursSeconds) / median(plainSeconds));
  std::printf("peak memory: picker %ld KiB, plain %ld KiB\n", oursPeak, plainPeak);
  std::fflush(stdout);
  if (lvx::testing::measureInChild(visibleRowsFirst).seconds < 0) {
    std::fprintf(stderr, "the rows shown were not the first thumbnails made\n");
    return 1;
  }
  return 0;
}
