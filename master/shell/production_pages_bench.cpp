// How fast the production pages follow large productions, beside plain Qt doing the same display:
// - a tick of the production page showing 10^4 jobs (read from their feedback files) with its job
//   list, beside a QTableView on a QStandardItemModel refilled with the same 10^4 x 5 cells and
//   icons and sorted, and beside the page's 1 s refresh interval;
// - the productions list of a reconstruction of 10^4 productions, beside the same plain table;
// - checking all 10^4 tiles on the Extent page of the production wizard, which rebuilds the jobs
//   and sorts them once, beside the model alone doing the same.
// Medians of 5 runs, and the process's peak memory. Run it on an X server:
// xvfb-run -a <build>/master/shell/master_shell_production_pages_bench

#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/property_tree.h"
#include "jobs/job_feedback.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/production/production_definition_dialog.h"
#include "master/pages/production/production_ui.h"
#include "master/pages/reconstruction/productions_list.h"
#include "master/pages/reconstruction/w_internal_tiles_selection.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/gui_helpers.h"
#include "testing/gui/bench_user.h"

namespace {

using lvx::testing::peakMemoryKiB;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using MasterKernel::JobStatus;
using MasterKernel::Production;

constexpr int kCount = 10000;

double medianMs(const std::function<void()>& run, int repeats = 5) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Our action and the plain one taken in turns, so that both meet the same load; their medians.
std::pair<double, double> pairedMs(const std::function<void()>& ours,
                                   const std::function<void()>& plain) {
  std::vector<double> a, b;
  for (int i = 0; i < 5; ++i) {
    a.push_back(medianMs(ours, 1));
    b.push_back(medianMs(plain, 1));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[2], b[2]};
}

// The plain display: the same number of rows of five texts, the third with a status icon,
// refilled and sorted as the pages do on each tick.
struct PlainTable {
  PlainTable() : model(0, 5) {
    view.setModel(&model);
    view.resize(800, 600);
    view.show();
  }
  void fill(int rows) {
    const QIcon icon = lvx::master::statusIcon(JobStatus::Running);
    model.setRowCount(rows);
    for (int row = 0; row < rows; ++row)
      for (int column = 0; column < 5; ++column) {
        auto* item = new QStandardItem(QString("Tile_%1 %2").arg(row).arg(column));
        if (column == 2) item->setIcon(icon);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        model.setItem(row, column, item);
      }
    model.sort(0, Qt::DescendingOrder);
    QApplication::processEvents();
  }
  QStandardItemModel model;
  QTableView view;
};

void report(const char* what, double ours, const char* reference, double theirs) {
  std::printf("%-40s %9.1f ms   %-12s %9.1f ms   ratio %.2f\n", what, ours, reference, theirs,
              ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  lvx::testing::guiInstallDirectory();
  const fs::path root =
      fs::temp_directory_path() / ("lvx-production-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  QApplication app(argc, argv);
  lvx::testing::seedGpuScore(50);

  PlainTable plain;
  const auto plainFill = [&] { plain.fill(kCount); };

  {
    // The production page with 10^4 running jobs, each with its feedback file.
    auto project = std::make_unique<MasterKernel::Project>();
    project->setFilePath(root / "bench.lvp");
    auto* block = project->addBlock(std::make_unique<MasterKernel::Block>(project.get(), "B"));
    auto* recons =
        block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
    auto* production = recons->addProduction(std::make_unique<Production>(recons));
    production->setDriverName("OBJ");
    production->setDestination((root / "out").string());
    for (int i = 0; i < kCount; ++i) {
      auto* job = production->addJob(std::make_unique<MasterKernel::TileProductionJob>(
          production, "Tile_" + std::to_string(i)));
      job->setQueueEntry("job_" + std::to_string(i) + ".xml", root / "queue", JobStatus::Running);
      KVT::Feedback feedback;
      KVT::setFeedbackRunning(feedback, i % 100, "");
      fs::create_directories(job->feedbackFilePath().parent_path());
      KVT::savePropertyTree(feedback, job->feedbackFilePath(), false);
      job->updateStatus();
    }
    lvx::master::LVXMaster_mainWindow window;
    window.setCurrentProject(project.release());
    window.resize(1200, 850);
    window.show();
    window.showProjectItem(production);
    window.findChild<QPushButton*>("production_ppbViewJobs")->setChecked(true);
    QApplication::processEvents();
    lvx::master::ProductionUi& page = *window.productionPage();
    const auto [tick, plainMs] = pairedMs(
        [&] {
          production->updateJobStatuses();
          page.updateStatus();
          QApplication::processEvents();
        },
        plainFill);
    report("production page tick, 10^4 jobs", tick, "plain Qt", plainMs);
    std::printf("%-44s %9.1f ms   refresh interval %d ms\n", "", tick, window.autoUpdateInterval());

    // The productions list of 10^4 productions of one job each.
    for (int i = 1; i < kCount; ++i) {
      auto* other = recons->addProduction(std::make_unique<Production>(recons));
      other->setDriverName("OBJ");
      other->addJob(std::make_unique<MasterKernel::TileProductionJob>(other, "Tile_0"));
    }
    lvx::master::ProductionsList list(&window);
    list.setReconstruction(recons);
    list.view()->show();
    const auto [listMs, plainListMs] = pairedMs(
        [&] {
          list.updateProductions();
          QApplication::processEvents();
        },
        plainFill);
    report("productions list, 10^4 productions", listMs, "plain Qt", plainListMs);
  }

  {
    // A reconstruction of 10^4 tiles of 10 m in a square of 100 x 100.
    MasterKernel::Project project;
    project.setFilePath(root / "tiles/tiles.lvp");
    auto* block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    auto* recons =
        block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
    MasterKernel::ROI roi;
    roi.setBox({0.0, 1000.0, 0.0, 1000.0, 0.0, 10.0});
    recons->setROI(roi);
    for (int i = 0; i < kCount; ++i) {
      MasterKernel::InternalTile tile(recons);
      tile.setName("Tile_" + std::to_string(i));
      const double x = 10.0 * (i % 100), y = 10.0 * (i / 100);
      tile.d().tight = {x, y, 0, x + 10, y + 10, 10};
      tile.d().overlapping = tile.d().tight;
      recons->d().layout.tiles.push_back(tile);
    }
    recons->d().layoutOutOfDate = false;
    auto* production = recons->addProduction(std::make_unique<Production>(recons));
    lvx::master::Dlg_productionDefinition wizard(nullptr, production);
    wizard.show();
    wizard.findChild<QListWidget*>("pwListCategories")
        ->setCurrentRow(lvx::master::Dlg_productionDefinition::PageExtent);
    // "Select all" in the tile list: one rebuild of the jobs.
    lvx::master::W_internalTilesSelection* tiles = wizard.tileSelection();
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      tiles->unselectAllTiles();
      const auto start = Clock::now();
      tiles->selectAllTiles();
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const double pageMs = times[2];
    const double kernelMs = medianMs([&] {
      production->clearJobs();
      for (int i = 0; i < kCount; ++i)
        production->addJob(
            std::make_unique<MasterKernel::TileProductionJob>(production, recons->tile(i).name()));
      production->sortJobsByDistance();
    });
    std::printf("%-44s %9zu jobs\n", "extent page, all 10^4 tiles checked",
                production->jobs().size());
    report("extent page: jobs rebuilt and sorted", pageMs, "model alone", kernelMs);
  }
  std::printf("peak memory %ld KiB\n", peakMemoryKiB());
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
