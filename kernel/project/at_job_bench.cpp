// Following and submitting AT jobs, each beside a reference on the same data:
//   monitor pass: one update of a production monitor over 2,000 job states (1,000 unfinished,
//                 waiting in "Pending"; 1,000 completed) while the queue's watcher runs, beside the
//                 same refresh with direct folder lookups. "feedback_reads" and "folder_opens"
//                 count the files and folders opened during one pass (inotify): one feedback read
//                 per unfinished job and no folder listing are expected.
//   submission:   the first submission of an AT for a block of 1,000 photos, beside Calib::save of
//                 the same data set alone (aim: at most 1.2x). The project save it requests is the
//                 GUI's work and is answered at once here.
#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "data/calib.h"
#include "jobs/job.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace MasterKernel;

double secondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the opens of files in a folder and of the folders themselves while it lives.
class OpenCounter {
 public:
  explicit OpenCounter(const std::vector<fs::path>& folders)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const fs::path& folder : folders) ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~OpenCounter() { ::close(fd_); }
  // Opens of files (inside a watched folder) and of the watched folders themselves.
  std::pair<std::size_t, std::size_t> take() {
    std::size_t files = 0, folders = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t size = ::read(fd_, buffer, sizeof buffer);
      if (size <= 0) break;
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++((event->mask & IN_ISDIR) && event->len == 0 ? folders : files);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return {files, folders};
  }

 private:
  int fd_;
};

void BM_MonitorPass(benchmark::State& state) {
  lvx::testing::TempDir dir;
  const fs::path queue = dir / "queue";
  const fs::path feedbacks = dir / "feedback";
  KVT::createJobQueue(queue);
  fs::create_directories(feedbacks);
  std::map<std::string, JobState> jobs;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "job_" + std::to_string(100000 + i) + ".xml";
    JobState job;
    job.form = JobStateForm::Production;
    job.setPaths(queue, name, feedbacks / ("feedback_" + name));
    const bool finished = i % 2 == 1;
    job.status = finished ? JobStatus::Completed : JobStatus::Pending;
    lvx::testing::writeFile(job.feedbackFilePath,
                            std::string("<Feedback version=\"1.0\"><Status>") +
                                (finished ? "Completed" : "Unprocessed") + "</Status></Feedback>");
    if (!finished) lvx::testing::writeFile(queue / "Pending/High" / name, "");
    jobs.emplace(name, job);
  }
  ProductionStatusMonitor monitor("Production_1", jobs);
  JobQueue& watched = JobQueueManager::instance().jobQueue(queue);
  watched.d().startWatcher();
  while (watched.d().cachedJobStatus("job_100000.xml") != JobStatus::Pending)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  OpenCounter counter({feedbacks, queue / "Pending/High", queue / "Pending/Normal",
                       queue / "Pending/Low", queue / "Running"});
  double ours = 0, reference = 0;
  std::pair<std::size_t, std::size_t> opened;
  for (auto _ : state) {
    counter.take();
    const double seconds = secondsOf([&] { monitor.update(); });
    opened = counter.take();
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  watched.d().stopWatcher();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    reference += secondsOf([&] {
      for (auto& [name, job] : jobs) {
        JobState copy = job;
        if (copy.status != JobStatus::Completed) copy.update(false);
        benchmark::DoNotOptimize(copy.status);
      }
    });
  state.counters["feedback_reads"] = double(opened.first);
  state.counters["folder_opens"] = double(opened.second);
  state.counters["reference_ms"] = reference * 1e3 / double(state.iterations());
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_MonitorPass)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Submission(benchmark::State& state) {
  double ours = 0, reference = 0;
  for (auto _ : state) {
    lvx::testing::TempDir dir;
    const KernelCallbacks saved = KernelCallbacks::instance();
    Project project;
    KernelCallbacks::instance().saveRequestFunction = [](void*) { return true; };
    project.setFilePath(dir / "P.lvp");
    Block& input = *project.addBlock(std::make_unique<Block>(&project, ""));
    input.setName("Input");
    std::vector<std::int32_t> ids(1000);
    for (int i = 0; i < 1000; ++i) ids[i] = i + 1;
    auto* group = lvx::testing::addPhotogroup(input, 1, ImageSize{6000, 4000}, 5000.0, ids);
    for (const auto& photo : group->photos())
      photo->poseCenter = KVT::Vec3{double(photo->id), 0, 100};
    Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
    block.clone(Block::CloneMode::ATResult, &input);
    project.save();
    const double seconds =
        secondsOf([&] { benchmark::DoNotOptimize(block.at()->submitNew(dir / "queue")); });
    KVT::Calib calib;
    block.atData(calib, false);
    reference += secondsOf([&] { calib.save(dir / "reference.bin", KVT::Calib::kAllSections); });
    ours += seconds;
    state.SetIterationTime(seconds);
    KernelCallbacks::instance() = saved;
  }
  state.counters["reference_ms"] = reference * 1e3 / double(state.iterations());
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_Submission)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
