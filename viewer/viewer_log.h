#pragma once

#include <string>

namespace lvx::viewer {

// Levels of viewer messages.
constexpr int kViewerInfo = 1;
constexpr int kViewerWarning = 4;
constexpr int kViewerError = 5;

// Where viewer messages go: one process-wide function and its user pointer. Embedding programs
// install it once before creating a viewer; without one, messages are dropped.
using ViewerLogFunction = void (*)(int level, const std::string& message, void* user);
struct ViewerLogSink {
  ViewerLogFunction function = nullptr;
  void* user = nullptr;
};

void setViewerLogSink(const ViewerLogSink& sink);
ViewerLogSink viewerLogSink();

void viewerLog(int level, const std::string& message);
inline void viewerInfo(const std::string& message) { viewerLog(kViewerInfo, message); }

}  // namespace lvx::viewer
