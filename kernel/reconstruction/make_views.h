#pragma once

#include <optional>
#include <string>

#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace KVT {

class Calib;
class Tracks;
class Views;

// Turns an AT into calibrated views and its tie and control points into tracks seen by at least
// two views, optionally in a local East-North-Up frame. Prints its progress on the standard
// output, its warnings and failures on the error stream.
struct MakeViewsStage {
  struct Options {
    // What the command line names: an AT handle or file, view and track handles or files. The
    // stage itself works on the objects given to run.
    std::string input;
    std::string views;
    std::string tracks;
    double angleMin = 2;      // degrees two views see a track under, at least
    std::string clipping;     // "near far" for the views without depths; empty: from the tracks
    double clipFactor = 1.1;  // margin of the depths found from the tracks
    bool localENU = false;
    std::string localOrigin;  // "lat lon" in degrees; empty: the pose centres' centroid
    std::string localFilename = "local.txt";  // the origin's file, with localENU
    bool v1 = false;                          // the working image names of version 1
    Options();
    // The first value the stage cannot work with: angle_min, clipfactor, clipping, local_origin.
    std::optional<OptionRefusal> check() const;
  };
  // The tool's options by name, as its command line gives them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Adds the views of `at` to `views` and replaces `tracks` by the well-conditioned ones; with
  // localENU also writes the origin's file. `at` is never changed. 0 on success, 1 on a refused
  // option, an AT without a centroid or an origin file that cannot be written.
  static int run(const Calib& at, Views& views, Tracks& tracks, const Options& options);
};

// The MakeViews tool: the stage on an AT handle or file, the views and tracks saved where they
// are files. 0 on success, 1 on failure.
int MakeViews(int argc, char** argv);

}  // namespace KVT
