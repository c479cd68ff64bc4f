#pragma once

#include <cstdint>
#include <limits>

namespace KVT {

class Pairs;
class Region;
class Tracks;
class Views;

// The SelectPairs tool: chooses the pairs of views for dense matching, from tracks (handle or
// file) when given, else from the camera poses alone. Its options are those of
// "SelectPairs --help"; messages go to the standard output and error streams. Returns 0 on
// success, 1 on failure.
int SelectPairs(int argc, char** argv);

// What the selection works on. Views and output are required; the others are optional.
struct SelectPairsParameters {
  const Views* views = nullptr;
  const Pairs* exclusion = nullptr;  // pairs never selected
  const Region* region = nullptr;    // tracks outside are left out
  const Tracks* tracks = nullptr;    // read only: the selection works on a copy
  Pairs* output = nullptr;           // selected pairs are added
  int32_t min = 1;                   // pairs per reference view
  int32_t max = 4;
  double spacing = 8;   // pixels between clustered tracks; 0 or less: no clustering
  double coverage = 0;  // with tracks, the share of the best summed pair quality to cover
  // Pose criteria, without tracks: distance between the centres and angle between the axes.
  double minDistance = 0;
  double maxDistance = std::numeric_limits<double>::max();
  double maxAngleDegrees = 30;
};

// Adds the selected pairs to the output and prints the summary and the pair statistics on the
// standard output. False, with "Bad SelectPairs parameters", without views or output; false with
// a line on the error stream when the score matrix cannot fit in the available memory.
bool selectPairs(const SelectPairsParameters& parameters);

}  // namespace KVT
