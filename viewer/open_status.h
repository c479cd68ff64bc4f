#pragma once

#include <string>

namespace lvx::viewer {

// The result of opening a file for the viewer: a code and, when a lower layer gave one, its text.
struct OpenStatus {
  enum Code {
    SUCCESS = 0,
    COULD_NOT_OPEN_FILE = 1,
    COULD_NOT_DOWNLOAD_FILE = 2,
    FILE_NOT_HANDLED = 3,
    ERROR_IN_READING_FILE = 4,
    PERMISSION_DENIED = 5,
    FILE_TOO_RECENT = 6,
  };
  int code = SUCCESS;
  std::string message;
};

// The status's message when it has one, else the fixed text of its code.
std::string openStatusText(const OpenStatus& status);

}  // namespace lvx::viewer
