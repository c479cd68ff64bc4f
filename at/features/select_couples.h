#pragma once

#include <optional>
#include <string>

#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace KVT {

class Calib;

// Chooses the photo pairs worth matching by votes of approximate nearest descriptor neighbours
// over all photos (or every pair), optionally filtered by the distance of the camera centres and
// by intersecting viewing frustums, into the AT's pair set. Prints its progress on the standard
// output.
struct SelectCouplesStage {
  struct Options {
    bool all = false;  // every pair instead of the votes
    int nbKeysMax = 1000;
    int gridSize = 4;
    int nbNeighbors = 6;
    int nbMatches = 5;
    int graphDegree = 3;
    std::string distance;  // "dmin dmax" between the centres of a pair; empty: no bound
    bool frustumCulling = false;
    int threads = getMaxThreads();  // OpenMP's thread count for the run
    bool reportStat = false;
    // Values that would make the selection meaningless or unbounded, by name, and a distance
    // range that does not read.
    std::optional<OptionRefusal> check() const;
  };
  // The tool's own options by name, as its command line and its "SelectCouplesParams" group
  // give them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Adds the selected pairs to `at`; 0 on success, 1 on error.
  static int run(Calib& at, const Options& options);
};

// The SelectCouples tool: the stage on an AT file or in-memory handle. 0 on success (also after
// "--help"), 1 on error.
int SelectCouples(int argc, char** argv);

}  // namespace KVT
