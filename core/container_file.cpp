#include "core/container_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>

#include "core/part_file.h"
#include "core/path_utils.h"
#include "core/tool_launcher.h"

namespace KVT {

namespace {

// Writes through the ".part" file of `part`; `fileType` null for a plain file.
FileWrite writeThroughPartUnguarded(PartFile& part, const std::string* fileType,
                                    const ContentWriter& writeContent,
                                    const std::function<bool()>& beforeReplace) {
  // The reason of the first failure, kept across the clean-up that follows it.
  const auto failed = [&part](FileWrite how, int error) {
    part.commit(false, kFileTimeout);
    if (error != 0) noteToolFailureReason(std::strerror(error));
    errno = error;
    return how;
  };
  errno = 0;
  std::ofstream file(part.temporaryPath(), std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return failed(FileWrite::CannotOpen, errno);
  FileWrite failure = FileWrite::NotWritten;
  bool written = false;
  bool streamFailed = false;  // the system refused bytes, rather than the writer its content
  if (fileType) {
    KVTInfo info;
    info.setFileType(*fileType);
    KVTOstream container(file, info, kContainerCipherVersion);
    if (container.fail()) {
      failure = FileWrite::BadHeader;
      streamFailed = true;
    } else {
      container.imbue(std::locale::classic());
      written = writeContent(container);
      // The container keeps the last bytes until flushed into the file.
      container.flush();
      streamFailed = container.fail();
      written = written && !streamFailed;
    }
  } else {
    file.imbue(std::locale::classic());
    written = writeContent(file);
  }
  streamFailed = streamFailed || file.fail();
  int error = streamFailed ? errno : 0;
  file.close();
  if (!error && file.fail()) error = errno;
  if (!written || file.fail()) return failed(failure, error);
  const bool keep = !beforeReplace || beforeReplace();
  if (!keep) return failed(FileWrite::NotReplaced, 0);
  errno = 0;
  return part.commit(true, kFileTimeout) ? FileWrite::Done : FileWrite::NotReplaced;
}

FileWrite writeThroughPart(const std::filesystem::path& path, const std::string* fileType,
                           const ContentWriter& writeContent,
                           const std::function<bool()>& beforeReplace) {
  PartFile part(path);
  try {
    return writeThroughPartUnguarded(part, fileType, writeContent, beforeReplace);
  } catch (...) {
    // A writer that throws must not leave its half-written ".part" file behind either; the
    // stream is closed by then, and a commit already made does nothing here.
    part.commit(false, kFileTimeout);
    throw;
  }
}

}  // namespace

FileWrite writePlainFile(const std::filesystem::path& path, const ContentWriter& writeContent,
                         const std::function<bool()>& beforeReplace) {
  return writeThroughPart(path, nullptr, writeContent, beforeReplace);
}

FileWrite writeContainerFile(const std::filesystem::path& path, const std::string& fileType,
                             const ContentWriter& writeContent,
                             const std::function<bool()>& beforeReplace) {
  return writeThroughPart(path, &fileType, writeContent, beforeReplace);
}

DataFileReader::DataFileReader(std::istream& file, const std::filesystem::path& path,
                               const std::string& containerExtension, const std::string& fileType,
                               bool plainReadable) {
  const std::string extension = lowerCaseExtension(path);
  if (extension == containerExtension) {
    container_ = std::make_unique<KVTIstream>(file, info_, fileType);
    if (!container_->fail()) stream_ = container_.get();
  } else if (extension == fileType && plainReadable) {
    stream_ = &file;
  } else {
    std::cerr << "Bad file extension" << std::endl;
  }
}

}  // namespace KVT
