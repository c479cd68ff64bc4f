// Runs the orientation tool once on a small synthetic block written into the folder given as its
// argument, single-threaded and with fusion, leaving the result in "out.bin" there.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "at/base/tool_testing.h"
#include "at/features/synthetic_keypoints_testing.h"
#include "at/global/durevez.h"
#include "testing/capture.h"
#include "testing/scoped_switch.h"
#include "testing/synthetic_block.h"

using namespace KVT;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: durevez_probe <folder>" << std::endl;
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // One thread everywhere, the adjustments' solver included.
  setenv("LVX_MAX_THREADS", "1", 1);
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 6;
  options.tiePoints = 600;
  options.pixelNoise = 0.3;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  lvx::testing::writeSyntheticKeypoints(block.calib, folder);
  KVT::Calib at = block.calib;
  at.tiePoints.clear();
  for (KVT::Pose& pose : at.poses) pose.transform = KVT::RigidTransform();
  if (!lvx::testing::capture([&] { return at.save(folder / "at.bin", 63); }).ok) return 3;
  const lvx::testing::ToolRun run =
      lvx::testing::runTool("DurevEZ " + (folder / "at.bin").string() + " " +
                                (folder / "out.bin").string() + " --omp 1 --at_fusion",
                            KVT::DurevEZ);
  std::cout << run.out << run.err;
  return run.result;
}
