#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace KVT {

class Pairs;
class Tracks;
class Views;

// Chooses the pairs of views for dense matching: from tracks when given (cropped to a box and
// clustered on request), else from the camera poses alone. Prints its progress, the summary and
// the pair statistics on the standard output, its failures on the error stream.
struct SelectPairsStage {
  struct Options {
    // What the command line names: view and track handles or files, the output's handle or file.
    // The stage itself works on the objects given to run.
    std::string views;
    std::string input;  // tracks; empty: the poses only
    std::string output = "pairs.txt";
    std::string exclude;  // a pairs file: pairs never selected
    std::string bbox;     // a region file or "xmin ymin zmin xmax ymax zmax": tracks outside go
    double spacing = 8;   // pixels between clustered tracks; 0 or less: no clustering
    int32_t min = 1;      // pairs per reference view
    int32_t max = 4;
    double coverage = 0;  // with tracks, the share of the best summed pair quality to cover
    // Pose criteria, without tracks: distance between the centres and angle between the axes.
    double minDistance = 0;
    double maxDistance = std::numeric_limits<double>::max();
    double maxAngleDegrees = 30;
    Options();
    // A max below 1 (on the standard output, in the parser's words), a number that is not one.
    std::optional<OptionRefusal> check() const;
  };
  // The tool's options by name, as its command line and its "SelectPairsParams" group give them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Adds the pairs selected among `views` to `output`, from `tracks` (read only) when given.
  // 0 on success; 1 on a refused option, an exclusion file or box that cannot be read ("Failed
  // to read ROI from "<bbox>""), or a score matrix that cannot fit in the available memory.
  static int run(const Views& views, const Tracks* tracks, Pairs& output, const Options& options);
};

// The SelectPairs tool: the stage on handles or files, the pairs saved where the output is a
// file. 0 on success, 1 on failure.
int SelectPairs(int argc, char** argv);

}  // namespace KVT
