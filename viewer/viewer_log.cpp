/*
 * Passes log messages to one process-wide sink, which a mutex guards while it is replaced or
 * copied.
 */
#include "viewer/viewer_log.h"

#include <mutex>

namespace lvx::viewer {
namespace {

std::mutex sinkLock;
ViewerLogSink currentSink;

}  // namespace

void setViewerLogSink(const ViewerLogSink& sink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  currentSink = sink;
}

ViewerLogSink viewerLogSink() {
  std::lock_guard<std::mutex> guard(sinkLock);
  return currentSink;
}

void viewerLog(int level, const std::string& message) {
  // The copy lets the sink run outside the lock, so it may log or replace the sink itself without
  // a deadlock.
  const ViewerLogSink sink = viewerLogSink();
  if (sink.function) sink.function(level, message, sink.user);
}

}  // namespace lvx::viewer
