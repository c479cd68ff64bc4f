/*
 * Checks thread counts, elapsed times, command-line parsing and the statistics logs by what
 * callers can observe. Command-line cases are written as one text, which parse() splits and runs
 * while capturing the printed output. The log cases open files by relative name inside a temporary
 * working directory, then compare both the captured console text and the file contents.
 */
#include "core/tool_frame.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/child_process.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace {

using lvx::testing::capture;
using lvx::testing::readFile;
using lvx::testing::ScopedVariable;
using lvx::testing::TempDir;

TEST(GetMaxThreads, ReadsTheVariableElseTheProcessorCount) {
  // The unset and empty cases fall back on OpenMP's maximum, so they expect that neither
  // OMP_NUM_THREADS nor omp_set_num_threads has set a different count.
  const int processors = omp_get_num_procs();
  struct Case {
    const char* value;  // null: unset
    int expected;
  };
  // In " +12x" the blank and sign are passed over and reading stops at the x. "abc" has no digits
  // and ends at the lower bound, the long number at the upper one.
  const Case cases[] = {
      {"4", 4}, {" +12x", 12}, {nullptr, processors},    {"", processors}, {"abc", 1},
      {"0", 1}, {"-3", 1},     {"99999999999999", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedVariable variable("LVX_MAX_THREADS", c.value);
    EXPECT_EQ(KVT::getMaxThreads(), c.expected);
  }
}

TEST(ScopedOpenMPThreads, SetsTheCountOfLaterRegionsAndGivesTheOldOneBack) {
  const int before = omp_get_max_threads();
  // Outside a parallel region omp_get_num_threads() is 1, so the size is read inside one; the
  // single construct leaves the write to one thread.
  const auto teamSize = [] {
    int size = 0;
#pragma omp parallel
#pragma omp single
    size = omp_get_num_threads();
    return size;
  };
  {
    KVT::ScopedOpenMPThreads three(3);
    EXPECT_EQ(teamSize(), 3);
    {
      KVT::ScopedOpenMPThreads none(0);  // brought into range
      EXPECT_EQ(omp_get_max_threads(), 1);
      EXPECT_EQ(teamSize(), 1);
    }
    // The inner object gives back the 3 it found, not the count from before the test.
    EXPECT_EQ(omp_get_max_threads(), 3);
  }
  EXPECT_EQ(omp_get_max_threads(), before);
}

TEST(ElapsedTimeText, WholeSecondsAsHoursMinutesSeconds) {
  EXPECT_EQ(KVT::elapsedTimeText(0), "00:00:00");
  EXPECT_EQ(KVT::elapsedTimeText(65.9), "00:01:05");
  EXPECT_EQ(KVT::elapsedTimeText(83), "00:01:23");
  // 442859 seconds: hours run past two digits instead of wrapping into days.
  EXPECT_EQ(KVT::elapsedTimeText(3600 * 123 + 59), "123:00:59");
  EXPECT_EQ(KVT::elapsedTimeText(-3), "00:00:00");
  EXPECT_EQ(KVT::elapsedTimeText(std::nan("")), "00:00:00");
}

// Parses a command text as the pipeline splits it.
struct Parsed {
  std::optional<int> end;
  lvx::testing::Printed printed;
};

// The first word stands in the program name's place and is not parsed, which is why the texts
// begin with "Tool". The argument vector must outlive the captured call that reads it.
Parsed parse(KVT::ToolCommandLine& commandLine, const std::string& text) {
  KVT::ArgumentVector arguments;
  KVT::splitCommandLine(arguments, text);
  Parsed p;
  p.printed = capture([&] { p.end = commandLine.parse(arguments.argc(), arguments.argv()); });
  return p;
}

const KVT::ToolDescription kWithOutput{"Tool: does things", true, "omp", true};

TEST(ToolCommandLine, SharedOptionsAndPositionalArguments) {
  // Must be set before a ToolCommandLine is built, because the constructor reads the default
  // thread count. An expected 3 then means that the option was absent.
  ScopedVariable variable("LVX_MAX_THREADS", "3");
  struct Case {
    const char* text;
    const char* input;
    const char* output;
    int threads;
  };
  const Case cases[] = {
      {"Tool", "AT.bin", "AT.bin", 3},
      {"Tool 0x55d0", "0x55d0", "0x55d0", 3},
      {"Tool a.bin b.bin --omp 2", "a.bin", "b.bin", 2},
      {"Tool --input a.bin --omp 0", "a.bin", "a.bin", 1},
      {"Tool -i \"my AT.bin\" -o out.bin --report_stat", "my AT.bin", "out.bin", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KVT::ToolCommandLine commandLine(kWithOutput);
    const Parsed p = parse(commandLine, c.text);
    EXPECT_FALSE(p.end.has_value()) << p.printed.out;
    EXPECT_EQ(p.printed.out, "");
    EXPECT_EQ(commandLine.input(), c.input);
    EXPECT_EQ(commandLine.output(), c.output);
    EXPECT_EQ(commandLine.threads(), c.threads);
  }
}

TEST(ToolCommandLine, HelpEndsSilentlyAndErrorsPrintTheParsersMessage) {
  struct Case {
    KVT::ToolDescription description;
    const char* text;
    int end;
    bool printsMessage;
  };
  // Declares neither an output, a thread option nor report_stat, so arguments that kWithOutput
  // accepts become parse errors.
  const KVT::ToolDescription noOutput{"Tool: reads only", false, nullptr, false};
  const Case cases[] = {
      {kWithOutput, "Tool --help", 0, false},
      {kWithOutput, "Tool -h --unknown", 1, true},  // the parser refuses before help is seen
      {kWithOutput, "Tool --frobnicate", 1, true},
      {kWithOutput, "Tool --omp many", 1, true},
      {kWithOutput, "Tool a.bin b.bin c.bin", 1, true},
      {noOutput, "Tool a.bin b.bin", 1, true},
      {noOutput, "Tool --report_stat", 1, true},
      {noOutput, "Tool --omp 3", 1, true},
      {kWithOutput, "Tool --input", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KVT::ToolCommandLine commandLine(c.description);
    const Parsed p = parse(commandLine, c.text);
    EXPECT_EQ(p.end, std::optional<int>(c.end));
    EXPECT_EQ(p.printed.err, "");
    if (c.printsMessage) {
      // A fatal check, because back() on an empty string is undefined.
      ASSERT_FALSE(p.printed.out.empty());
      EXPECT_EQ(p.printed.out.back(), '\n');
      EXPECT_EQ(std::count(p.printed.out.begin(), p.printed.out.end(), '\n'), 1);
    } else {
      EXPECT_EQ(p.printed.out, "");
    }
  }
}

TEST(ToolCommandLine, ThreadCountsAreTheToolsToUseNotTheProcesss) {
  const int before = omp_get_max_threads();
  KVT::ToolCommandLine commandLine(kWithOutput);
  ASSERT_FALSE(parse(commandLine, "Tool --omp 3").end.has_value());
  EXPECT_EQ(commandLine.threads(), 3);
  KVT::ToolCommandLine threads({"Tool", true, "threads", false});
  ASSERT_FALSE(parse(threads, "Tool --threads 5").end.has_value());
  EXPECT_EQ(threads.threads(), 5);
  // Neither option name may change the process's own OpenMP count.
  EXPECT_EQ(omp_get_max_threads(), before);
}

TEST(StatLog, LevelsChooseTheFileAndTheConsole) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  KVT::StatLog log;
  const auto printed = capture([&] {
    log.write(900, std::string("lost "));  // no file yet: console only
    EXPECT_TRUE(log.open("first.log"));
    log.write(800, std::string("photos "));
    log.write(800, std::uint64_t{12});
    // One below the default file threshold; the 800 of the lines before is just enough.
    log.write(799, std::string("below"));
    log.write(950, std::string("both\n"));
    log.flush();
    EXPECT_TRUE(log.open("second.log"));
    log.setFileThreshold(100);
    log.setConsoleThreshold(1000);
    log.write(100, std::string("low"));
    log.flush();
    // The failed open has also closed second.log. Level 900 passes the file threshold of 100 but
    // not the console's 1000, so the next text is lost.
    EXPECT_FALSE(log.open("no-such-folder/x.log"));
    log.write(900, std::string("nowhere"));
  });
  EXPECT_EQ(printed.out, "lost both\n");
  EXPECT_EQ(readFile(dir / "first.log"), "photos 12both\n");
  EXPECT_EQ(readFile(dir / "second.log"), "low");
}

TEST(StatLog, StatisticsOfTwoToolsGoToTheirOwnFiles) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  const auto printed = capture([] {
    {
      KVT::ScopedStatistics one("One_stat.log");
      KVT::writeStatistic("photos", 8);
      KVT::writeStatistic("pairs", 7);
    }
    KVT::writeStatistic("after", 1);  // no tool's run: no file takes it
    KVT::ScopedStatistics two("Two_stat.log");
    KVT::writeStatistic("tie_points", 1234);
    KVT::StatLine line{950, 0};
    line << std::string("shown ") << std::uint64_t{5};
    line.endLine();
  });
  // Statistics at level 800 stay under the console threshold of 900, so only the line at 950
  // shows. The second file is closed when the lambda returns, before it is read.
  EXPECT_EQ(printed.out, "shown 5\n");
  EXPECT_EQ(readFile(dir / "One_stat.log"), "photos 8\npairs 7\n");
  EXPECT_EQ(readFile(dir / "Two_stat.log"), "tie_points 1234\nshown 5\n");
}

}  // namespace
