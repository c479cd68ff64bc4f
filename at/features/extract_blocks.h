#pragma once

#include <optional>

#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace KVT {

class Calib;

// Keeps the largest connected part of an AT's pose graph, the poses being linked by shared tie
// and control points or by photo pairs, after joining the parts that share three control points
// or more. Prints its progress on the standard output.
struct ExtractBlocksStage {
  struct Options {
    bool points = false;  // link poses by tie and control points, else by pairs
    bool pairs = false;
    int minPoints = 1;  // points two poses share to be linked
    bool reportStat = false;
    // Either link is asked for: else "Either the option --pairs or --points or both must be
    // used".
    std::optional<OptionRefusal> check() const;
  };
  // The tool's own options by name, as its command line and its "ExtractBlocks2Params" group
  // give them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Works on `at` in place; 0 on success.
  static int run(Calib& at, const Options& options);
};

// The ExtractBlocks tool: the stage on an AT file or in-memory handle, with "--points" or
// "--pairs". 0 on success, 1 on error.
int ExtractBlocks(int argc, char** argv);

}  // namespace KVT
