#pragma once

#include <cstdint>
#include <optional>

#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace KVT {

class Calib;

// The final bundle adjustment of an AT, by default in two half passes with the tie points above
// the inlier threshold erased in between (the first pass ends once those points have settled),
// optionally on a bounded subset of the tie points with
// others held back for cross-validation. Prints its progress on the standard output.
struct AdjustATStage {
  struct Options {
    double inlier = 2.0;  // reprojection error threshold; 0: no outlier filtering
    int iterations = 200;
    std::uint64_t nbTiePointsMax = 1000000;
    float crossValidation = 0;  // share of the tie points held back
    bool optimizeSubRotation = false;
    bool optimizeSubCenter = false;
    bool optimizeFocal = false;
    bool optimizePrincipal = false;
    bool optimizeRadial = false;
    bool optimizeTangential = false;
    bool verbose = false;
    bool keepOutliers = false;  // one pass, no tie point erased
    bool reportStat = false;
    // The cross-validation share lies in [0, 1]: else "Error: the share of cross-validation tie
    // points must lie between 0 and 1" on the standard output.
    std::optional<OptionRefusal> check() const;
  };
  // The tool's own options by name, as its command line and its "AdjustATParams" group give
  // them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Adjusts `at`; 0 on success, 1 on error with `at` unchanged.
  static int run(Calib& at, const Options& options);
};

// The AdjustAT tool: the stage on an AT file or in-memory handle. 0 on success, 1 on error; the
// AT (in memory or on file) changes only on success.
int AdjustAT(int argc, char** argv);

}  // namespace KVT
