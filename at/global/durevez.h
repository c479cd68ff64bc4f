#pragma once

#include <filesystem>
#include <optional>

#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace KVT {

class Calib;

// The orientation initialization: matches the selected pairs of an AT, estimates their relative
// poses, orients the connected components of the pose graph, optionally grows and fuses them,
// keeps the largest oriented block with its pairs and control points and georeferences it by
// control points, else by the photos' prior positions. Prints its progress on the standard
// output.
struct DurevEZStage {
  struct Options {
    int nbKeysMax = 5000;
    int gridSize = 4;
    double ratio = 0.8;
    double descDist = 0;
    double inlierThresholdRatio = 0.003;
    bool largeDistortion = false;  // error threshold adapted to the radius
    int nbMatches = 15;
    int nbTripleMatches = 5;
    bool fusion = false;             // grow and fuse the oriented components
    std::filesystem::path previews;  // accepted; the stage reads no previews
    int threads = getMaxThreads();   // OpenMP's thread count for the run
    bool reportStat = false;
    // The first option value the stage cannot work with, by name.
    std::optional<OptionRefusal> check() const;
  };
  // The tool's own options by name, as its command line and its "DurevEZParams" group give them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Orients `at`; 0 on success, 1 on error with `at` unchanged.
  static int run(Calib& at, const Options& options);
};

// The orientation initialization tool: the stage on an AT file or in-memory handle
// ("--at_fusion" to fuse). 0 on success, 1 on error; the AT (in memory or on file) changes only
// on success.
int DurevEZ(int argc, char** argv);

}  // namespace KVT
