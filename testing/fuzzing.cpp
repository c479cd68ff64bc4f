/*
 * Gives fuzz targets a scratch folder and ways to put their input into it, raw or wrapped in a
 * container. LLVMFuzzerInitialize silences the C++ output streams, creates the folder and
 * registers its removal at exit.
 */
#include "testing/fuzzing.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <streambuf>

#include "core/kvt_stream.h"

namespace lvx::testing {
namespace {

// Swallows everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  // Returning end-of-file would signal failure and set the stream's error state.
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void removeFolder() {
  // With an error code, remove_all reports file system errors without throwing, which would end
  // the program in an exit handler.
  std::error_code ec;
  std::filesystem::remove_all(fuzzFolder(), ec);
}

}  // namespace

const std::filesystem::path& fuzzFolder() {
  static const std::filesystem::path folder = [] {
    // mkdtemp overwrites the X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "lvx-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    return std::filesystem::path(pattern);
  }();
  return folder;
}

std::filesystem::path fuzzFile(const std::uint8_t* data, std::size_t size,
                               const std::string& name) {
  const std::filesystem::path path = fuzzFolder() / name;
  // Reusing a name replaces the previous input.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

std::filesystem::path fuzzContainer(const std::uint8_t* data, std::size_t size,
                                    const std::string& type, const std::string& name) {
  const std::filesystem::path path = fuzzFolder() / name;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  KVT::KVTInfo info;
  info.setFileType(type);
  {
    // The inner scope destroys the container while the file beneath it is still open.
    KVT::KVTOstream container(file, info);
    container.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  return path;
}

}  // namespace lvx::testing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Static, because the streams keep pointing at it after this function returns.
  static lvx::testing::NullBuffer sink;
  std::cout.rdbuf(&sink);
  std::cerr.rdbuf(&sink);
  // Made before the removal is registered, so that it is removed before it is destroyed.
  lvx::testing::fuzzFolder();
  std::atexit(lvx::testing::removeFolder);
  return 0;
}
