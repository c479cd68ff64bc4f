/*
 * Selects pairs of views worth matching, scoring them from tracks or, without tracks, from camera
 * poses. The command-line entry parses the options, resolves handles or files into objects, passes
 * them to the stage's run and saves the pairs if the output is a file. In run, exclusions and the
 * region are loaded first; tracks are then copied, cropped and clustered before scoring. Excluded
 * pairs are taken out of the scores before the selection reads them. The score matrix grows with
 * the square of the number of views, so its size is checked against the available memory before it
 * is made.
 */
#include "kernel/reconstruction/select_pairs.h"

#include <cmath>
#include <iostream>
#include <string>

#include "core/application.h"
#include "core/system_memory.h"
#include "core/tool_frame.h"
#include "data/pair_selection.h"
#include "data/pairs.h"
#include "data/tool_objects.h"
#include "data/track_filter.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "kernel/reconstruction/library_messages.h"
#include "kernel/reconstruction/select_pairs_internal.h"

namespace KVT {
namespace select_pairs {

// Bytes for n(n + 1) / 2 doubles, or nothing if that exceeds 64 bits. Whichever of n and n + 1 is
// even is halved before multiplying, so the product never passes through twice its value: n = 5
// gives 3 * 5 = 15 scores, 120 bytes.
std::optional<std::uint64_t> scoreMatrixBytes(std::uint64_t n) {
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t half = n % 2 == 0 ? n / 2 : (n + 1) / 2;
  const std::uint64_t other = n % 2 == 0 ? n + 1 : n;
  // For the largest n, n + 1 wraps to 0 and the size would come out as 0, so that value is refused
  // by name. The test of half keeps n = 0 from dividing by zero.
  if (n == limit || (half != 0 && other > limit / half)) return std::nullopt;
  const std::uint64_t count = half * other;
  if (count > limit / sizeof(double)) return std::nullopt;
  return count * sizeof(double);
}

bool scoreMatrixFits(std::uint64_t viewCount, std::optional<std::uint64_t> available) {
  const auto bytes = scoreMatrixBytes(viewCount);
  // When the available memory is unknown, any size that can be expressed is accepted.
  if (bytes && (!available || *bytes <= *available)) return true;
  std::cerr << "Error: the pair scores of " << viewCount << " views need ";
  // Having a size here implies that the available memory is known too, or the function would have
  // returned above; that makes reading both values valid.
  if (bytes)
    std::cerr << *bytes / (1024 * 1024) << " MB of memory, more than the "
              << *available / (1024 * 1024) << " MB available" << std::endl;
  else
    std::cerr << "more memory than can be addressed" << std::endl;
  return false;
}

}  // namespace select_pairs

namespace {

// Slightly above pi, so a limit in degrees becomes a slightly wider one in radians: 30 degrees
// give 0.5236 instead of 0.523599. Another value could change the choice of pairs right at the
// limit.
constexpr double kStatedPi = 3.1416;

// The tracks, in their order, with only the ids of the views in their visibility lists, less
// those left with none: the copy and the restriction in one parallel pass.
Tracks copySeenTracks(const Tracks& tracks, const Views& views) {
  // All slots exist before the loop, so each iteration writes only its own and the threads need no
  // lock.
  Tracks copy(tracks.size());
  const int64_t n = static_cast<int64_t>(tracks.size());
#pragma omp parallel for schedule(static) if (n > 10000)
  for (int64_t i = 0; i < n; ++i) {
    const Track& in = tracks[static_cast<size_t>(i)];
    Track& out = copy[static_cast<size_t>(i)];
    // Members are copied one by one because the visibility list is filtered rather than copied. A
    // member added to Track has to be added here too, or the copy loses it.
    out.position = in.position;
    out.weight = in.weight;
    out.accuracy = in.accuracy;
    out.sampling = in.sampling;
    out.normal = in.normal;
    out.type = in.type;
    out.visibility.reserve(in.visibility.size());
    for (int32_t id : in.visibility)
      if (views.contains(id)) out.visibility.push_back(id);
  }
  // Removal waits until the parallel loop is over, since it shifts tracks to other positions.
  keepTracksInOrder(copy, [](const Track& track) { return !track.visibility.empty(); });
  return copy;
}

// A score matrix of the views, or nothing (with a line) when it cannot fit in memory.
bool makeScores(const Views& views, PairScores& scores) {
  // The check must precede reset, which is given the full number of views.
  if (!select_pairs::scoreMatrixFits(views.size(), availableSystemMemory())) return false;
  scores.reset(views.size());
  return true;
}

}  // namespace

SelectPairsStage::Options::Options() : views(std::string("views.") + binExtension()) {}

// Refuses values that the later comparisons would misread. A NaN spacing fails the test "> 0" and
// would silently turn clustering off, while a NaN coverage differs from 0 and would turn the
// coverage criterion on.
std::optional<OptionRefusal> SelectPairsStage::Options::check() const {
  if (max < 1)
    return OptionRefusal{"the argument ('" + std::to_string(max) +
                             "') for option '--max' is invalid: at least 1 pair per view is needed",
                         true};
  const struct {
    const char* name;
    double value;
  } numbers[] = {{"spacing", spacing},
                 {"coverage", coverage},
                 {"min_dist", minDistance},
                 {"max_dist", maxDistance},
                 {"max_angle", maxAngleDegrees}};
  for (const auto& n : numbers)
    if (std::isnan(n.value))
      return OptionRefusal{std::string("Error: ") + n.name + " is not a number"};
  return std::nullopt;
}

const lvx::jobs::OptionTable<SelectPairsStage::Options>& SelectPairsStage::optionTable() {
  using O = Options;
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const auto table =
      lvx::jobs::OptionTable<O>(
          "Selects optimal camera pairs, either from from camera positions and orientations "
          "only, or from tracks. The tracks can be clustered and/or cropped prior to computing "
          "pairs.\nUsage: SelectPairs [views_filename [output_filename]]")
          .value("views,v", &O::views, "views filename")
          .value("exclude", &O::exclude,
                 "filename of pairs that should not be considered (default: consider all pairs)")
          .value("bbox", &O::bbox,
                 "bounding box used to crop tracks, as a filename or in \"xmin ymin zmin xmax ymax "
                 "zmax\" format")
          .value("input,i", &O::input,
                 "tracks filename. If not specified, only use camera positions and orientations")
          .value("spacing", &O::spacing, "spacing used to cluster tracks, in pixels")
          .value("min", &O::min, "minimum number of pairs selected per reference view")
          .value("max", &O::max, "maximum number of pairs selected per reference view")
          .value("coverage", &O::coverage,
                 "activates coverage criterion (input needed): percent of coverage (e.g 0.8)")
          .value("min_dist", &O::minDistance,
                 "when using camera positions and orientations only, minimum distance between "
                 "camera centers to form a pair")
          .value("max_dist", &O::maxDistance,
                 "when using camera positions and orientations only, maximum distance between "
                 "camera centers to form a pair")
          .value("max_angle", &O::maxAngleDegrees,
                 "when using camera positions and orientations only, maximum angle between "
                 "camera axes to form a pair, in degrees")
          .value("output,o", &O::output, "output pairs filename")
          .positional("input")
          .positional("views")
          .positional("output");
  return table;
}

int SelectPairsStage::run(const Views& views, const Tracks* givenTracks, Pairs& output,
                          const Options& o) {
  // Checked here as well as in the command-line entry, because run can be called directly with
  // options that no parser has seen.
  if (const auto refusal = o.check()) return printRefusal(*refusal);
  // Region files may carry transformations whose GDAL messages belong in this run's output.
  const LibraryMessagesToStreams libraryMessages;
  std::optional<Pairs> exclusion;
  if (!o.exclude.empty()) {
    exclusion.emplace();
    if (!exclusion->load(o.exclude)) return 1;
  }
  std::optional<Region> region;
  if (!o.bbox.empty()) {
    region.emplace();
    if (!region->loadFromFile(o.bbox)) {
      std::cerr << "Failed to read ROI from \"" << o.bbox << "\"" << std::endl;
      return 1;
    }
  }
  const Pairs* excluded = exclusion ? &*exclusion : nullptr;
  // Fewer than two views cannot form a pair. The run still prints its summary and succeeds,
  // leaving the output as it was given.
  if (views.size() > 1) {
    PairScores scores;
    if (givenTracks) {
      // Cropping and clustering change the tracks, so they work on a copy and the caller's stay as
      // they are.
      Tracks tracks = copySeenTracks(*givenTracks, views);
      if (region) {
        std::cout << "Cropping tracks to ROI... " << std::flush;
        // Cropping comes before clustering, so that points outside the region have no part in the
        // clusters.
        keepTracksInOrder(tracks, [&](const Track& track) {
          const Vec3& x = track.position;
          return region->contains(Point3(x[0], x[1], x[2]));
        });
        std::cout << tracks.size() << " tracks left" << std::endl;
      }
      if (o.spacing > 0) {
        std::cout << "Clustering tracks... " << std::flush;
        // Missing normals are filled in before the tracks are clustered. The clusters go to a
        // separate object, then swapped in, because the source is still being read.
        tracks.estimateMissingNormals(views, static_cast<float>(o.spacing));
        Tracks clusters;
        Tracks::cluster(tracks, clusters);
        tracks.swap(clusters);
        std::cout << tracks.size() << " clusters" << std::endl;
      }
      std::cout << "Selecting pairs from tracks... " << std::flush;
      // Any coverage other than 0 takes this branch, which needs no score matrix and does not use
      // the minimum and maximum per view.
      if (o.coverage != 0) {
        views.selectPairsByCoverage(tracks, excluded, o.coverage, output);
      } else {
        if (!makeScores(views, scores)) return 1;
        views.scorePairsFromTracks(tracks, scores);
        // Exclusion has to fall between scoring, which fills the matrix, and selection, which
        // reads it. The pairs added afterwards for unseen surface get the same reduced scores.
        if (excluded) views.excludePairs(*excluded, scores);
        selectPairsFromScores(views.ids(), scores, output, 1, o.min, o.max);
        addPairsOfUnseenSurface(views, tracks, scores, o.max, output);
      }
    } else {
      std::cerr << "Selecting pairs from camera positions and orientations only..." << std::flush;
      std::cout << std::flush;
      // A refusal here comes before any pair is added, so the output is unchanged when run returns
      // 1.
      if (!makeScores(views, scores)) return 1;
      views.scorePairsFromPoses(scores, o.minDistance, o.maxDistance,
                                o.maxAngleDegrees * kStatedPi / 180);
      if (excluded) views.excludePairs(*excluded, scores);
      selectPairsFromScores(views.ids(), scores, output, 1, o.min, o.max);
    }
  }
  std::cout << output.size() << " pairs selected, " << views.countViewsInPairs(output)
            << " views used" << std::endl;
  output.printStatistics(views, true);
  std::cout << std::endl;
  return 0;
}

int SelectPairs(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  SelectPairsStage::Options o;
  if (const std::optional<int> end = SelectPairsStage::optionTable().parse(argc, argv, o))
    return *end;
  // Options are refused before any input is resolved, so a bad value costs no loading time.
  if (const auto refusal = o.check()) return printRefusal(*refusal);

  plainViewsReadable = true;
  plainTracksReadable = true;
  ViewsInput views;
  if (!views.resolve(o.views)) return 1;
  // Read in place: the selection works on a copy of its own.
  TracksInput tracks;
  // Tracks are resolved only when named. The call to run repeats the same test and passes null
  // otherwise, which selects the scoring from poses.
  if (!o.input.empty() && !tracks.resolve(o.input)) return 1;
  PairsOutput output;
  if (!output.resolve(o.output)) return 1;
  if (SelectPairsStage::run(views.object(), o.input.empty() ? nullptr : &tracks.object(),
                            output.object(), o) != 0)
    return 1;
  // Reached only after a successful run, so a failed selection saves nothing. An output that is
  // not a file was filled in place and needs no saving.
  if (output.isFile() && !output.object().save(output.path())) return 1;
  return 0;
}

}  // namespace KVT
