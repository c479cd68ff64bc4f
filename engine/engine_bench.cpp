// The engine's cost per job and its relay of feedback, each beside the same work without it:
//   jobs:  20 and 100 jobs whose worker ends at once, run by the engine, beside starting and
//          waiting for the same worker directly; "overhead_ms" is the engine's time per job
//          beyond that (it must stay far below 100 ms and not grow with the queue)
//   relay: a worker sending 1,000 messages as fast as it can under the engine, beside the same
//          worker with a reader that drains the channel without pause; "ratio" = engine / reader
#include <benchmark/benchmark.h>

#include <atomic>
#include <regex>
#include <thread>

#include "engine/engine_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using lvx::testing::EngineWorld;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void BM_EngineJobs(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  double engineTotal = 0, directTotal = 0;
  for (auto _ : state) {
    EngineWorld world;
    std::vector<KVT::Job> jobs;
    for (int i = 0; i < count; ++i) {
      lvx::testing::TestJobDescription description;
      description.name = "j" + std::to_string(i);
      jobs.push_back(world.submit(description, "exit 0"));
    }
    auto start = Clock::now();
    world.runQueue({"--type", "AT"});
    const double engine = seconds(start);
    start = Clock::now();
    for (const KVT::Job& job : jobs) {
      KVT::ChildProcess worker;
      worker.createOutputFile(world.path() / "direct.log");
      worker.start(true,
                   {(world.path() / "install/bin/LVXAT").string(), "--definition",
                    job.definitionFilePath()->string()},
                   world.path());
      worker.wait();
    }
    const double direct = seconds(start);
    engineTotal += engine;
    directTotal += direct;
    state.SetIterationTime(engine);
  }
  state.counters["per_job_ms"] = engineTotal * 1e3 / (count * double(state.iterations()));
  state.counters["overhead_ms"] =
      (engineTotal - directTotal) * 1e3 / (count * double(state.iterations()));
}
BENCHMARK(BM_EngineJobs)->Arg(20)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// The worker's own figure for its burst, from its output.
double burstMilliseconds(const std::string& output) {
  std::smatch match;
  static const std::regex line("burst of [0-9]+ in ([0-9.e+-]+) ms");
  return std::regex_search(output, match, line) ? std::stod(match[1]) : -1;
}

void BM_EngineRelay(benchmark::State& state) {
  double engineTotal = 0, readerTotal = 0;
  for (auto _ : state) {
    EngineWorld world;
    const KVT::Job job = world.submit({}, "burst 1000\nexit 0");
    world.runQueue({"--type", "AT"});
    const double engine =
        burstMilliseconds(lvx::testing::readFile(*job.itemDirectory() / (job.stem() + ".log")));

    // The same worker beside a reader that never pauses.
    KVT::FeedbackQueue channel;
    channel.create("bench-reader");
    std::atomic<bool> done{false};
    std::thread reader([&] {
      KVT::Feedback tree;
      while (!done)
        if (!channel.receive(tree)) std::this_thread::yield();
    });
    KVT::ChildProcess worker;
    worker.createOutputFile(world.path() / "direct.log");
    worker.start(false,
                 {(world.path() / "install/bin/LVXAT").string(), "--definition",
                  job.definitionFilePath()->string(), "--feedback", "bench-reader"},
                 world.path());
    worker.wait();
    done = true;
    reader.join();
    channel.close();
    KVT::FeedbackQueue::remove("bench-reader");
    const double direct = burstMilliseconds(lvx::testing::readFile(world.path() / "direct.log"));
    engineTotal += engine;
    readerTotal += direct;
    state.SetIterationTime(engine / 1e3);
  }
  state.counters["reader_ms"] = readerTotal / double(state.iterations());
  state.counters["ratio"] = engineTotal / readerTotal;
}
BENCHMARK(BM_EngineRelay)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
