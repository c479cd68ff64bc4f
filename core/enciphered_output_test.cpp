#include "core/enciphered_output.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/kvt_info.h"
#include "core/kvt_stream.h"
#include "testing/temp_dir.h"

namespace {

struct Log {
  std::string clear;    // what precedes the container
  std::string payload;  // the container's deciphered payload
  std::int32_t cipherVersion = 0;
  std::string fileType;
};

Log readLog(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Log log;
  const size_t start = bytes.find("KVTF");
  if (start == std::string::npos) return log;
  log.clear = bytes.substr(0, start);
  std::istringstream container(bytes.substr(start));
  KVT::KVTInfo info;
  if (const auto header = KVT::readKVTInfo(container, &log.cipherVersion))
    log.fileType = header->FileType.value_or("");
  container.clear();
  container.seekg(0);
  KVT::KVTIstream in(container, info, "txt");
  std::vector<char> payload;
  if (in.readAll(payload)) log.payload.assign(payload.begin(), payload.end());
  return log;
}

TEST(EncipheredOutput, EveryChannelReachesOneContainerInOrder) {
  for (const std::string ending : {"return", "finish"}) {
    lvx::testing::TempDir dir;
    KVT::ChildProcess child;
    ASSERT_TRUE(child.createOutputFile(dir / "log"));
    ASSERT_TRUE(child.start(false, {ENCIPHERED_OUTPUT_PROBE, ending}, ""));
    EXPECT_EQ(child.wait(), ending == "finish" ? 7 : 0);
    const Log log = readLog(dir / "log");
    EXPECT_EQ(log.clear, "before\n");
    EXPECT_EQ(log.cipherVersion, KVT::kWorkerLogCipherVersion);
    EXPECT_EQ(log.fileType, "txt");
    const std::string expected =
        "cout line\ncerr line\nprintf line\nfprintf line\n"
        "raw write line\nraw write line\n" +
        std::string(200000, 'x') + "\nlast line\n";
    EXPECT_EQ(log.payload, expected) << ending;
  }
}

}  // namespace
