// Production submission and status refresh on many jobs, each beside the plain file work it
// stands on, in the same run: submitting a production of N tile jobs beside writing the same
// enciphered definitions, feedback files and job files directly (goal: at most 1.3x), and
// refreshing the N job states beside reading their feedback files alone (goal: at most 1.2x).
// Usage: production_bench [jobs, default 1000]

#include <sys/resource.h>
#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <vector>

#include "core/path_utils.h"
#include "core/property_tree.h"
#include "jobs/job.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/driver_options.h"
#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/production/production_operations.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;
using Clock = std::chrono::steady_clock;

// A mesh driver with the shared SRS options: every resolution proposes an origin through PROJ.
class BenchDriver : public ProductionDriver_private {
 public:
  std::string key() const override { return "BenchDriver"; }
  int productionKind() const override { return 1; }
  void declareOptions(KVT::ptree& declarations) const override {
    declareUntexturedOptions(declarations);
    declareTextureOptions(declarations);
    declareSrsOptions(declarations);
  }
};

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User-mode CPU time of the calling thread: the work of our code, apart from the file system's,
// whose fsync waits make the wall time of both sides vary with the load of a shared disk.
double threadUserSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

struct Timing {
  double wall = 0;
  double user = 0;
};

template <typename Work>
Timing measure(Work&& work) {
  const double user = threadUserSeconds();
  const auto start = Clock::now();
  work();
  return {seconds(start), threadUserSeconds() - user};
}

void report(const char* what, double ours, double reference, const char* goal) {
  std::cout << std::left << std::setw(40) << what << std::right << std::fixed
            << std::setprecision(3) << std::setw(8) << ours << " s  reference " << std::setw(8)
            << reference << " s  ratio " << std::setprecision(2) << ours / reference << "  (goal "
            << goal << ")" << std::endl;
}

struct Model {
  Project project;
  Block* block;
  Reconstruction* recons;
  Production* production;
  Model(const fs::path& folder, int jobs) {
    project.setFilePath(folder / "P.lvp");
    project.setHasFile(true);
    block = project.addBlock(std::make_unique<Block>(&project, "Block_1"));
    block->setPositioningLevel(PositioningLevel::Georeferenced);
    recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
    recons->d().setENUOrigin(45.5, 6.25);
    production = recons->addProduction(std::make_unique<Production>(recons));
    production->setDriverName("BenchDriver");
    production->setDestination((folder / "out").string());
    KVT::ptree options;
    options.put("SRS", "EPSG:32632");
    production->setDriverOptions(options);
    for (int i = 0; i < jobs; ++i) {
      InternalTile tile(recons);
      tile.setName("Tile_" + std::to_string(i));
      tile.d().tight = {100.0 * i, 0, 0, 100.0 * i + 100, 100, 50};
      tile.d().overlapping = tile.d().tight;
      recons->d().layout.tiles.push_back(tile);
      recons->d().layoutOutOfDate = false;  // the tiles above are the layout
      production->addJob(std::make_unique<TileProductionJob>(production, tile.name()));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 1000;
  ProductionDriverManager::instance().registerDriver(std::make_unique<BenchDriver>());
  KernelCallbacks::instance().saveRequestFunction = [](void*) { return true; };
  lvx::testing::TempDir dir;

  // Submission and the direct writes take turns on fresh folders, each going first in every
  // other run so that neither always finds the disk after the other's writes; the best of each
  // is compared, and the spread of the per-run ratios shows how steady the disk was.
  const int runs = 6;
  double submission = 1e30, reference = 1e30, submissionUser = 1e30, referenceUser = 1e30;
  std::vector<double> ratios;
  std::unique_ptr<Model> model, previous;
  for (int run = 0; run < runs; ++run) {
    const fs::path folder = dir / ("run" + std::to_string(run));
    model = std::make_unique<Model>(folder / "model", jobs);
    const auto submit = [&] {
      return measure([&] {
        if (model->production->submit(folder / "queue") != 0) {
          std::cerr << "the submission failed" << std::endl;
          std::exit(1);
        }
      });
    };
    // The same files written directly: one definition, feedback file and job file per job. The
    // definitions are those of an earlier submission (or of this run's, when it went first).
    const auto writeDirectly = [&](const Model& source) {
      const fs::path direct = folder / "direct";
      const fs::path directQueue = folder / "direct-queue";
      KVT::createJobQueue(directQueue);
      std::vector<KVT::ptree> definitions;
      std::vector<KVT::Job> records;
      for (const auto& job : source.production->jobs()) {
        KVT::ptree definition;
        KVT::loadPropertyTree(definition, job->definitionFilePath(), true);
        definitions.push_back(definition);
        KVT::Job record;
        record.type = "TileProduction";
        record.projectPath = model->project.filePath();
        record.itemPath = fs::path("Block_1") / "Reconstruction_1" / "Production_1" / job->name();
        records.push_back(record);
      }
      return measure([&] {
        for (int i = 0; i < jobs; ++i) {
          const fs::path jobFolder = direct / ("Tile_" + std::to_string(i));
          KVT::makeDirectories(jobFolder);
          KVT::Job& record = records[static_cast<std::size_t>(i)];
          KVT::submitJob(directQueue, record, "direct_" + std::to_string(i), KVT::kNormalPriority);
          const std::string stem = record.stem();
          JobFeedback::writeInitial(jobFolder / ("feedback_" + stem + ".xml"));
          KVT::savePropertyTree(definitions[static_cast<std::size_t>(i)],
                                jobFolder / ("definition_" + stem + ".bin"), true);
          record.saveNew();
        }
      });
    };
    Timing ours, theirs;
    if (run % 2 == 0 || !previous) {
      ours = submit();
      theirs = writeDirectly(*model);
    } else {
      theirs = writeDirectly(*previous);
      ours = submit();
    }
    submission = std::min(submission, ours.wall);
    reference = std::min(reference, theirs.wall);
    submissionUser = std::min(submissionUser, ours.user);
    referenceUser = std::min(referenceUser, theirs.user);
    ratios.push_back(ours.wall / theirs.wall);
    previous = std::move(model);
  }
  model = std::move(previous);
  std::sort(ratios.begin(), ratios.end());
  std::cout << jobs << " jobs" << std::endl;
  report("submission of the production", submission, reference, "<= 1.3");
  std::cout << "  wall-time ratios of the " << runs << " runs: " << std::setprecision(2)
            << ratios.front() << " to " << ratios.back() << ", median " << ratios[ratios.size() / 2]
            << std::endl;
  report("  user CPU time of the thread", submissionUser, referenceUser, "<= 1.3");

  // Refreshing the states of the last run's jobs: they are pending, so each reads its feedback
  // file and asks the queue where its job file lies.
  double refresh = 1e30, reading = 1e30;
  for (int run = 0; run < 5; ++run) {
    auto start = Clock::now();
    model->production->updateJobStatuses();
    refresh = std::min(refresh, seconds(start));
    start = Clock::now();
    for (const auto& job : model->production->jobs()) {
      KVT::ptree tree;
      KVT::loadPropertyTreeLocked(tree, job->feedbackFilePath(), KVT::kFileTimeout);
    }
    reading = std::min(reading, seconds(start));
  }
  if (model->production->status() != JobStatus::Pending) {
    std::cerr << "the refreshed jobs are not pending" << std::endl;
    return 1;
  }
  report("updateJobStatuses", refresh, reading, "<= 1.2");
  return 0;
}
