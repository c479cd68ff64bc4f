#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace KVT {

class Calib;

// Detects the keypoints of every photo of an AT and writes each photo's keypoint file (with a
// colour per keypoint and the photo's size). Files that exist are kept unless forced; a lock file
// per keypoint file lets several processes share a keypoint folder. Prints its progress on the
// standard output, its failures on the error stream.
struct ExtractKeysStage {
  struct Options {
    int num1 = 6;           // octaves (-1: as many as the image allows)
    int num2 = 3;           // scales per octave
    int num3 = 0;           // first octave
    float thres1 = 0.04f;   // peak threshold
    float thres2 = 10;      // edge threshold
    std::string density;    // "high" or empty
    float megapixels = 25;  // larger photos are reduced
    bool force = false;     // compute files that exist again
    bool automaticTilts = false;
    std::filesystem::path previews;  // cache of previews; empty: none
    int threads = getMaxThreads();   // OpenMP's thread count for the run
    // The first option value the detector cannot work with, or that would make it allocate
    // without bound, by name.
    std::optional<OptionRefusal> check() const;
  };
  // The tool's own options by name, as its command line and its "ExtractKeysParams" group give
  // them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Writes the keypoint files of the photos of `at`; 0 when every photo has its file. 1 when a
  // photo or its mask cannot be read (after the other photos are done; the failure reason names
  // the first), when keypoints cannot be saved (at once, the reason the system's), on a refused
  // density or downsampling rate, a folder that cannot be created or a lock that cannot be had.
  static int run(const Calib& at, const Options& options);
};

// The ExtractKeys tool: the stage on an AT file or in-memory handle. 0 as the stage, 1 also on a
// refused option or input.
int ExtractKeys(int argc, char** argv);

}  // namespace KVT
