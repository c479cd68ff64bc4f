#include "core/tool_launcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/application.h"
#include "core/run_log.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::capture;
using lvx::testing::readContainer;
using lvx::testing::readFile;
using lvx::testing::TempDir;

// What a fake tool saw.
struct Seen {
  bool called = false;
  std::vector<std::string> arguments;
  fs::path directory;
};

// A tool that records its call, prints a line on each stream and returns `result`.
KVT::ToolEntry recordingTool(Seen& seen, int result) {
  return [&seen, result](int argc, char** argv) {
    seen.called = true;
    seen.arguments.assign(argv, argv + argc);
    seen.directory = fs::current_path();
    std::cout << "out line" << std::endl;
    std::cerr << "err line" << std::endl;
    return result;
  };
}

class ToolLauncher : public ::testing::Test {
 protected:
  void SetUp() override { start = fs::current_path(); }
  void TearDown() override { fs::current_path(start); }

  fs::path start;
  TempDir temp;
};

TEST_F(ToolLauncher, WorkingDirectoryAndLogCases) {
  const fs::path work = temp / "work";
  fs::create_directories(work);
  const struct Case {
    const char* name;
    fs::path directory;
    fs::path log;
    int toolResult;
    int result;
    bool called;
    const char* callerErr;  // the caller's error stream, exactly
  } cases[] = {
      {"no log", "", "", 0, 0, true, "err line\n"},
      {"log in the working directory", work, "Tool.log", 0, 0, true, ""},
      {"tool fails", work, "Tool.log", 1, 1, true, ""},
      {"missing working directory", temp / "missing", "Tool.log", 0, 257, false,
       "Cannot set working directory\n"},
      {"log in a missing folder", work, "none/Tool.log", 0, 258, false,
       "Cannot open log file \"none/Tool.log\"\nCannot write to log file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    int result = -1;
    const std::ostream::fmtflags flags = std::cout.flags();
    const auto printed = capture([&] {
      result = KVT::runToolInProcess(recordingTool(seen, c.toolResult), "\"/opt/bin/Tool\" a",
                                     c.directory, c.log, false, false, true);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(seen.called, c.called);
    EXPECT_EQ(printed.err, c.callerErr);
    EXPECT_EQ(printed.out, c.log.empty() ? "out line\n" : "");
    EXPECT_EQ(fs::current_path(), start);
    EXPECT_EQ(std::cout.flags(), flags);
    if (!c.called) continue;
    EXPECT_EQ(seen.arguments, (std::vector<std::string>{"Tool", "a"}));
    EXPECT_EQ(seen.directory, c.directory.empty() ? start : fs::canonical(c.directory));
    if (!c.log.empty()) {
      EXPECT_EQ(readContainer(work / c.log, "txt"), "out line\nerr line\n");
    }
  }
}

// A current directory that no longer exists cannot be come back to: the tool is not run.
TEST_F(ToolLauncher, VanishedCurrentDirectory) {
  const fs::path gone = temp / "gone";
  fs::create_directories(gone);
  fs::current_path(gone);
  fs::remove(gone);
  Seen seen;
  const auto printed = capture([&] {
    EXPECT_EQ(
        KVT::runToolInProcess(recordingTool(seen, 0), "Tool", temp.path(), "", false, false, false),
        KVT::kToolNoCurrentDirectory);
  });
  EXPECT_FALSE(seen.called);
  EXPECT_EQ(printed.err, "Cannot get current working directory\n");

  // One that vanishes while the tool runs is reported, and the tool's result stands.
  fs::create_directories(gone);
  fs::current_path(gone);
  const auto removing = capture([&] {
    EXPECT_EQ(KVT::runToolInProcess([&](int, char**) { return fs::remove(gone) ? 3 : 0; }, "Tool",
                                    temp.path(), "", false, false, false),
              3);
  });
  EXPECT_EQ(removing.err,
            "Cannot restore CWD to initial dir " + gone.string() + ". Not available anymore?\n");
}

TEST_F(ToolLauncher, UniqueLogNamesCountFromZero) {
  Seen seen;
  for (int run = 0; run < 3; ++run)
    EXPECT_EQ(KVT::runToolInProcess(recordingTool(seen, 0), "MakeViews", temp.path(),
                                    "MakeViews.log", true, false, true),
              0);
  for (const char* name : {"MakeViews.log", "MakeViews_0.log", "MakeViews_1.log"})
    EXPECT_EQ(readContainer(temp / name, "txt"), "out line\nerr line\n") << name;
  EXPECT_FALSE(fs::exists(temp / "MakeViews_2.log"));
}

// Each line the tool ends is in the file at once, so the log can be followed while the tool runs.
TEST_F(ToolLauncher, LogIsOnDiskLineByLine) {
  std::string seenWhileRunning;
  const auto tool = [&](int, char**) {
    std::cout << "first line" << std::endl;
    std::cerr << "partial " << std::flush;
    seenWhileRunning = readContainer(temp / "Live.log", "txt");
    std::cout << "rest" << std::endl;
    return 0;
  };
  EXPECT_EQ(KVT::runToolInProcess(tool, "Live", temp.path(), "Live.log", false, false, true), 0);
  EXPECT_EQ(seenWhileRunning, "first line\npartial ");
  EXPECT_EQ(readContainer(temp / "Live.log", "txt"), "first line\npartial rest\n");
}

TEST_F(ToolLauncher, PlainLogHoldsTheOutputAsIs) {
  Seen seen;
  EXPECT_EQ(KVT::runToolInProcess(recordingTool(seen, 0), "Tool", "", temp / "plain.log", false,
                                  false, false),
            0);
  EXPECT_EQ(readFile(temp / "plain.log"), "out line\nerr line\n");
}

TEST_F(ToolLauncher, AThrowingToolGivesOneAndRestoresEverything) {
  std::streambuf* out = std::cout.rdbuf();
  std::streambuf* err = std::cerr.rdbuf();
  const std::streamsize precision = std::cout.precision();
  const auto printed = capture([&] {
    const int result = KVT::runToolInProcess(
        [](int, char**) -> int {
          std::cout << std::setprecision(3) << "before" << std::endl;
          fs::current_path("/");
          throw std::runtime_error("disk on fire");
        },
        "Thrower", temp.path(), "Thrower.log", false, false, true);
    EXPECT_EQ(result, 1);
  });
  EXPECT_EQ(printed.err, "Error: Thrower stopped by an exception: disk on fire\n");
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(std::cout.rdbuf(), out);
  EXPECT_EQ(std::cerr.rdbuf(), err);
  EXPECT_EQ(std::cout.precision(), precision);
  EXPECT_EQ(fs::current_path(), start);
  EXPECT_EQ(readContainer(temp / "Thrower.log", "txt"), "before\n");
}

TEST_F(ToolLauncher, AFailureReasonLastsUntilTheNextToolStarts) {
  const auto failing = [](int, char**) {
    KVT::setToolFailureReason("No space left on device");
    return 1;
  };
  EXPECT_EQ(KVT::runToolInProcess(failing, "Full", "", "", false, false, false), 1);
  EXPECT_EQ(KVT::toolFailureReason(), "No space left on device");
  const auto succeeding = [](int, char**) { return 0; };
  EXPECT_EQ(KVT::runToolInProcess(succeeding, "Next", "", "", false, false, false), 0);
  EXPECT_EQ(KVT::toolFailureReason(), "");
}

TEST_F(ToolLauncher, BadCommandLinesCallNothing) {
  const struct {
    const char* commandLine;
    const char* err;
  } cases[] = {
      {"", "Cannot run a tool from an empty command line\n"},
      {"  \t", "Cannot run a tool from an empty command line\n"},
      {"Tool --input \"a b",
       "Cannot run a tool from a command line with an unclosed quote: "
       "Tool --input \"a b\n"},
  };
  for (const auto& c : cases) {
    Seen seen;
    const auto printed = capture([&] {
      EXPECT_EQ(KVT::runToolInProcess(recordingTool(seen, 0), c.commandLine, temp.path(),
                                      "Tool.log", false, false, true),
                1);
    });
    EXPECT_FALSE(seen.called) << c.commandLine;
    EXPECT_EQ(printed.err, c.err);
    EXPECT_FALSE(fs::exists(temp / "Tool.log"));
  }
}

TEST_F(ToolLauncher, QuotedValueWithBlanksStaysOneArgument) {
  Seen seen;
  capture([&] {
    KVT::runToolInProcess(recordingTool(seen, 0),
                          R"("/x y/MakeViews" --local_origin "45.5 6.25" --v1)", "", "", false,
                          false, false);
  });
  EXPECT_EQ(seen.arguments,
            (std::vector<std::string>{"MakeViews", "--local_origin", "45.5 6.25", "--v1"}));
}

TEST_F(ToolLauncher, ArgumentsGivenOneByOneStayWhole) {
  Seen seen;
  capture([&] {
    EXPECT_EQ(KVT::runToolInProcess(recordingTool(seen, 3),
                                    std::vector<std::string>{"/x y/ExportTree", "--outputDir",
                                                             "a \"b\" c\\", "Tile 1", ""},
                                    "", "", false, false, false),
              3);
  });
  EXPECT_EQ(seen.arguments,
            (std::vector<std::string>{"ExportTree", "--outputDir", "a \"b\" c\\", "Tile 1", ""}));
  Seen none;
  const auto printed = capture([&] {
    EXPECT_EQ(KVT::runToolInProcess(recordingTool(none, 0), std::vector<std::string>{}, "", "",
                                    false, false, false),
              1);
  });
  EXPECT_FALSE(none.called);
  EXPECT_EQ(printed.err, "Cannot run a tool from an empty command line\n");
}

// The tool's banner and start line go into the log, its end lines to the caller; a tool that
// answered "--version" opened no record, and the caller's own record stays open.
TEST_F(ToolLauncher, EndsOnlyTheRunTheToolOpened) {
  const auto tool = [](int argc, char** argv) {
    if (KVT::beginRun(argc, argv)) return 0;
    std::cout << "working" << std::endl;
    return 0;
  };
  const std::size_t before = KVT::openRunCount();
  const auto printed = capture([&] {
    EXPECT_EQ(KVT::runToolInProcess(tool, "MakeViews --input x", temp.path(), "MakeViews.log",
                                    false, true, true),
              0);
    EXPECT_EQ(KVT::runToolInProcess(tool, "MakeViews --version", temp.path(), "Version.log", false,
                                    true, true),
              0);
  });
  EXPECT_EQ(KVT::openRunCount(), before);
  const std::string log = readContainer(temp / "MakeViews.log", "txt");
  EXPECT_NE(log.find(" running << MakeViews --input x >>"), std::string::npos) << log;
  EXPECT_NE(log.find("Starting MakeViews"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 8), "working\n");
  EXPECT_EQ(log.find("Ending"), std::string::npos);
  EXPECT_NE(printed.out.find("Ending MakeViews"), std::string::npos) << printed.out;
  EXPECT_NE(printed.out.find("- Total running time: "), std::string::npos);
  // Only one "Ending" line: the --version run ended nothing.
  EXPECT_EQ(printed.out.find("Ending", printed.out.find("Ending") + 1), std::string::npos);
  EXPECT_EQ(readContainer(temp / "Version.log", "txt"), std::string(KVT::versionText()) + "\n");
}

// While one tool runs, a second call waits for it instead of sharing the directory and streams.
TEST_F(ToolLauncher, OneToolAtATime) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> firstEntered;
  std::promise<void> releaseFirst;
  std::shared_future<void> release = releaseFirst.get_future().share();
  const auto tool = [&](bool first) {
    return [&, first](int, char**) {
      if (++inside > 1) overlapped = true;
      if (first) {
        firstEntered.set_value();
        release.wait();
      }
      --inside;
      return 0;
    };
  };
  std::thread a([&] { KVT::runToolInProcess(tool(true), "A", "", "", false, false, false); });
  firstEntered.get_future().wait();
  std::thread b([&] { KVT::runToolInProcess(tool(false), "B", "", "", false, false, false); });
  // Give the second call time to reach the launcher; had it not waited, it would be inside now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  releaseFirst.set_value();
  a.join();
  b.join();
  EXPECT_FALSE(overlapped);
}

}  // namespace
