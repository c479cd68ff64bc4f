// Feedback messages between two processes: a worker process sends 1,000 trees of 1 KB or 60 KB
// and this process receives them. The reference sends the same encoded bytes over the bare
// transport (the same packet socket and answers), so the "ratio" counter (ours / reference) is
// the cost of encoding and decoding the trees with the decoder's checks.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "jobs/feedback_queue.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 1000;

KVT::Feedback treeOf(std::size_t bytes) {
  KVT::Feedback tree;
  KVT::setFeedbackRunning(tree, 50, std::string(bytes, 'm'));
  return tree;
}

double oursSeconds(const std::string& name, const KVT::Feedback& tree) {
  KVT::FeedbackQueue receiver;
  receiver.create(name);
  const auto start = Clock::now();
  const pid_t sender = ::fork();
  if (sender == 0) {
    KVT::FeedbackQueue queue;
    if (!queue.open(name)) ::_exit(1);
    for (int i = 0; i < kMessages; ++i) queue.send(tree);
    ::_exit(0);
  }
  KVT::Feedback received;
  for (int got = 0; got < kMessages;) {
    pollfd entry{receiver.descriptor(), POLLIN, 0};
    ::poll(&entry, 1, 1000);
    while (receiver.receive(received)) ++got;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::waitpid(sender, nullptr, 0);
  receiver.close();
  KVT::FeedbackQueue::remove(name);
  return seconds;
}

// The channel's transport alone: the same packet socket and the same answer per message that
// keeps the count of waiting messages, with bytes encoded once beforehand and never decoded.
double referenceSeconds(const std::string& bytes) {
  int pair[2];
  ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
  const int size = KVT::kFeedbackQueueCapacity * int(KVT::kMaxFeedbackMessageSize);
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  const auto start = Clock::now();
  const pid_t sender = ::fork();
  if (sender == 0) {
    int waiting = 0;
    char answer;
    for (int i = 0; i < kMessages; ++i) {
      if (waiting >= KVT::kFeedbackQueueCapacity) {
        while (::recv(pair[0], &answer, 1, MSG_DONTWAIT) > 0) --waiting;
        while (waiting >= KVT::kFeedbackQueueCapacity) {
          pollfd entry{pair[0], POLLIN, 0};
          ::poll(&entry, 1, 1000);
          while (::recv(pair[0], &answer, 1, MSG_DONTWAIT) > 0) --waiting;
        }
      }
      ::send(pair[0], bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ++waiting;
    }
    ::_exit(0);
  }
  std::string buffer(KVT::kMaxFeedbackMessageSize + 1, '\0');
  for (int i = 0; i < kMessages; ++i) {
    ::recv(pair[1], buffer.data(), buffer.size(), 0);
    ::send(pair[1], "", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::waitpid(sender, nullptr, 0);
  ::close(pair[0]);
  ::close(pair[1]);
  return seconds;
}

void BM_FeedbackMessages(benchmark::State& state) {
  lvx::testing::TempDir dir;
  lvx::testing::ScopedVariable temp("TEMP", dir.path().c_str());
  const KVT::Feedback tree = treeOf(static_cast<std::size_t>(state.range(0)));
  const std::string bytes = *KVT::encodeFeedback(tree);
  double ours = 0, reference = 0;
  int round = 0;
  for (auto _ : state) {
    const double o = oursSeconds("bench-" + std::to_string(round++), tree);
    reference += referenceSeconds(bytes);
    ours += o;
    state.SetIterationTime(o);
  }
  state.counters["messages_per_s"] = kMessages * double(state.iterations()) / ours;
  state.counters["reference_per_s"] = kMessages * double(state.iterations()) / reference;
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_FeedbackMessages)
    ->Arg(1000)
    ->Arg(60000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
