/*
 * Checks that GDAL and OpenSceneGraph messages raised inside a tool run in-process land in its
 * log, and that the earlier handlers work again once the tool has returned. The tool raises them
 * while its redirecting object lives; the test then raises more outside it.
 */
#include "kernel/reconstruction/library_messages.h"

#include <gtest/gtest.h>
#include <osg/Notify>

#include <string>

#include "core/tool_launcher.h"
#include "cpl_error.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

namespace {

// A tool whose libraries complain.
int complainingTool(int, char**) {
  KVT::LibraryMessagesToStreams messages;
  CPLError(CE_Failure, CPLE_AppDefined, "no such projection %d", 42);
  CPLError(CE_Warning, CPLE_AppDefined, "rounded");
  OSG_WARN << "Warning: cannot find plug-in" << std::endl;
  return 0;
}

TEST(LibraryMessagesToStreams, LibraryMessagesOfAToolGoIntoItsLog) {
  lvx::testing::TempDir temp;
  const auto printed = lvx::testing::capture([&] {
    return KVT::runToolInProcess(complainingTool, "Tool", temp.path(), "Tool.log", false, false,
                                 true) == 0;
  });
  EXPECT_TRUE(printed.ok);
  EXPECT_EQ(printed.err, "");
  // The 1 is the value of CPLE_AppDefined. GDAL passes its text without a line feed, so the
  // handler adds one, while the third message brings its own through std::endl.
  EXPECT_EQ(lvx::testing::readContainer(temp / "Tool.log", "txt"),
            "ERROR 1: no such projection 42\nWarning 1: rounded\nWarning: cannot find plug-in\n");

  // Afterwards the libraries print as before, on the process's own error stream.
  const auto after = lvx::testing::capture([] {
    CPLError(CE_Failure, CPLE_AppDefined, "later");
    OSG_WARN << "later too" << std::endl;
  });
  EXPECT_NE(after.err.find("ERROR 1: later\n"), std::string::npos) << after.err;
  EXPECT_NE(after.err.find("later too"), std::string::npos) << after.err;
}

}  // namespace
