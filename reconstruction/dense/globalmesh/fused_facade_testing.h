#pragma once

// The dense cloud of the surveyed facade photo set, as the surface tests and benchmarks take it:
// ExtractCloud on each photo with its two next neighbours, with the views MakeViews gives.

#include <filesystem>
#include <string>
#include <vector>

#include "data/tracks.h"
#include "data/views.h"
#include "reconstruction/core/surveyed_views_testing.h"
#include "reconstruction/dense/extract_cloud.h"
#include "testing/capture.h"

namespace lvx::testing {

struct FusedFacade {
  int code = -1;  // ExtractCloud's exit code; -1 when the views could not be made
  Printed printed;
  KVT::Tracks tracks;
};

// Leaves "views.bin" and ExtractCloud's "dense.kvt" in `dir`; `mipmap` 0 matches the whole
// photos, as the tool does by default.
inline FusedFacade fusedFacade(const SurveyedBlock& block, const std::filesystem::path& dir,
                               int mipmap) {
  FusedFacade fused;
  KVT::Views made;
  KVT::Tracks tiePoints;
  if (!makeViewsOf(block.calib, dir, made, tiePoints) ||
      !capture([&] { return made.save(dir / "views.bin"); }).ok)
    return fused;
  const int count = int(made.size());
  std::string pairs;
  for (int i = 0; i < count; ++i)
    for (int k : {i + 1, i + 2})
      if (k < count) pairs += std::to_string(i) + " " + std::to_string(k) + " ";
  std::vector<std::string> arguments = {"ExtractCloud",
                                        "--views",
                                        (dir / "views.bin").string(),
                                        "--pairs",
                                        pairs,
                                        "--output",
                                        (dir / "dense.kvt").string(),
                                        "--mipmap",
                                        std::to_string(mipmap)};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  fused.printed = capture(
      [&] { fused.code = lvx::reconstruction::ExtractCloud(int(argv.size()), argv.data()); });
  if (fused.code == 0 && !capture([&] { return fused.tracks.load(dir / "dense.kvt"); }).ok)
    fused.code = 1;
  return fused;
}

}  // namespace lvx::testing
