#pragma once

#include <optional>

#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace KVT {

class Calib;

// Matches the selected photo pairs of an approximately oriented AT along their epipolar lines,
// keeps the matches confirmed in both directions and in photo triplets, joins them into tracks
// and keeps the tracks that triangulate well as the AT's tie points. Prints its progress on the
// standard output.
struct MakeTiePointsStage {
  struct Options {
    int nbKeysMax = 10000;
    int gridSize = 0;
    double ratio = 0.6;
    int nbPhotos = 3;  // photos per tie point
    int nbMatches = 15;
    double inlierThresholdRatio = 0.009;
    double angleMin = 2.0;      // degrees between two rays
    bool exportTracks = false;  // "tracks.xml" in the working directory
    bool disableProgressInfo = false;
    int threads = getMaxThreads();
    bool reportStat = false;
    // The first option value that would make the run meaningless or unbounded, by name.
    std::optional<OptionRefusal> check() const;
  };
  // The tool's own options by name, as its command line and its "MakeTiePointsParams" group
  // give them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Replaces the tie points of `at`; 0 on success, also for an AT without pairs.
  static int run(Calib& at, const Options& options);
};

// The MakeTiePoints tool: the stage on an AT file or in-memory handle. 0 on success, also after
// "--help" and for an AT without pairs; 1 after a parse error, an input that cannot be opened or
// an output that cannot be saved.
int MakeTiePoints(int argc, char** argv);

}  // namespace KVT
