#pragma once

// Writing and reading the enciphered containers the suite keeps its files in, for tests that set
// up a file by hand or look inside one the code wrote. Header-only, so that lvx_testing does not
// depend on the core library; a test that includes it links that library already.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kvt_info.h"
#include "core/kvt_stream.h"

namespace lvx::testing {

// Writes a container of file type `type` holding `bytes`, replacing `path`.
inline void writeContainer(const std::filesystem::path& path, const std::string& bytes,
                           const std::string& type = "txt") {
  std::ofstream file(path, std::ios::binary);
  KVT::KVTInfo info;
  info.setFileType(type);
  {
    KVT::KVTOstream container(file, info);
    container.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  file.close();
  ASSERT_TRUE(file) << path;
}

// The deciphered payload of a container of file type `type`, after its information header.
inline std::string readContainer(const std::filesystem::path& path, const std::string& type) {
  std::ifstream file(path, std::ios::binary);
  KVT::KVTInfo info;
  KVT::KVTIstream container(file, info, type);
  std::vector<char> bytes;
  EXPECT_TRUE(container.readAll(bytes)) << path;
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace lvx::testing
