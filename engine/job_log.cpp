/*
 * Looks for a container header to choose between a plain append and a full rewrite, in which the
 * old payload is read into memory and written back with the new line after it.
 */
#include "engine/job_log.h"

#include <fstream>
#include <vector>

#include "core/container_file.h"
#include "core/kvt_stream.h"

namespace lvx::engine {

bool appendToJobLog(const std::filesystem::path& log, const std::string& line) {
  std::int32_t cipherVersion = 0;
  std::optional<KVT::KVTInfo> info;
  {
    std::ifstream in(log, std::ios::binary);
    if (!in) return false;
    info = KVT::readKVTInfo(in, &cipherVersion);
  }
  if (!info) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << line << '\n';
    out.flush();
    return static_cast<bool>(out);
  }
  std::vector<char> payload;
  {
    std::ifstream in(log, std::ios::binary);
    KVT::KVTInfo read;
    KVT::KVTIstream container(in, read, "");
    if (!container.readAll(payload)) return false;
  }
  // Only the file type is carried over from the old header; the cipher version goes to the stream
  // separately.
  KVT::KVTInfo written;
  if (info->FileType) written.setFileType(*info->FileType);
  return KVT::writePlainFile(log, [&](std::ostream& out) {
           KVT::KVTOstream container(out, written, cipherVersion);
           if (container.fail()) return false;
           container.write(payload.data(), static_cast<std::streamsize>(payload.size()));
           container << line << '\n';
           // Flushed before the check, so that an error in the last buffered bytes still makes the
           // callback return false.
           container.flush();
           return !container.fail();
         }) == KVT::FileWrite::Done;
}

}  // namespace lvx::engine
