// Opening the Production menu (its enabling for the current production) on a production of 10^4
// jobs in mixed states, beside the model's own calls that the enabling needs (job counts and
// whether the reconstruction has tiles) on the same production; then the welcome page rebuilt
// 1,000 times beside a plain widget whose five buttons are replaced as often; and the peak memory.
// Run it on an X server: xvfb-run -a <build>/master/shell/menu_state_bench

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/median.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "testing/gui/bench_user.h"
#include "ui_LVXMaster_mainWindow.h"

namespace {

using KVT::median;
using lvx::testing::peakMemoryKiB;
using Clock = std::chrono::steady_clock;
using MasterKernel::JobStatus;

double microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Times `work` `rounds` times; the median in microseconds.
template <class Work>
double timed(int rounds, Work work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const Clock::time_point begin = Clock::now();
    work();
    times.push_back(microseconds(Clock::now() - begin));
  }
  return median(times);
}

// The medians of `ours` and `reference` timed in alternation, so that a load that comes and goes
// weighs on both alike.
template <class Ours, class Reference>
std::pair<double, double> timedSideBySide(int rounds, Ours ours, Reference reference) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(timed(1, ours));
    b.push_back(timed(1, reference));
  }
  return {median(a), median(b)};
}

}  // namespace

int main(int argc, char** argv) {
  lvx::testing::guiInstallDirectory();
  QApplication app(argc, argv);
  lvx::testing::BenchUser scratch;
  lvx::testing::seedGpuScore(50);  // no graphics report at start

  constexpr int kJobs = 10000, kRounds = 501, kRebuilds = 1000;
  lvx::testing::PreparedProject prepared(true);
  auto* reconstruction = prepared.block->addReconstruction(
      std::make_unique<MasterKernel::Reconstruction>(prepared.block, ""));
  auto* production =
      reconstruction->addProduction(std::make_unique<MasterKernel::Production>(reconstruction));
  const JobStatus states[] = {JobStatus::Completed, JobStatus::Running,   JobStatus::Pending,
                              JobStatus::Failed,    JobStatus::Cancelled, JobStatus::Unknown};
  const std::filesystem::path queue = scratch.folders().temp / "queue";
  for (int i = 0; i < kJobs; ++i) {
    auto* job = production->addJob(
        std::make_unique<MasterKernel::TileProductionJob>(production, "tile_" + std::to_string(i)));
    if (i % 7 == 6) {
      job->setStatus(JobStatus::NotSubmitted);
    } else {
      job->setQueueEntry("job_" + std::to_string(i) + ".xml", queue, states[i % 6]);
    }
    job->setObsolete(i % 11 == 0);
  }
  if (!reconstruction->hasTiles()) {
    std::fprintf(stderr, "The reconstruction has no tiles.\n");
    return 1;
  }

  lvx::master::LVXMaster_mainWindow window;
  window.show();
  QCoreApplication::processEvents();
  window.setCurrentProjectItem(production);
  QMenu* menu = window.form().menuProduction;
  bool sink = false;
  const auto [ours, reference] = timedSideBySide(
      kRounds, [&] { emit menu->aboutToShow(); },
      [&] {
        const MasterKernel::ProductionJobCounts counts = production->jobStatusCounts();
        sink ^= reconstruction->hasTiles() && counts.running > 0;
      });
  if (!window.form().actionCancelProduction->isEnabled() ||
      !window.form().actionResubmitProduction->isEnabled()) {
    std::fprintf(stderr, "The Production menu does not show the production's state.\n");
    return 1;
  }

  // The welcome page's five recent projects.
  for (int i = 0; i < 5; ++i) {
    const QString path = QString::fromStdString(
        (scratch.folders().home / ("survey." + std::to_string(2010 + i) + ".lvp")).string());
    QFile(path).open(QIODevice::WriteOnly);
    window.addRecentProject(path);
  }
  window.setCurrentProject(nullptr);
  QWidget plain;
  auto* layout = new QVBoxLayout(&plain);
  plain.resize(640, 478);
  plain.show();
  const QStringList names = window.recentProjects();
  const auto [welcome, plainRebuild] = timedSideBySide(
      5,
      [&] {
        for (int i = 0; i < kRebuilds; ++i) window.showWelcome();
      },
      [&] {
        for (int i = 0; i < kRebuilds; ++i) {
          while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
          }
          for (const QString& name : names) layout->addWidget(new QPushButton(name, &plain));
        }
      });

  std::printf(
      "Production menu opened on %d jobs, median of %d: %.1f us; the job counts and the tile "
      "check alone: %.1f us; ratio %.2f (aim <= 1.2)%s\n",
      kJobs, kRounds, ours, reference, ours / reference, sink ? "" : " ");
  std::printf(
      "welcome page rebuilt %d times with 5 recent projects: %.1f ms; a plain widget's 5 buttons "
      "replaced as often: %.1f ms; ratio %.2f (aim <= 2)\n",
      kRebuilds, welcome / 1000, plainRebuild / 1000, welcome / plainRebuild);
  std::printf("peak memory: %.1f MiB\n", peakMemoryKiB() / 1024.0);
  return 0;
}
