// Listing and claiming on large queues, each beside the bare file-system work it stands on:
//   scan:  scanJobQueue of Pending and Running beside a plain directory listing of the same folders
//   claim: one claim whose first 5,000 candidates are of another type (each is read) beside the
//          same number of locked property-tree reads alone
//   cache: 10,000 job states from the watcher's last scan beside 10,000 direct folder lookups
// The "ratio" counter is ours divided by the reference.
#include <benchmark/benchmark.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <chrono>
#include <thread>

#include "core/property_tree.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times `ours` over the benchmark's iterations, then `reference` as many times (each warm, as
// in a program that does the one thing repeatedly); reports ours and the ratio.
void compare(benchmark::State& state, const std::function<void()>& ours,
             const std::function<void()>& reference) {
  double oursTotal = 0, referenceTotal = 0;
  for (auto _ : state) {
    const double o = secondsOf(ours);
    oursTotal += o;
    state.SetIterationTime(o);
  }
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    referenceTotal += secondsOf(reference);
  state.counters["reference_ms"] = referenceTotal * 1e3 / double(state.iterations());
  state.counters["ratio"] = oursTotal / referenceTotal;
}

fs::path makeQueue(const lvx::testing::TempDir& dir, int jobs, const std::string& type) {
  const fs::path queue = dir / "queue";
  KVT::createJobQueue(queue);
  lvx::testing::writeFile(dir / "p.lvp", "");
  const auto time = boost::posix_time::time_from_string("2015-02-01 10:00:00");
  for (int i = 0; i < jobs; ++i) {
    KVT::Job job;
    job.type = type;
    job.projectPath = dir / "p.lvp";
    job.itemPath = "Block_1";
    KVT::submitJob(queue, job, "job" + std::to_string(i), i % 3, time);
    job.saveNew();
  }
  return queue;
}

void BM_ScanJobQueue(benchmark::State& state) {
  lvx::testing::TempDir dir;
  const fs::path queue = makeQueue(dir, static_cast<int>(state.range(0)), "AT");
  KVT::JobStatusMap jobs;
  std::size_t listed = 0;
  compare(
      state, [&] { KVT::scanJobQueue(queue, jobs, 3); },
      [&] {
        listed = 0;
        for (const char* folder : {"Pending/Normal", "Pending/High", "Pending/Low", "Running"})
          for (const auto& entry : fs::directory_iterator(queue / folder))
            listed += entry.path().filename().native().size();
        benchmark::DoNotOptimize(listed);
      });
}
BENCHMARK(BM_ScanJobQueue)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClaimPastOtherTypes(benchmark::State& state) {
  lvx::testing::TempDir dir;
  const int others = 5000;
  const fs::path queue = makeQueue(dir, 3 * others, "TileProduction");
  const fs::path high = KVT::jobFolder(queue, 1, KVT::kHighPriority);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(high)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  files.resize(others);
  // The job to claim sorts after every other-type job of its folder.
  KVT::Job wanted;
  wanted.type = "AT";
  wanted.projectPath = dir / "p.lvp";
  wanted.itemPath = "Block_1";
  wanted.jobFilePath = high / "job_99999999T999999_wanted.xml";
  compare(
      state,
      [&] {
        wanted.saveNew();
        auto claimed = KVT::takeNextJobOfPriority(queue, {"AT"}, KVT::kHighPriority);
        fs::remove(claimed->jobFilePath);
      },
      [&] {
        KVT::ptree tree;
        for (const fs::path& file : files)
          benchmark::DoNotOptimize(KVT::loadPropertyTreeLocked(tree, file, KVT::kFileTimeout));
      });
}
BENCHMARK(BM_ClaimPastOtherTypes)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CachedJobStates(benchmark::State& state) {
  lvx::testing::TempDir dir;
  const int jobs = 10000;
  const fs::path queue = makeQueue(dir, jobs, "AT");
  std::vector<std::string> names;
  for (const char* folder : {"Pending/High", "Pending/Normal", "Pending/Low"})
    for (const auto& entry : fs::directory_iterator(queue / folder))
      names.push_back(entry.path().filename().string());
  MasterKernel::JobQueue client(queue);
  client.d().startWatcher();
  while (client.d().cachedJobStatus(names.front()) != MasterKernel::JobStatus::Pending)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  client.d().stopWatcher();
  compare(
      state,
      [&] {
        for (const std::string& name : names)
          benchmark::DoNotOptimize(client.d().cachedJobStatus(name));
      },
      [&] {
        for (const std::string& name : names)
          benchmark::DoNotOptimize(client.locateJob(
              name, MasterKernel::JobStatus::Running,
              MasterKernel::JobStatus::Pending | MasterKernel::JobStatus::Running));
      });
  client.d().stopWatcher();
}
BENCHMARK(BM_CachedJobStates)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
