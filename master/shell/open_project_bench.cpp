// Opening a project of 1,000 photos in the main window, up to the first painted page, beside the
// model loading the same project file on its own (Project::load, which loads its blocks); then
// the longest stall of the event loop while the block's thumbnails are requested and made, and the
// peak memory. The photos are links to the herz-jesus-p8 photos (eight files, 1,000 names), so
// that every thumbnail is a real decode; without the photo set they name no file.
// Run it on an X server: xvfb-run -a <build>/master/shell/open_project_bench [photos]

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/median.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "testing/datasets.h"
#include "testing/gui/bench_user.h"
#include "ui_LVXMaster_mainWindow.h"

namespace {

using KVT::median;
using lvx::testing::milliseconds;
using lvx::testing::peakMemoryKiB;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A project of one block with `count` photos; returns its file.
fs::path makeProject(const fs::path& folder, int count) {
  std::vector<fs::path> sources;
  if (const auto datasets = lvx::testing::datasetsDir())
    for (const auto& entry : fs::directory_iterator(*datasets / "herz-jesus-p8" / "images"))
      if (entry.path().extension() == ".jpg") sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  fs::create_directories(folder / "photos");
  MasterKernel::Project project;
  project.setFilePath(folder / "project" / "bench.lvp");
  MasterKernel::Block* block =
      project.addBlock(std::make_unique<MasterKernel::Block>(&project, "Block_1"));
  std::vector<std::int32_t> ids(count);
  for (int i = 0; i < count; ++i) ids[i] = i;
  MasterKernel::Photogroup* group =
      lvx::testing::addPhotogroup(*block, 0, MasterKernel::ImageSize{3072, 2048}, 2760, ids);
  if (!sources.empty())
    for (int i = 0; i < count; ++i) {
      const fs::path link = folder / "photos" / ("IMG_" + std::to_string(i) + ".jpg");
      fs::create_symlink(sources[i % sources.size()], link);
      group->photos()[i]->imagePath = link;
    }
  project.save();
  return project.filePath();
}

// Waits until `widget` has painted once.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
  ~PaintWatch() override { widget_->removeEventFilter(this); }
  void wait() {
    while (!painted_) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted_ = true;
    return false;
  }

 private:
  QWidget* widget_;
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // The number of photos: 1,000 unless given (11 for a project the size of the castle's).
  const int kPhotos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  constexpr int kRuns = 5;
  lvx::testing::guiInstallDirectory();
  QApplication app(argc, argv);
  lvx::testing::BenchUser scratch;
  lvx::testing::seedGpuScore(50);  // no graphics report at start
  const fs::path file = makeProject(scratch.folders().home / "bench", kPhotos);

  // The window's time split into openProject's return and the first paint of the page after it.
  std::vector<double> model, window, opened, painted;
  for (int run = 0; run < kRuns; ++run) {
    {
      const Clock::time_point begin = Clock::now();
      MasterKernel::Project project;
      if (!project.load(file).ok()) {
        std::fprintf(stderr, "The project does not load.\n");
        return 1;
      }
      model.push_back(milliseconds(Clock::now() - begin));
    }
    lvx::master::LVXMaster_mainWindow shell;
    shell.show();
    QCoreApplication::processEvents();
    PaintWatch watch(shell.form().pPageProject);
    const Clock::time_point begin = Clock::now();
    shell.openProject(QString::fromStdString(file.string()));
    opened.push_back(milliseconds(Clock::now() - begin));
    watch.wait();
    window.push_back(milliseconds(Clock::now() - begin));
    painted.push_back(window.back() - opened.back());
    if (!shell.currentProject()) {
      std::fprintf(stderr, "The window did not open the project.\n");
      return 1;
    }
  }

  // The longest stall of the event loop from the moment the block is shown, while its thumbnails
  // are requested and made in the background.
  lvx::master::LVXMaster_mainWindow shell;
  shell.show();
  shell.openProject(QString::fromStdString(file.string()));
  QCoreApplication::processEvents();
  double stall = 0;
  QElapsedTimer sinceTick;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
    sinceTick.restart();
  });
  sinceTick.start();
  ticker.start();
  shell.showProjectItem(shell.currentProject()->blocks()[0].get());
  QElapsedTimer running;
  running.start();
  while (running.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ticker.stop();

  const double ours = median(window), reference = median(model);
  std::printf(
      "opening a project of %d photos to the first painted page, median of %d: window "
      "%.1f ms, Project::load %.1f ms, ratio %.2f (aim <= 1.5)\n",
      kPhotos, kRuns, ours, reference, ours / reference);
  std::printf("of which openProject %.1f ms, then the first paint of the page %.1f ms (medians)\n",
              median(opened), median(painted));
  std::printf("longest event-loop stall while the thumbnails are requested: %.1f ms (aim <= 100)\n",
              stall);
  std::printf("peak memory: %.1f MiB\n", peakMemoryKiB() / 1024.0);
  shell.closeProject();
  return 0;
}
