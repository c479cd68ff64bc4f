#pragma once

#include <memory>

namespace KVT {

// While it lives, the messages of GDAL and of the scene-graph library go to the standard C++
// streams (warnings and errors to the error stream) rather than straight to the process's C
// streams, so that a tool run in-process has them in its log. The handlers that were in place
// come back when it ends.
class LibraryMessagesToStreams {
 public:
  LibraryMessagesToStreams();
  ~LibraryMessagesToStreams();
  LibraryMessagesToStreams(const LibraryMessagesToStreams&) = delete;
  LibraryMessagesToStreams& operator=(const LibraryMessagesToStreams&) = delete;

 private:
  struct Previous;
  std::unique_ptr<Previous> previous_;
};

}  // namespace KVT
