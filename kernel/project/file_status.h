#pragma once

#include <string>

namespace MasterKernel {

// The result of opening, saving or converting a project or block file: a code (0 success, 1
// "Could not open file", 3 "File not handled", 4 "Error in reading file", 5 "Permission denied",
// 6 "Incompatible version"; 9 and 10 come with a message) and a message that, when not empty,
// replaces the code's text.
struct FileStatus {
  int code = 0;
  std::string message;

  bool ok() const { return code == 0; }
};

// The message when there is one, else the standard text of the code ("Unknown error" for codes
// without one).
std::string openStatusText(const FileStatus& status);

}  // namespace MasterKernel
