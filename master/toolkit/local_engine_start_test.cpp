/*
 * Drives startLocalEngineAfterSubmission() with a recording starter in place of a real engine
 * launch. The fixture installs a lambda that notes the requested job types in `starts` and answers
 * with `startSucceeds`. The tests then vary the project's queue and the presence of an engine
 * file, and check both the returned EngineStart and whether the starter ran.
 */
#include "master/toolkit/local_engine_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs/job_queue.h"
#include "kernel/project/project.h"
#include "testing/gui/gui_environment.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

class LocalEngineStart : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    setLocalEngineStarter([this](const std::string& types) {
      starts.push_back(types);
      return startSucceeds;
    });
  }
  void TearDown() override {
    // The installed lambda holds `this`, so it has to go before the fixture does.
    setLocalEngineStarter({});
    GuiTest::TearDown();
  }
  fs::path makeQueue(const char* name, bool withEngine) {
    const fs::path queue = folders().root / name;
    // EXPECT, since an ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(KVT::createJobQueue(queue));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // queue is used.
    if (withEngine) std::ofstream(queue / "Engines" / "engine.xml") << "<Engine/>";
    return queue;
  }

  std::vector<std::string> starts;
  bool startSucceeds = true;
};

TEST_F(LocalEngineStart, StartsOnlyWhenTheLocalQueueHasNoEngine) {
  const auto local = KVT::localJobQueueDirectory({});
  ASSERT_TRUE(local);
  ASSERT_TRUE(KVT::createJobQueue(*local));

  MasterKernel::Project project;
  EXPECT_EQ(startLocalEngineAfterSubmission(project), EngineStart::Started);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], "");  // every job type

  // The local queue named by its path is the same queue.
  project.setJobQueuePath(*local);
  EXPECT_EQ(startLocalEngineAfterSubmission(project), EngineStart::Started);

  startSucceeds = false;
  EXPECT_EQ(startLocalEngineAfterSubmission(project), EngineStart::Failed);

  std::ofstream(*local / "Engines" / "engine.xml") << "<Engine/>";
  startSucceeds = true;
  // The starter records failed starts too; clearing leaves only what the next call adds.
  starts.clear();
  EXPECT_EQ(startLocalEngineAfterSubmission(project), EngineStart::EngineListening);
  EXPECT_TRUE(starts.empty());
}

TEST_F(LocalEngineStart, AQueueOfAnotherFolderIsLeftToItsOwnEngines) {
  MasterKernel::Project project;
  project.setJobQueuePath(makeQueue("shared", false));
  EXPECT_EQ(startLocalEngineAfterSubmission(project), EngineStart::OtherQueue);
  project.setJobQueuePath(makeQueue("served", true));
  // A listening engine decides the answer even for a queue in another folder: EngineListening, not
  // OtherQueue.
  EXPECT_EQ(startLocalEngineAfterSubmission(project), EngineStart::EngineListening);
  EXPECT_TRUE(starts.empty());
}

}  // namespace
}  // namespace lvx::master
