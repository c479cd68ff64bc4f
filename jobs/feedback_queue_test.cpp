/*
 * Checks the feedback channel and its message decoder with real processes, sockets and damaged
 * bytes. The fixture points TEMP at a folder made for one test, and forked children inherit it, so
 * a channel name leads both sides to the same socket. Children report by exit code, since a test
 * failure recorded in a child would not reach the parent. Hand-built messages go through a raw
 * socket into a receiver or straight to the decoder, where the largest allocation is measured too.
 */
#include "jobs/feedback_queue.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <thread>

#include "testing/allocation_watch.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::capture;
using lvx::testing::Quiet;
using lvx::testing::ScopedVariable;
using lvx::testing::TempDir;

KVT::Feedback running(int progress, const std::string& message) {
  KVT::Feedback tree;
  KVT::setFeedbackRunning(tree, progress, message);
  return tree;
}

// Each test works in a temporary folder of its own, so that channels are its own.
class FeedbackQueueTest : public ::testing::Test {
 protected:
  // Declared before temp_, whose initializer reads its path; destruction runs the other way round,
  // so temp_ ends while this object still lives.
  TempDir dir_;
  ScopedVariable temp_{"TEMP", dir_.path().c_str()};
  std::string name_ = "0a1b-2c3d-4e5f-6789";

  // The channels that exist in the temporary folder.
  std::size_t channelCount() const {
    const fs::path root = KVT::FeedbackQueue::folder("x").parent_path();
    // A directory iterator on a missing folder throws, and before the first channel the folder may
    // not exist: that counts as none.
    if (!fs::exists(root)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(root), fs::directory_iterator()));
  }
};

// Runs `body` in a child process; returns its pid.
template <typename Body>
pid_t spawn(Body body) {
  const pid_t pid = ::fork();
  // The body's locals, its queue included, are destroyed before _exit runs; _exit then skips the
  // objects copied from the parent, which leaves the fixture and the test report to the parent.
  if (pid == 0) ::_exit(body());
  return pid;
}

// Waits for the child to end and reaps it. A normal end gives its exit code, a signal 128 plus its
// number: SIGKILL (9) reads as 137.
int exitStatus(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Receives until a message comes or the bound has passed.
bool receiveWithin(KVT::FeedbackQueue& queue, KVT::Feedback& tree, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    // False may mean that nothing waits or that a bad message was consumed; both lead to another
    // try after a millisecond.
    if (queue.receive(tree)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST_F(FeedbackQueueTest, TreesArriveWholeAndInOrderBetweenProcesses) {
  KVT::FeedbackQueue receiver;
  ASSERT_TRUE(receiver.create(name_));
  // Three times the channel's capacity, so the sender can finish only while the receiver keeps
  // taking messages.
  const int kMessages = 300;
  const pid_t sender = spawn([&] {
    KVT::FeedbackQueue queue;
    if (!queue.open(name_)) return 1;
    for (int i = 0; i < kMessages; ++i)
      if (!queue.send(running(i % 101, "step " + std::to_string(i)))) return 2;
    KVT::Feedback done;
    KVT::setFeedbackCompleted(done);
    done.put("Feedback.NumberOfPhotos", "11");
    done.put("Feedback.PositioningLevel", "Relative");
    return queue.send(done) ? 0 : 3;
  });
  for (int i = 0; i < kMessages; ++i) {
    KVT::Feedback tree;
    ASSERT_TRUE(receiveWithin(receiver, tree, 60s)) << i;
    EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "step " + std::to_string(i));
    EXPECT_EQ(tree.get<std::string>("Feedback.Progress"), std::to_string(i % 101));
    EXPECT_EQ(tree.get<std::string>("Feedback.<xmlattr>.version"), "1.0");
  }
  KVT::Feedback last;
  ASSERT_TRUE(receiveWithin(receiver, last, 60s));
  EXPECT_EQ(last.get<std::string>("Feedback.Status"), "Completed");
  EXPECT_EQ(last.get<std::string>("Feedback.PositioningLevel"), "Relative");
  EXPECT_EQ(exitStatus(sender), 0);
  EXPECT_FALSE(receiver.receive(last)) << "nothing more waits";
  receiver.close();
  EXPECT_TRUE(KVT::FeedbackQueue::remove(name_));
  EXPECT_EQ(channelCount(), 0u);
}

TEST_F(FeedbackQueueTest, MessagesOfASenderThatHasEndedAreAllReceived) {
  KVT::FeedbackQueue receiver;
  ASSERT_TRUE(receiver.create(name_));
  const pid_t sender = spawn([&] {
    KVT::FeedbackQueue queue;
    if (!queue.open(name_)) return 1;
    for (int i = 0; i < 50; ++i)
      if (!queue.send(running(i, std::to_string(i)))) return 2;
    return 0;
  });
  KVT::Feedback tree;
  ASSERT_TRUE(receiveWithin(receiver, tree, 60s));  // one answer waits unread at its end
  // Once the exit is seen, all 50 messages are queued, so the loop below needs no waiting. On
  // Linux a Unix socket closed with unread data can give its peer a connection reset; the receiver
  // has to read on past it.
  EXPECT_EQ(exitStatus(sender), 0);
  for (int i = 1; i < 50; ++i) {
    ASSERT_TRUE(receiver.receive(tree)) << i;
    EXPECT_EQ(tree.get<std::string>("Feedback.Message"), std::to_string(i));
  }
  EXPECT_FALSE(receiver.receive(tree));
  EXPECT_EQ(receiver.senderCount(), 0u) << "the ended sender is forgotten";
}

TEST_F(FeedbackQueueTest, SizeLimit) {
  // Text is stored as a fixed-size length and its characters, so one more character is one more
  // byte: 65535 - base characters fill a message exactly.
  const std::size_t base = KVT::encodeFeedback(running(1, ""))->size();
  const KVT::Feedback largest = running(1, std::string(KVT::kMaxFeedbackMessageSize - base, 'x'));
  const KVT::Feedback tooLarge =
      running(1, std::string(KVT::kMaxFeedbackMessageSize - base + 1, 'x'));
  ASSERT_EQ(KVT::encodeFeedback(largest)->size(), 65535u);
  ASSERT_EQ(KVT::encodeFeedback(tooLarge)->size(), 65536u);

  KVT::FeedbackQueue receiver, sender;
  ASSERT_TRUE(receiver.create(name_));
  ASSERT_TRUE(sender.open(name_));
  EXPECT_TRUE(sender.send(largest));
  const auto refused = capture([&] { return sender.send(tooLarge); });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.err, "Error: This message exceeds the maximum allowed size\n");
  KVT::Feedback tree;
  ASSERT_TRUE(receiver.receive(tree));
  EXPECT_EQ(tree.get<std::string>("Feedback.Message").size(), 65535 - base);
  EXPECT_FALSE(receiver.receive(tree)) << "the refused message was not sent";
}

TEST_F(FeedbackQueueTest, TheHundredAndFirstSendWaitsForAReceive) {
  KVT::FeedbackQueue receiver;
  ASSERT_TRUE(receiver.create(name_));
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t sender = spawn([&] {
    KVT::FeedbackQueue queue;
    if (!queue.open(name_)) return 1;
    for (int i = 1; i <= 101; ++i) {
      if (!queue.send(running(1, std::to_string(i)))) return 2;
      // Only the two sends around the limit are marked: "a" after the 100th, "b" after the 101st.
      if (i >= 100) (void)!::write(progress[1], i == 100 ? "a" : "b", 1);
    }
    return 0;
  });
  ::close(progress[1]);
  char mark = 0;
  // With the parent's write end closed, a child that fails early makes this read return 0 instead
  // of blocking for good.
  ASSERT_EQ(::read(progress[0], &mark, 1), 1);
  EXPECT_EQ(mark, 'a') << "a hundred messages went without waiting";
  pollfd entry{progress[0], POLLIN, 0};
  // poll gives 0 when its time runs out: half a second without a mark shows that the sender is
  // held.
  EXPECT_EQ(::poll(&entry, 1, 500), 0) << "the 101st send did not wait";
  KVT::Feedback tree;
  ASSERT_TRUE(receiver.receive(tree));
  EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "1");
  ASSERT_EQ(::read(progress[0], &mark, 1), 1);
  EXPECT_EQ(mark, 'b');
  EXPECT_EQ(exitStatus(sender), 0);
  for (int i = 2; i <= 101; ++i) {
    ASSERT_TRUE(receiver.receive(tree));
    EXPECT_EQ(tree.get<std::string>("Feedback.Message"), std::to_string(i));
  }
  ::close(progress[0]);
}

// Covers two ends of a wait on a full channel: a short time-out with a receiver that takes
// nothing, then a receiver that closes during the wait.
TEST_F(FeedbackQueueTest, ASenderWaitingForRoomFailsWhenTheReceiverGoesOrTimeIsUp) {
  {
    KVT::FeedbackQueue receiver, sender;
    ASSERT_TRUE(receiver.create(name_));
    ASSERT_TRUE(sender.open(name_));
    sender.setSendTimeout(300ms);
    Quiet quiet;
    for (int i = 0; i < KVT::kFeedbackQueueCapacity; ++i) ASSERT_TRUE(sender.send(running(1, "")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sender.send(running(1, "")));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(quiet.finish(), "Error: Failed to send the message\n");
  }
  // The channel outlives its receiver, so the name must be freed before it can be created again.
  ASSERT_TRUE(KVT::FeedbackQueue::remove(name_));
  KVT::FeedbackQueue receiver, sender;
  ASSERT_TRUE(receiver.create(name_));
  ASSERT_TRUE(sender.open(name_));
  Quiet quiet;
  for (int i = 0; i < KVT::kFeedbackQueueCapacity; ++i) ASSERT_TRUE(sender.send(running(1, "")));
  // Until the join only this thread touches the receiver and only the main thread the sender, as
  // one queue object may not be used by two threads at once.
  std::thread stop([&] {
    std::this_thread::sleep_for(200ms);
    receiver.close();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sender.send(running(1, "")));
  // This sender keeps the default time-out of 60 seconds, so less than 30 shows that the close
  // ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "not the whole send time-out";
  stop.join();
  EXPECT_FALSE(sender.send(running(1, ""))) << "and at once afterwards";
  quiet.finish();
}

TEST_F(FeedbackQueueTest, ASenderKilledAnywhereNeverHangsTheReceiver) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const std::string name = "kill-" + std::to_string(round);
    KVT::FeedbackQueue receiver;
    ASSERT_TRUE(receiver.create(name));
    const pid_t sender = spawn([&] {
      KVT::FeedbackQueue queue;
      if (!queue.open(name)) return 1;
      for (int i = 0;; ++i) queue.send(running(i % 101, std::string(1000 + i % 5000, 'a')));
    });
    // The kill comes at least 0 to 4.999 milliseconds after the fork, so it can hit the child
    // before it opens the channel, while it sends or while it waits for room.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    ::kill(sender, SIGKILL);
    // Waits until the child is really gone; otherwise it could still add messages while the loop
    // below drains the channel.
    exitStatus(sender);
    KVT::Feedback tree;
    int received = 0;
    while (receiver.receive(tree)) {
      const std::string message = tree.get<std::string>("Feedback.Message");
      ASSERT_EQ(message, std::string(message.size(), 'a'));
      // Length and progress come from one counter, so a text paired with another message's
      // progress would show: counter 99 gives 1099 characters and progress 99.
      ASSERT_EQ(tree.get<int>("Feedback.Progress"), int((message.size() - 1000) % 101));
      ++received;
    }
    ASSERT_LE(received, KVT::kFeedbackQueueCapacity);
    receiver.close();
    ASSERT_TRUE(KVT::FeedbackQueue::remove(name));
  }
  EXPECT_EQ(channelCount(), 0u);
}

// Sends raw bytes to a channel, as a foreign or broken sender would.
void sendRaw(const std::string& name, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (KVT::FeedbackQueue::folder(name) / "socket").string();
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A packet socket takes the bytes as one message or not at all; closing straight afterwards
  // leaves it queued for the receiver.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The prefix of every message: the archive header and the tree's class information.
std::size_t messagePrefixSize() {
  // An empty tree is the prefix, a child count (8 bytes), an item version (4) and an empty data
  // text (8).
  return KVT::encodeFeedback(KVT::Feedback())->size() - 20;
}

// 102 bytes: a tree with one child whose class information says "tracked", with a four-byte key.
// Its lengths all fit, but the reader of a tracked child takes an object number first and then
// reads the key's length from the last four bytes of the length and the key itself: `key` << 32.
std::string trackedChild(std::uint32_t key) {
  // The prefix is 45 bytes, as the 57 appended below bring the total to 102.
  std::string bytes = KVT::encodeFeedback(KVT::Feedback())->substr(0, messagePrefixSize());
  const auto append = [&](std::uint64_t value, std::size_t size) {
    bytes.append(reinterpret_cast<const char*>(&value), size);  // little-endian, as written
  };
  append(1, 8);  // one child
  append(0, 4);  // item version
  append(1, 1);  // tracked
  append(0, 4);  // version
  append(4, 8);  // the key's length
  // After a four-byte object number, the reader joins the four zero bytes left of the length with
  // these four: a key of 8 reads as 8 << 32, about 34 billion.
  append(key, 4);
  append(0, 8);  // the child: no children
  append(0, 4);
  append(0, 8);  // no text
  append(0, 8);  // the tree's text
  return bytes;
}

// Damaged and foreign messages: each refused with one line, and the channel goes on.
std::vector<std::pair<const char*, std::string>> badMessages() {
  const std::string good = *KVT::encodeFeedback(running(5, "abc"));
  const std::size_t prefix = messagePrefixSize();
  std::string hugeText = good;
  // The first text after the tree's prefix, its count and item version and the class information
  // of its first child: the key "Feedback", whose length now claims 4 GB.
  const std::size_t keyLength = prefix + 8 + 4 + 5;
  // The key's length starts at byte 45 + 8 + 4 + 5 = 62, where the 5 are the tracked flag (1) and
  // the class version (4).
  const std::uint64_t claim = 0xFFFFFFFFull;
  std::memcpy(&hugeText[keyLength], &claim, 8);
  std::string hugeCount = good;
  const std::uint64_t children = 1ull << 40;
  std::memcpy(&hugeCount[prefix], &children, 8);
  KVT::Feedback otherRoot;
  otherRoot.put("Job.Status", "Running");
  KVT::Feedback unknownWord = running(1, "");
  unknownWord.put("Feedback.Status", "Done");
  KVT::Feedback twoRoots = running(1, "");
  twoRoots.put("Other", "x");
  KVT::Feedback emptyKey = running(1, "");
  emptyKey.get_child("Feedback").push_back({"", KVT::Feedback("x")});
  KVT::Feedback deep;
  std::string key = "Feedback";
  // Forty nested children below "Feedback"; the status added afterwards is a known word, so the
  // refusal does not come from a missing status.
  for (int i = 0; i < 40; ++i) key += ".a";
  deep.put(key, "x");
  deep.put("Feedback.Status", "Running");
  // Cutting three bytes breaks into the eight-byte length of the last text; 70000 bytes exceed the
  // largest message of 65535.
  return {
      {"garbage", "garbage"},
      {"truncated", good.substr(0, good.size() - 3)},
      {"trailing bytes", good + "x"},
      {"4 GB text", hugeText},
      {"2^40 children", hugeCount},
      {"other root", *KVT::encodeFeedback(otherRoot)},
      {"unknown status", *KVT::encodeFeedback(unknownWord)},
      {"two roots", *KVT::encodeFeedback(twoRoots)},
      {"deep", *KVT::encodeFeedback(deep)},
      {"empty key", *KVT::encodeFeedback(emptyKey)},
      {"tracked child", trackedChild(8)},
      {"too long", std::string(70000, 'x')},
  };
}

TEST_F(FeedbackQueueTest, DamagedAndForeignMessagesAreRefusedAndTheChannelGoesOn) {
  KVT::FeedbackQueue receiver;
  ASSERT_TRUE(receiver.create(name_));
  // Kept in the test's folder, the messages also seed the fuzzing of the decoder.
  int kept = 0;
  lvx::testing::writeFile(dir_ / "good.msg", *KVT::encodeFeedback(running(5, "abc")));
  for (const auto& [what, bytes] : badMessages()) {
    SCOPED_TRACE(what);
    lvx::testing::writeFile(dir_ / (std::to_string(++kept) + ".msg"), bytes);
    sendRaw(name_, bytes);
    // Filled beforehand, so that a bad message that changed the tree would show below.
    KVT::Feedback tree = running(42, "kept");
    const auto printed = capture([&] { return receiver.receive(tree); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err, "Error: Failed to deserialize message\n");
    EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "kept");
    KVT::Feedback direct;
    Quiet quiet;
    EXPECT_FALSE(KVT::decodeFeedback(bytes, direct));
    quiet.finish();
  }
  KVT::Feedback direct;
  EXPECT_FALSE(capture([&] { return KVT::decodeFeedback("", direct); }).ok);
  KVT::FeedbackQueue sender;
  ASSERT_TRUE(sender.open(name_));
  ASSERT_TRUE(sender.send(running(3, "after")));
  KVT::Feedback tree;
  ASSERT_TRUE(receiver.receive(tree));
  EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "after");
}

// Decodes a message while watching the allocations; the largest.
std::size_t largestAllocationDecoding(const std::string& bytes, bool& decoded) {
  KVT::Feedback tree;
  lvx::testing::AllocationWatch watch;
  decoded = KVT::decodeFeedback(bytes, tree);
  return watch.largest();
}

TEST(FeedbackDecoding, NoMessageAllocatesBeyondItsSize) {
  // The archive's own bookkeeping (its tables of classes) may take this much whatever the message.
  constexpr std::size_t kBookkeeping = 4096;
  lvx::testing::Quiet quiet;
  bool decoded = false;
  // The tracked child: its key's length, as the reader would take it, from 1 to 2^63.
  const std::string tracked = trackedChild(0);
  ASSERT_EQ(tracked.size(), 102u);
  // Byte 66 = 45 + 8 + 4 + 5 + 4: the last 4 skip what the reader takes as the object number, so
  // the eight bytes written below are the length it will use.
  const std::size_t lengthAt = messagePrefixSize() + 8 + 4 + 5 + 4;
  for (int bit = 0; bit < 64; ++bit) {
    std::string bytes = tracked;
    const std::uint64_t length = 1ull << bit;
    std::memcpy(&bytes[lengthAt], &length, 8);
    EXPECT_LE(largestAllocationDecoding(bytes, decoded), bytes.size() + kBookkeeping)
        << "length 2^" << bit;
    EXPECT_FALSE(decoded);
  }
  // Random bytes of every length, half of them behind the prefix of a real message.
  const std::string prefix = KVT::encodeFeedback(KVT::Feedback())->substr(0, messagePrefixSize());
  std::mt19937 random(43);
  // Twice the largest size, so that a start below 65536 plus up to 65536 bytes never runs past the
  // end.
  std::string noise(2 * 65536, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (std::size_t size = 0; size <= 65536; ++size) {
    // The multiplier moves the start with the size: size 10 starts at 79190 % 65536 = 13654.
    std::string bytes = noise.substr(size * 7919 % 65536, size);
    // Odd sizes from 45 up get the real prefix, which carries the decoder past the header into the
    // tree.
    if (size % 2 && size >= prefix.size()) bytes.replace(0, prefix.size(), prefix);
    const std::size_t largest = largestAllocationDecoding(bytes, decoded);
    if (largest > bytes.size() + kBookkeeping) {
      ADD_FAILURE() << size << " random bytes allocated " << largest;
      break;
    }
  }
  // A good message decodes with the allocations watched.
  largestAllocationDecoding(*KVT::encodeFeedback(running(7, "fine")), decoded);
  EXPECT_TRUE(decoded);
  quiet.finish();
}

TEST_F(FeedbackQueueTest, DatagramsOfAnyLengthLeaveTheChannelWorking) {
  KVT::FeedbackQueue receiver;
  ASSERT_TRUE(receiver.create(name_));
  std::mt19937 random(7);
  std::string bytes;
  {
    Quiet quiet;
    // Steps grow with the size: 1 up to 8, then 10, 12, 14, 16, 19 and on. Length 0 matters
    // because recv returns 0 for an empty packet just as for a closed connection.
    for (std::size_t size = 0; size <= 65536; size += 1 + size / 8) {
      bytes.resize(size);
      for (char& c : bytes) c = static_cast<char>(random());
      sendRaw(name_, bytes);
      KVT::Feedback tree;
      receiver.receive(tree);
    }
    sendRaw(name_, trackedChild(8));
    KVT::Feedback tree;
    EXPECT_FALSE(receiver.receive(tree));
  }
  KVT::FeedbackQueue sender;
  ASSERT_TRUE(sender.open(name_));
  ASSERT_TRUE(sender.send(running(3, "after")));
  KVT::Feedback tree;
  ASSERT_TRUE(receiver.receive(tree));
  EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "after");
}

TEST_F(FeedbackQueueTest, NamesAreNeverShared) {
  KVT::FeedbackQueue first, second;
  ASSERT_TRUE(first.create(name_));
  EXPECT_FALSE(first.create("other")) << "the record is open";
  const auto taken = capture([&] { return second.create(name_); });
  EXPECT_FALSE(taken.ok);
  EXPECT_NE(taken.err.find("Error: Failed to create feedback queue \"" + name_ + "\""),
            std::string::npos);
  // A folder of that name left by anybody is not taken over either.
  fs::create_directories(KVT::FeedbackQueue::folder("left-over"));
  Quiet quiet;
  EXPECT_FALSE(second.create("left-over"));
  // The name is either empty or holds a character other than letters, digits, "-" and "_"; a
  // separator or ".." in it could lead out of the channels' folder.
  for (const char* bad : {"", "..", "a/b", "a b", "../../etc"}) EXPECT_FALSE(second.create(bad));
  EXPECT_FALSE(second.open("missing"));
  quiet.finish();
  // A failed create or open must not leave the object open, or the create below would be refused.
  EXPECT_FALSE(second.isOpen());
  // Closing keeps the channel, so it is remove that frees the name.
  first.close();
  EXPECT_TRUE(KVT::FeedbackQueue::remove(name_));
  EXPECT_TRUE(second.create(name_));
  EXPECT_EQ(second.name(), name_);
}

}  // namespace
