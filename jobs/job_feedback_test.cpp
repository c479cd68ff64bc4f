/*
 * Exercises feedback reading, writing and tree building against real files in temporary folders.
 * One table drives both reads over good and bad contents, and further tests cover files that fail,
 * the initial and cancelled files, and the builders. A forked writer checks that a reader meets
 * whole files while they are being replaced. The last test ties feedbackFileCanHold to practice by
 * saving accepted trees and comparing what comes back.
 */
#include "jobs/job_feedback.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/property_tree.h"
#include "jobs/xml_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::capture;
using lvx::testing::parseXmlOutline;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::JobFeedback;
using MasterKernel::JobStatus;

// The children are pasted in as they stand, without escaping, so a case controls their order and
// can contain empty elements.
std::string feedbackXml(const std::string& children) {
  return "<?xml version=\"1.0\"?>\n<Feedback version=\"1.0\">" + children + "</Feedback>";
}

TEST(JobFeedback, ReadsTheWordsAndTheOptionalKeys) {
  TempDir dir;
  // Expected fields; a null message and 0 numbers stand for absent ones.
  struct Case {
    std::string children;
    bool ok;
    std::optional<JobStatus> status;
    const char* message = nullptr;
    int progress = 0, level = 0, photos = 0;
  };
  // The cases with "2.5", "half", an empty element, a number beyond 32 bits and "-" show that a
  // bad number costs its own field, not the read. In the "completed" case the message must stay
  // absent as well, since the wrong letter case makes the status unknown.
  const Case cases[] = {
      {"<Status>Unprocessed</Status>", true, JobStatus::NotSubmitted},
      {"<Status>Running</Status><Message>Matching</Message><Progress>25</Progress>", true,
       JobStatus::Running, "Matching", 25},
      {"<Status>Completed</Status><NumberOfPhotos>11</NumberOfPhotos>"
       "<PositioningLevel>Unchanged</PositioningLevel>",
       true, JobStatus::Completed, nullptr, 0, 3, 11},
      {"<Status>Completed</Status><PositioningLevel>Absolute</PositioningLevel>", true,
       JobStatus::Completed, nullptr, 0, 1},
      {"<PositioningLevel>Relative</PositioningLevel><Status>Completed</Status>", true,
       JobStatus::Completed, nullptr, 0, 2},
      {"<Status>Completed</Status><PositioningLevel>Georeferenced</PositioningLevel>", true,
       JobStatus::Completed},
      {"<Status>Interrupted</Status>", true, JobStatus::Cancelled},
      {"<Status>Cancelled</Status>", true, JobStatus::Cancelled},
      {"<Status>Failed</Status><Message>Out of memory</Message>", true, JobStatus::Failed,
       "Out of memory"},
      {"<Status>Running</Status><Progress>2.5</Progress>", true, JobStatus::Running},
      {"<Status>Running</Status><Progress>half</Progress>", true, JobStatus::Running},
      {"<Status>Running</Status><Progress/>", true, JobStatus::Running},
      {"<Status>Running</Status><Progress>99999999999</Progress>", true, JobStatus::Running},
      {"<Status>Running</Status><NumberOfPhotos>-</NumberOfPhotos>", true, JobStatus::Running},
      {"<Status>completed</Status><Message>m</Message>", false, {}},
      {"<Status></Status>", false, {}},
  };
  // Zero turns into an absent value, so this table cannot express a real progress of 0.
  const auto optional = [](int value) { return value ? std::optional<int>(value) : std::nullopt; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.children);
    writeFile(dir / "feedback.xml", feedbackXml(c.children));
    JobFeedback read;
    // Stale values in all five fields: one that read() failed to clear would show up in the cases
    // that expect it absent.
    read.status = JobStatus::Failed;
    read.message = "stale";
    read.progress = read.positioningLevel = read.numberOfPhotos = 1;
    const auto printed = capture([&] { return read.read(dir / "feedback.xml"); });
    EXPECT_EQ(printed.ok, c.ok);
    // Holds for the failing cases too: an unknown status word is refused without a message.
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.message, c.message ? std::optional<std::string>(c.message) : std::nullopt);
    EXPECT_EQ(read.progress, optional(c.progress));
    EXPECT_EQ(read.positioningLevel, optional(c.level));
    EXPECT_EQ(read.numberOfPhotos, optional(c.photos));

    // The production jobs' read takes status, message and progress only.
    JobFeedback three;
    // Reads the same file again, so both reads are held to the same result and status.
    EXPECT_EQ(MasterKernel::readJobFeedback(three, dir / "feedback.xml"), c.ok);
    EXPECT_EQ(three.status, c.status);
    EXPECT_EQ(three.progress, optional(c.progress));
    EXPECT_FALSE(three.numberOfPhotos.has_value());
    EXPECT_FALSE(three.positioningLevel.has_value());
  }
}

TEST(JobFeedback, UnreadableFilesFailWithTheirLine) {
  TempDir dir;
  JobFeedback read;
  // An empty path is turned down before any file is opened, hence the empty error output.
  const auto empty = capture([&] { return read.read(""); });
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.err, "");

  // The file has a message but no status. The read must stop before taking the message, which is
  // checked below.
  writeFile(dir / "nostatus.xml", feedbackXml("<Message>m</Message>"));
  const auto noStatus = capture([&] { return read.read(dir / "nostatus.xml"); });
  EXPECT_FALSE(noStatus.ok);
  EXPECT_EQ(noStatus.err,
            "Error: Failed to read feedback file \"" + (dir / "nostatus.xml").string() + "\"\n");
  EXPECT_FALSE(read.message.has_value()) << "nothing is kept of a failed read";

  // An empty file, one cut off inside a tag and one without markup. Just the result is checked, as
  // the message comes from the core reader.
  for (const char* text : {"", "<Feedback><Status>Running</Sta", "not xml"}) {
    writeFile(dir / "bad.xml", text);
    const auto bad = capture([&] { return read.read(dir / "bad.xml"); });
    EXPECT_FALSE(bad.ok) << text;
  }
  EXPECT_FALSE(capture([&] { return read.read(dir / "missing.xml"); }).ok);
}

TEST(JobFeedback, InitialAndCancelledFiles) {
  TempDir dir;
  const fs::path path = dir / "feedback_job_x.xml";
  ASSERT_TRUE(JobFeedback::writeInitial(path));
  auto xml = parseXmlOutline(readFile(path));
  // Comparing the complete element list also proves that no message or progress is written.
  EXPECT_EQ(xml.elements, (std::vector<std::string>{"Feedback", "Feedback/Status"}));
  EXPECT_EQ(xml.attributes.at("Feedback@version"), "1.0");
  EXPECT_EQ(xml.texts.at("Feedback/Status"), "Unprocessed");

  // The progress and photo count are there to be lost: the element list after cancelling must hold
  // the status and message alone.
  writeFile(path, feedbackXml("<Status>Running</Status><Progress>40</Progress>"
                              "<NumberOfPhotos>11</NumberOfPhotos>"));
  ASSERT_TRUE(JobFeedback::writeCancelled(path));
  xml = parseXmlOutline(readFile(path));
  EXPECT_EQ(xml.elements,
            (std::vector<std::string>{"Feedback", "Feedback/Status", "Feedback/Message"}));
  EXPECT_EQ(xml.texts.at("Feedback/Status"), "Interrupted");
  EXPECT_EQ(xml.texts.at("Feedback/Message"), "The job has been cancelled while it was pending.");

  // Nothing to cancel: false, and nothing created or changed.
  lvx::testing::Quiet quiet;
  EXPECT_FALSE(JobFeedback::writeCancelled(dir / "missing.xml"));
  EXPECT_FALSE(fs::exists(dir / "missing.xml"));
  // A status of one blank is trimmed to nothing and counts as no status, so the file must stay as
  // it is, byte for byte.
  const std::string emptyStatus = feedbackXml("<Status> </Status><Progress>3</Progress>");
  writeFile(path, emptyStatus);
  EXPECT_FALSE(JobFeedback::writeCancelled(path));
  EXPECT_EQ(readFile(path), emptyStatus);
  quiet.finish();
  // A single entry shows that neither the successful saves nor the refused ones left another file
  // beside the feedback file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FeedbackTrees, BuildersSetVersionStatusAndMessage) {
  KVT::Feedback tree;
  // Set before any builder runs, to show that the builders leave keys they do not own alone.
  tree.put("Feedback.Progress", "40");
  KVT::makeFailureFeedback(tree, "Failed during matching.");
  EXPECT_EQ(tree.get<std::string>("Feedback.<xmlattr>.version"), "1.0");
  EXPECT_EQ(tree.get<std::string>("Feedback.Status"), "Failed");
  EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "Failed during matching.");
  EXPECT_EQ(tree.get<std::string>("Feedback.Progress"), "40") << "other keys stay";
  // Uses the same tree again: the second builder has to replace the status and message of the
  // first.
  KVT::makeInterruptedFeedback(tree, "The job was interrupted.");
  EXPECT_EQ(tree.get<std::string>("Feedback.Status"), "Interrupted");
  EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "The job was interrupted.");
  KVT::Feedback done;
  KVT::setFeedbackCompleted(done);
  EXPECT_EQ(done.get<std::string>("Feedback.Status"), "Completed");
  EXPECT_EQ(done.get<std::string>("Feedback.<xmlattr>.version"), "1.0");
  // The two children are "<xmlattr>", which counts as a child in a property tree, and Status; a
  // completed feedback gets no message.
  EXPECT_EQ(done.get_child("Feedback").size(), 2u);
  KVT::Feedback running;
  KVT::setFeedbackRunning(running, 25, "Matching");
  EXPECT_EQ(running.get<std::string>("Feedback.Status"), "Running");
  EXPECT_EQ(running.get<std::string>("Feedback.Progress"), "25");
  EXPECT_EQ(running.get<std::string>("Feedback.Message"), "Matching");
}

TEST(JobFeedback, AReaderNeverSeesHalfAFileWhileAnotherProcessRewritesIt) {
  TempDir dir;
  const fs::path path = dir / "feedback.xml";
  // The file has to exist before the fork, because the parent may read before the child has saved
  // anything and each of its reads must succeed.
  ASSERT_TRUE(JobFeedback::writeInitial(path));
  const pid_t writer = ::fork();
  if (writer == 0) {
    // The message carries its round number in its length, so that the parent can check it against
    // the progress. Round 150 writes 3150 times the letter "u" (150 % 26 is 20) with progress 49
    // (150 % 101).
    for (int i = 0; i < 1000; ++i) {
      KVT::Feedback tree;
      // A message long enough to be written in several pieces, tied to the progress.
      KVT::setFeedbackRunning(tree, i % 101, std::string(3000 + i, 'a' + i % 26));
      // _exit ends the child on the spot, without unwinding into the rest of the test run or
      // flushing output buffers inherited from the parent. Code 1 reports a failed save to the
      // check at the end.
      if (!KVT::savePropertyTreeLocked(tree, path, KVT::kFileTimeout)) ::_exit(1);
    }
    ::_exit(0);
  }
  int reads = 0, status = 0;
  for (;;) {
    JobFeedback read;
    // Every read must succeed: a moment in which the file was missing or cut short would fail
    // here.
    ASSERT_TRUE(read.read(path)) << "after " << reads << " reads";
    // The first reads may still find the initial "Unprocessed" file, which has neither message nor
    // progress.
    if (read.status == JobStatus::Running) {
      ASSERT_TRUE(read.message && read.progress);
      // Recovers the round from the length. A mixture of two rounds would disagree in progress,
      // length or letter.
      const std::size_t i = read.message->size() - 3000;
      EXPECT_EQ(*read.progress, static_cast<int>(i % 101));
      EXPECT_EQ(*read.message, std::string(3000 + i, 'a' + i % 26));
    }
    ++reads;
    // WNOHANG polls without waiting, so the parent goes on reading for as long as the writer runs,
    // and the loop ends once the child has been collected.
    if (::waitpid(writer, &status, WNOHANG) == writer) break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Guards against a test that proves nothing because the writer finished before the parent had
  // read more than a few times.
  EXPECT_GT(reads, 10);
}

}  // namespace

namespace {

// Whether the tree comes back whole from a feedback file.
bool survivesTheFile(const KVT::Feedback& tree, const fs::path& path) {
  lvx::testing::Quiet quiet;
  KVT::Feedback back;
  if (!KVT::savePropertyTreeLocked(tree, path, KVT::kFileTimeout) ||
      !KVT::loadPropertyTreeLocked(back, path, KVT::kFileTimeout))
    return false;
  KVT::clearInnerNodeData(back);  // the indentation
  // Property trees are equal when data, keys and order of children agree at all levels, so the
  // indentation had to go first.
  return back == tree;
}

}  // namespace

TEST(FeedbackTrees, OnlyTreesTheFileCanHoldAreAccepted) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string key;    // a child of "Feedback"
    std::string value;  // its text
    bool held;
  };
  // The name cases cover the stricter rule for the first character: "1a" and ".a" are refused,
  // although digits and dots are allowed further on. The text with a NUL is given its length of 3,
  // because the literal alone would end at the NUL.
  const Case cases[] = {
      {"plain", "Message", "done", true},
      {"name characters", "_a.b-c:d9", "x", true},
      {"a multibyte letter", "\xC3\xA9tape", "\xC3\xA9t\xC3\xA9", true},
      {"tab, line feed and carriage return", "Message", "a\tb\nc\rd", true},
      {"empty key", "", "x", false},
      {"a space", "a b", "x", false},
      {"starts with a digit", "1a", "x", false},
      {"starts with a dot", ".a", "x", false},
      {"markup", "a<b", "x", false},
      {"another bracketed key", "<xmlcomment>", "x", false},
      {"NUL in a text", "Message", std::string("a\0b", 3), false},
      {"control character in a text", "Message", "a\x01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KVT::Feedback tree;
    KVT::setFeedbackCompleted(tree);
    // push_back takes the key as it is; put would read "_a.b-c:d9" as a path and split it at the
    // dot.
    tree.get_child("Feedback").push_back({c.key, KVT::Feedback(c.value)});
    EXPECT_EQ(KVT::feedbackFileCanHold(tree), c.held);
    // Accepted trees have to prove themselves in a real file. Of the refused ones, the empty key
    // is tried that way below.
    if (c.held) {
      EXPECT_TRUE(survivesTheFile(tree, dir.path() / "feedback.xml"));
    }
  }
  // The empty key is what a file cannot hold: it is written as "</>" and never read back.
  KVT::Feedback empty;
  KVT::setFeedbackCompleted(empty);
  empty.get_child("Feedback").push_back({"", KVT::Feedback("x")});
  EXPECT_FALSE(survivesTheFile(empty, dir.path() / "empty.xml"));

  KVT::Feedback attribute;
  KVT::setFeedbackCompleted(attribute);
  EXPECT_TRUE(KVT::feedbackFileCanHold(attribute)) << "the version attribute";
  // The path reaches into the attributes: a name with a blank is refused there just as for an
  // element.
  attribute.put("Feedback.<xmlattr>.a b", "x");
  EXPECT_FALSE(KVT::feedbackFileCanHold(attribute));
  KVT::Feedback nested;
  KVT::setFeedbackCompleted(nested);
  // The path makes "inner" a child of the version attribute, which keeps its text "1.0"; the child
  // alone must cause the refusal.
  nested.put("Feedback.<xmlattr>.version.inner", "x");
  EXPECT_FALSE(KVT::feedbackFileCanHold(nested)) << "an attribute holds no element";
  KVT::Feedback rootText;
  KVT::setFeedbackCompleted(rootText);
  // This is the text of the outermost node, beside the "Feedback" element and not inside it.
  rootText.data() = "x";
  EXPECT_FALSE(KVT::feedbackFileCanHold(rootText));
}
