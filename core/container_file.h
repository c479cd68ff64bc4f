#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "core/kvt_stream.h"

namespace KVT {

// How a file written through its ".part" file ended.
enum class FileWrite {
  Done,         // the path names the new file
  CannotOpen,   // the ".part" file could not be created
  BadHeader,    // the container headers could not be written
  NotWritten,   // writing the content or closing the file failed
  NotReplaced,  // written whole, but refused by `beforeReplace` or not moved onto the path
};

// Writes the file at `path` through its ".part" file, which is moved onto the path (within
// kFileTimeout) only when all went well: a failed write leaves the previous file whole and no
// ".part" file behind. `writeContent` gets the stream set to the "C" locale and returns false when
// it failed; `beforeReplace`, when given, runs once the file is closed whole and may still refuse
// the replacement. Neither function prints anything itself; when one throws, the ".part" file is
// removed and the exception goes on to the caller. After a failure errno holds the system's reason
// (ENOSPC for a full disk), 0 when the system gave none; that reason is also noted as the failure
// reason of the running tool (noteToolFailureReason, core/tool_launcher.h).
using ContentWriter = std::function<bool(std::ostream&)>;
FileWrite writePlainFile(const std::filesystem::path& path, const ContentWriter& writeContent,
                         const std::function<bool()>& beforeReplace = {});
// The same for a container (cipher version kContainerCipherVersion) whose payload has the type
// `fileType`; `writeContent` writes the payload.
FileWrite writeContainerFile(const std::filesystem::path& path, const std::string& fileType,
                             const ContentWriter& writeContent,
                             const std::function<bool()>& beforeReplace = {});

// The content of an opened data file, chosen by the path's extension: the payload of its container
// (of type `fileType`) when the extension is `containerExtension`, the file itself when the
// extension is `fileType` and `plainReadable`. Another extension prints "Bad file extension".
// stream() is null then, and when the container cannot be read (KVTIstream prints why).
class DataFileReader {
 public:
  DataFileReader(std::istream& file, const std::filesystem::path& path,
                 const std::string& containerExtension, const std::string& fileType,
                 bool plainReadable);
  DataFileReader(const DataFileReader&) = delete;
  DataFileReader& operator=(const DataFileReader&) = delete;

  std::istream* stream() const { return stream_; }

 private:
  KVTInfo info_;
  std::unique_ptr<KVTIstream> container_;
  std::istream* stream_ = nullptr;
};

}  // namespace KVT
