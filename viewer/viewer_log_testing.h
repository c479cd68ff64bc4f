/*
 * Makes a recording function the process-wide viewer sink for the lifetime of one object, so that
 * a test can compare the messages sent meanwhile.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "viewer/viewer_log.h"

namespace lvx::testing {

// Collects viewer messages while it lives, then puts the previous sink back.
class ViewerLogRecorder {
 public:
  ViewerLogRecorder() : previous_(viewer::viewerLogSink()) {
    viewer::setViewerLogSink({&record, this});
  }
  ~ViewerLogRecorder() { viewer::setViewerLogSink(previous_); }
  // The sink holds this object's address, and a copy's destructor would restore the previous sink
  // too early.
  ViewerLogRecorder(const ViewerLogRecorder&) = delete;
  ViewerLogRecorder& operator=(const ViewerLogRecorder&) = delete;

  const std::vector<std::pair<int, std::string>>& messages() const { return messages_; }

 private:
  static void record(int level, const std::string& message, void* self) {
    static_cast<ViewerLogRecorder*>(self)->messages_.emplace_back(level, message);
  }
  viewer::ViewerLogSink previous_;
  std::vector<std::pair<int, std::string>> messages_;
};

}  // namespace lvx::testing
