/*
 * Checks that a viewer message reaches the installed sink with its level and text and goes nowhere
 * without a sink, and that an open status gives its own message or, when that is empty, the text
 * of its code.
 */
#include "viewer/viewer_log.h"

#include <gtest/gtest.h>

#include "viewer/open_status.h"
#include "viewer/viewer_log_testing.h"

namespace lvx::viewer {
namespace {

TEST(ViewerLog, GoesToTheInstalledSinkAndIsDroppedWithoutOne) {
  viewerLog(kViewerError, "nobody listens");  // no sink: must not fail
  {
    testing::ViewerLogRecorder recorder;
    viewerInfo("one");
    viewerLog(kViewerWarning, "two");
    const std::vector<std::pair<int, std::string>> expected = {{1, "one"}, {4, "two"}};
    EXPECT_EQ(recorder.messages(), expected);
  }
  // The recorder's destructor has put back the sink it found, here the empty one.
  EXPECT_EQ(viewerLogSink().function, nullptr);
}

TEST(OpenStatusText, GivesTheMessageOrTheCodesText) {
  const std::vector<std::pair<int, std::string>> table = {
      {0, "File successfully open"},
      {1, "Could not open file"},
      {2, "Could not download file"},
      {3, "File not handled"},
      {4, "Error in reading file"},
      {5, "Permission denied"},
      {6, "File too recent. Please update viewer."},
      {7, "Unknown error"},
      {-1, "Unknown error"}};
  // Both 7 and -1 end in the same fallback text.
  for (const auto& [code, text] : table) EXPECT_EQ(openStatusText({code, ""}), text) << code;
  EXPECT_EQ(openStatusText({OpenStatus::COULD_NOT_DOWNLOAD_FILE, "Client error"}), "Client error");
}

}  // namespace
}  // namespace lvx::viewer
