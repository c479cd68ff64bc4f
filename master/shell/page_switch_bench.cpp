// How fast the main window goes from one page to another on a project of the 11 sceaux-castle
// photos, timed from the request to the new page's first paint: the project page to the block
// page and back through showProjectItem, and the block page's Photos tab, beside the same form's
// pages merely raised in their stacked widget by plain Qt. Medians of 20 switches each, and the
// first switch, which makes the block page.
// Run it on an X server: xvfb-run -a <build>/master/shell/master_shell_page_switch_bench

#include <QApplication>
#include <QMainWindow>
#include <QStackedWidget>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/median.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "testing/datasets.h"
#include "testing/gui/bench_user.h"
#include "ui_LVXMaster_mainWindow.h"

namespace {

using KVT::median;
using lvx::testing::milliseconds;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSwitches = 20;

// Milliseconds from `change` to the first paint of `shown`.
double timeToPaint(QWidget* shown, const std::function<void()>& change) {
  struct Watch : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted = true;
      return false;
    }
  } watch;
  // Nothing left over from the switch before.
  QCoreApplication::processEvents();
  shown->installEventFilter(&watch);
  const Clock::time_point begin = Clock::now();
  change();
  while (!watch.painted && milliseconds(Clock::now() - begin) < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double ms = milliseconds(Clock::now() - begin);
  shown->removeEventFilter(&watch);
  return watch.painted ? ms : -1;
}

struct Figures {
  std::vector<double> toBlock, toProject, toPhotos;
  bool failed() const {
    for (const auto* list : {&toBlock, &toProject, &toPhotos})
      if (std::any_of(list->begin(), list->end(), [](double ms) { return ms < 0; })) return true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  lvx::testing::guiInstallDirectory();
  QApplication app(argc, argv);
  lvx::testing::BenchUser scratch;
  lvx::testing::seedGpuScore(50);  // no graphics report at start
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets || !fs::is_directory(*datasets / "sceaux-castle" / "images")) {
    std::fprintf(stderr, "The sceaux-castle photo set is absent.\n");
    return 1;
  }

  // The project as the walk makes it: one block of the 11 photos, saved.
  auto owned = std::make_unique<MasterKernel::Project>();
  MasterKernel::Project* project = owned.get();
  project->setFilePath(scratch.folders().home / "castle" / "castle.lvp");
  MasterKernel::Block* block =
      project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(*datasets / "sceaux-castle" / "images"))
    if (entry.path().extension() == ".JPG") photos.push_back(entry.path());
  std::sort(photos.begin(), photos.end());
  for (const auto& photo : photos) block->photogroups().addPhoto(photo);
  if (block->photogroups().numPhotos() != 11 || !project->save().ok()) {
    std::fprintf(stderr, "The 11-photo project cannot be made.\n");
    return 1;
  }

  Figures ours;
  {
    lvx::master::LVXMaster_mainWindow window;
    window.setCurrentProject(owned.release());
    window.resize(1366, 768);
    window.show();
    QCoreApplication::processEvents();
    QWidget* blockPage = window.form().pPageBlock;
    QWidget* projectPage = window.form().pPageProject;
    QTabWidget* tabs = window.form().block_pTabWidget;
    for (int run = 0; run < kSwitches; ++run) {
      ours.toBlock.push_back(timeToPaint(blockPage, [&] { window.showProjectItem(block); }));
      ours.toPhotos.push_back(timeToPaint(window.form().block_tabPhotos, [&] {
        tabs->setCurrentWidget(window.form().block_tabPhotos);
      }));
      tabs->setCurrentIndex(0);
      ours.toProject.push_back(
          timeToPaint(projectPage, [&] { window.showProjectItem(window.currentProject()); }));
    }
  }

  Figures plain;
  {
    QMainWindow window;
    Ui::LVXMaster_mainWindow form;
    form.setupUi(&window);
    window.resize(1366, 768);
    window.show();
    QCoreApplication::processEvents();
    QStackedWidget* pages = form.pStackedWidgetContent;
    for (int run = 0; run < kSwitches; ++run) {
      plain.toBlock.push_back(
          timeToPaint(form.pPageBlock, [&] { pages->setCurrentWidget(form.pPageBlock); }));
      plain.toPhotos.push_back(timeToPaint(form.block_tabPhotos, [&] {
        form.block_pTabWidget->setCurrentWidget(form.block_tabPhotos);
      }));
      form.block_pTabWidget->setCurrentIndex(0);
      plain.toProject.push_back(
          timeToPaint(form.pPageProject, [&] { pages->setCurrentWidget(form.pPageProject); }));
    }
  }
  if (ours.failed() || plain.failed()) {
    std::fprintf(stderr, "A page did not paint within 10 s.\n");
    return 1;
  }

  const auto line = [](const char* what, std::vector<double> mine, std::vector<double> reference) {
    const double a = median(mine), b = median(reference);
    std::printf(
        "%s, median of %d: LVXMaster %.1f ms (aim < 100; the first %.1f ms), plain Qt form %.1f "
        "ms, ratio %.1f\n",
        what, kSwitches, a, mine.front(), b, a / b);
  };
  std::printf("page switches on the 11-photo project, request to the new page's first paint\n");
  line("project page to block page", ours.toBlock, plain.toBlock);
  line("block page to its Photos tab", ours.toPhotos, plain.toPhotos);
  line("block page to project page", ours.toProject, plain.toProject);
  return 0;
}
