#pragma once

#include <filesystem>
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

// The status of a file or folder that could not be written: the code, and `what`, the quoted path
// and, when the system gave one (`error`, an errno value), ": " and its reason.
FileStatus writeFailure(int code, const std::string& what, const std::filesystem::path& path,
                        int error);

}  // namespace MasterKernel
