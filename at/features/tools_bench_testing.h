#pragma once

// What the benchmarks of the AT tools share: the surveyed photo set as an AT with keypoint files
// in a scratch folder, running a tool in-process without its output, and the process's peak
// memory.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "core/child_process.h"
#include "core/path_utils.h"
#include "core/run_log.h"
#include "core/system_memory.h"
#include "data/calib.h"
#include "data/object_handles.h"
#include "testing/surveyed_block.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

using BenchClock = std::chrono::steady_clock;

inline double secondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// Runs a tool entry on a command text with its standard output discarded; its exit code.
template <class Entry>
int runQuietly(const std::string& commandText, Entry entry) {
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  KVT::ArgumentVector arguments;
  KVT::splitCommandLine(arguments, commandText);
  const int result = entry(arguments.argc(), arguments.argv());
  KVT::endRun();
  std::cout.rdbuf(saved);
  return result;
}

// The surveyed photo set as an AT whose keypoint files go to `folder`; nothing when the photo sets
// are absent.
inline std::optional<KVT::Calib> surveyedAT(const std::filesystem::path& folder) {
  std::optional<SurveyedBlock> block = herzJesusBlock();
  if (!block) return std::nullopt;
  KVT::Calib at = block->calib;
  at.baseDirectory = folder;
  at.pairs.clear();
  at.tiePoints.clear();
  for (KVT::Photo& photo : at.photos)
    photo.keypointsFileName =
        "keypoints/" +
        KVT::hashedSubPath("b" + std::to_string(photo.id) + "0123456789", "bin").string();
  return at;
}

inline double peakMegabytes() {
  const auto peak = KVT::processMemory().peakResident;
  return peak ? *peak / 1048576.0 : -1;
}

}  // namespace lvx::testing
