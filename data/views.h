#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "data/indexed_vector.h"
#include "data/plain_forms.h"
#include "data/view.h"

namespace KVT {

class Pairs;
class PairScores;
class Tracks;

// The views of a reconstruction, by id. The file operations print "Saving views to" or "Loading
// views from" with the path and the count on the standard output, and each failure as one line
// on the error stream.
class Views : public IndexedVector<View> {
 public:
  // Writes the views file: an enciphered container of type "txt" (extension "bin"), one record
  // per line. The target is replaced only when everything was written.
  bool save(const std::filesystem::path& path) const;
  // The same with the progress lines sent to `progress` (errors still go to the error stream).
  bool save(const std::filesystem::path& path, std::ostream& progress) const;
  // Adds the views of the file, then gives every view of the collection the base directory (the
  // file's folder when `baseDirectory` is empty) and moves it `levelShift` levels down (0 to 30).
  // Callers pass an empty collection.
  bool load(const std::filesystem::path& path, int32_t levelShift,
            const std::filesystem::path& baseDirectory);

  // Position of the view with this id, or -1.
  int64_t positionOf(int32_t id) const;
  // The ids in collection order.
  std::vector<int32_t> ids() const;

  // Number of views of the collection that belong to at least one pair.
  size_t countViewsInPairs(const Pairs& pairs) const;

  // Sets near and far depths of the views whose far depth is 0 from the tracks that project into
  // them, with the given quantile and clipping factor.
  void computeDepthRanges(const Tracks& tracks, double factor, double quantile);

  // Pair selection criteria (see data/pair_selection.h).
  void scorePairsFromTracks(const Tracks& tracks, PairScores& scores) const;
  void scorePairsFromPoses(PairScores& scores, double minDistance, double maxDistance,
                           double maxAngle) const;
  void excludePairs(const Pairs& exclusion, PairScores& scores) const;
  void selectPairsByCoverage(const Tracks& tracks, const Pairs* exclusion, double coverage,
                             Pairs& out) const;
};

}  // namespace KVT
