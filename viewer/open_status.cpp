#include "viewer/open_status.h"

namespace lvx::viewer {

std::string openStatusText(const OpenStatus& status) {
  if (!status.message.empty()) return status.message;
  switch (status.code) {
    case OpenStatus::SUCCESS:
      return "File successfully open";
    case OpenStatus::COULD_NOT_OPEN_FILE:
      return "Could not open file";
    case OpenStatus::COULD_NOT_DOWNLOAD_FILE:
      return "Could not download file";
    case OpenStatus::FILE_NOT_HANDLED:
      return "File not handled";
    case OpenStatus::ERROR_IN_READING_FILE:
      return "Error in reading file";
    case OpenStatus::PERMISSION_DENIED:
      return "Permission denied";
    case OpenStatus::FILE_TOO_RECENT:
      return "File too recent. Please update viewer.";
    default:
      return "Unknown error";
  }
}

}  // namespace lvx::viewer
