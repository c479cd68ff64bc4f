#include "core/run_log.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <thread>

#include "core/environment.h"
#include "testing/capture.h"

namespace {

using lvx::testing::RedirectedStreams;

const char* const kTime =
    R"(\[\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2} \d{2}:\d{2}:\d{2}\])";

TEST(RunLog, LocalTimeTextForm) {
  EXPECT_TRUE(std::regex_match("[" + KVT::localTimeText() + "]", std::regex(kTime)));
}

TEST(RunLog, StartAndEndLinesWithProfileTimes) {
  ::setenv("USERNAME", "alice", 1);
  RedirectedStreams capture;
  KVT::pushRunRecord("/opt/suite/bin/LVXEngine");
  KVT::addProfileTime(KVT::kReadingImages, 12.5);
  KVT::addProfileTime(KVT::kReadingImages, 0.25);
  KVT::endRun();
  capture.restore();
  ::unsetenv("USERNAME");

  const std::string host = KVT::hostName().value_or("unknown");
  const std::regex expected(std::string(kTime) + " Starting LVXEngine on alice@" + host + "\n" +
                            kTime + " Ending LVXEngine on alice@" + host + "\n" +
                            R"(- Total running time: \d+(\.\d+)?s
- Reading images: 12.75s
- Writing images: 0s
)");
  EXPECT_TRUE(std::regex_match(capture.out(), expected)) << capture.out();
  EXPECT_EQ(KVT::openRunCount(), 0u);
}

TEST(RunLog, NestedRunsEndInsideOut) {
  RedirectedStreams capture;
  KVT::pushRunRecord("Program");
  KVT::pushRunRecord("dir/Tool");
  KVT::addProfileTime(KVT::kWritingImages, 2);
  KVT::endRun();
  KVT::endRun();
  capture.restore();
  const std::string out = capture.out();
  const auto at = [&](const std::string& s) { return out.find(s); };
  ASSERT_NE(at("Starting Program"), std::string::npos);
  EXPECT_LT(at("Starting Program"), at("Starting Tool"));
  EXPECT_LT(at("Starting Tool"), at("Ending Tool"));
  EXPECT_LT(at("Ending Tool"), at("Ending Program"));
  // The tool's profile time stays with the tool.
  EXPECT_LT(at("- Writing images: 2s"), at("Ending Program"));
  EXPECT_NE(out.find("- Writing images: 0s", at("Ending Program")), std::string::npos);
}

TEST(RunLog, ProgramNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/Tool.exe", "Tool.exe"}, {"Tool", "Tool"}, {"dir/", "."}};
  for (const auto& [path, name] : cases) {
    RedirectedStreams capture;
    KVT::pushRunRecord(path);
    KVT::endRun();
    capture.restore();
    EXPECT_NE(capture.out().find(std::string("] Starting ") + name + " on "), std::string::npos)
        << path << ": " << capture.out();
  }
}

TEST(RunLog, NoRecordAndBadSlot) {
  RedirectedStreams capture;
  KVT::endRun();
  KVT::addProfileTime(KVT::kReadingImages, 1);  // no record: nothing
  KVT::pushRunRecord("P");
  KVT::addProfileTime(2, 5);
  KVT::addProfileTime(-1, 5);
  KVT::endRun();
  capture.restore();
  EXPECT_EQ(capture.err(), "Profile id too high\nProfile id too high\n");
  EXPECT_NE(capture.out().find("- Reading images: 0s\n- Writing images: 0s\n"), std::string::npos);
  EXPECT_EQ(capture.out().find("Ending"), capture.out().rfind("Ending"));
}

TEST(RunLog, ProfileTimesFromManyThreadsAllCount) {
  RedirectedStreams capture;
  KVT::pushRunRecord("P");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) KVT::addProfileTime(KVT::kReadingImages, 0.5);
    });
  for (auto& t : threads) t.join();
  KVT::endRun();
  capture.restore();
  EXPECT_NE(capture.out().find("- Reading images: 2000s"), std::string::npos) << capture.out();
}

TEST(RunLog, ProcessClockIsWallTime) {
  const double before = KVT::processClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // sleeping uses no processor time
  EXPECT_GE(KVT::processClock() - before, 0.049);
}

}  // namespace
