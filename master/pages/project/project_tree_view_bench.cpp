// The project tree on a project of 200 blocks, each with 2 reconstructions of 3 productions:
// setProject and one status tick, beside a plain QTreeWidget filled with the same texts, tool tips
// and icons (and refreshed once the same way). Prints both times and their ratio (aim: at most
// 2), the longest stall of the event loop, the bytes read during the tick (a tick reads no block
// file) and the peak memory.
// Run it on an X server: xvfb-run -a <build>/master/pages/project/project_tree_view_bench

#include <QApplication>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/median.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/project/project_tree_view.h"
#include "master/toolkit/main_window_services.h"
#include "testing/gui/bench_user.h"

namespace {

using KVT::median;
using lvx::testing::milliseconds;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long procValue(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

// The window's services as the tree uses them: never locked, the default interval.
struct Services : lvx::master::MainWindowServices {
  int autoUpdateLockCount() const override { return 0; }
  void lockAutoUpdate() override {}
  void unlockAutoUpdate() override {}
  int autoUpdateInterval() const override { return 1000; }
  void setWorkflowEnabled(bool, bool) override {}
  void setPreviewEnabled(bool) override {}
};

// The plain tree: the same lines as the project tree shows, copied from it.
struct Line {
  QString text, toolTip;
  QIcon icon;
  std::vector<Line> children;
};

Line copyOf(const QTreeWidgetItem& item) {
  Line line{item.text(0), item.toolTip(0), item.icon(0), {}};
  for (int i = 0; i < item.childCount(); ++i) line.children.push_back(copyOf(*item.child(i)));
  return line;
}

QTreeWidgetItem* plainItem(const Line& line) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, line.text);
  item->setToolTip(0, line.toolTip);
  item->setIcon(0, line.icon);
  for (const Line& child : line.children) item->addChild(plainItem(child));
  return item;
}

void refreshPlain(QTreeWidgetItem* item, const Line& line) {
  item->setText(0, line.text);
  item->setToolTip(0, line.toolTip);
  item->setIcon(0, line.icon);
  for (int i = 0; i < item->childCount(); ++i) refreshPlain(item->child(i), line.children[i]);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  lvx::testing::BenchUser isolated;
  {
    MasterKernel::Project project;
    project.setFilePath(fs::path(isolated.scratchPath("bench").toStdString()) / "bench.lvp");
    for (int b = 0; b < 200; ++b) {
      auto* block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
      block->setName("Block " + std::to_string(b));
      for (int r = 0; r < 2; ++r) {
        auto* reconstruction =
            block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
        for (int p = 0; p < 3; ++p)
          reconstruction->addProduction(std::make_unique<MasterKernel::Production>(reconstruction));
      }
    }
    Services services;
    lvx::master::W_projectTreeView tree(nullptr, services, true);
    tree.resize(300, 800);
    tree.show();
    QTreeWidget plain;
    plain.setHeaderHidden(true);
    plain.resize(300, 800);
    plain.show();
    app.processEvents();

    constexpr int kRuns = 7;
    std::vector<double> ours, reference, build;
    double stall = 0;
    long tickBytes = 0;
    for (int run = 0; run < kRuns; ++run) {
      const auto start = Clock::now();
      tree.setProject(&project);
      const auto built = Clock::now();
      // Reading the counter reads a few bytes itself: measured on an empty interval first.
      const long idle = procValue("/proc/self/io", "rchar: ");
      const long before = procValue("/proc/self/io", "rchar: ");
      tree.autoUpdateStatus();
      tickBytes = procValue("/proc/self/io", "rchar: ") - before - (before - idle);
      const auto ticked = Clock::now();
      app.processEvents();
      ours.push_back(milliseconds(ticked - start));
      build.push_back(milliseconds(built - start));
      stall = std::max({stall, milliseconds(built - start), milliseconds(ticked - built)});

      const Line copy = copyOf(*tree.topLevelItem(0));
      const auto plainStart = Clock::now();
      plain.clear();
      QTreeWidgetItem* top = plainItem(copy);
      plain.addTopLevelItem(top);
      plain.expandAll();
      plain.sortItems(0, Qt::AscendingOrder);
      refreshPlain(top, copy);
      reference.push_back(milliseconds(Clock::now() - plainStart));
      app.processEvents();
    }
    tree.setProject(nullptr);
    const double ratio = median(ours) / median(reference);
    std::printf("tree of 200 blocks, 400 reconstructions, 1200 productions\n");
    std::printf("setProject + one tick: %.2f ms (median of %d)\n", median(ours), kRuns);
    std::printf("  of which setProject: %.2f ms\n", median(build));
    std::printf("plain QTreeWidget, same lines: %.2f ms\n", median(reference));
    std::printf("ratio: %.2f (aim <= 2)\n", ratio);
    std::printf("longest event-loop stall: %.2f ms\n", stall);
    std::printf("bytes read during a tick: %ld\n", tickBytes);
    std::printf("peak memory: %.1f MiB\n", procValue("/proc/self/status", "VmHWM:") / 1024.0);
  }
  return 0;
}
