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
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "kernel/reconstruction/library_messages.h"
#include "kernel/reconstruction/select_pairs_internal.h"
#include "kernel/reconstruction/track_filter.h"

namespace KVT {
namespace select_pairs {

std::optional<std::uint64_t> scoreMatrixBytes(std::uint64_t n) {
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t half = n % 2 == 0 ? n / 2 : (n + 1) / 2;
  const std::uint64_t other = n % 2 == 0 ? n + 1 : n;
  if (n == limit || (half != 0 && other > limit / half)) return std::nullopt;
  const std::uint64_t count = half * other;
  if (count > limit / sizeof(double)) return std::nullopt;
  return count * sizeof(double);
}

bool scoreMatrixFits(std::uint64_t viewCount, std::optional<std::uint64_t> available) {
  const auto bytes = scoreMatrixBytes(viewCount);
  if (bytes && (!available || *bytes <= *available)) return true;
  std::cerr << "Error: the pair scores of " << viewCount << " views need ";
  if (bytes)
    std::cerr << *bytes / (1024 * 1024) << " MB of memory, more than the "
              << *available / (1024 * 1024) << " MB available" << std::endl;
  else
    std::cerr << "more memory than can be addressed" << std::endl;
  return false;
}

}  // namespace select_pairs

namespace {

constexpr double kStatedPi = 3.1416;

// The tracks, in their order, with only the ids of the views in their visibility lists, less
// those left with none: the copy and the restriction in one parallel pass.
Tracks copySeenTracks(const Tracks& tracks, const Views& views) {
  Tracks copy(tracks.size());
  const int64_t n = static_cast<int64_t>(tracks.size());
#pragma omp parallel for schedule(static) if (n > 10000)
  for (int64_t i = 0; i < n; ++i) {
    const Track& in = tracks[static_cast<size_t>(i)];
    Track& out = copy[static_cast<size_t>(i)];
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
  keepTracksInOrder(copy, [](const Track& track) { return !track.visibility.empty(); });
  return copy;
}

// A score matrix of the views, or nothing (with a line) when it cannot fit in memory.
bool makeScores(const Views& views, PairScores& scores) {
  if (!select_pairs::scoreMatrixFits(views.size(), availableSystemMemory())) return false;
  scores.reset(views.size());
  return true;
}

}  // namespace

bool selectPairs(const SelectPairsParameters& p) {
  if (!p.views || !p.output) {
    std::cout << "Bad SelectPairs parameters" << std::endl;
    return false;
  }
  const Views& views = *p.views;
  Pairs& output = *p.output;
  if (views.size() > 1) {
    PairScores scores;
    if (p.tracks) {
      Tracks tracks = copySeenTracks(*p.tracks, views);
      if (p.region) {
        std::cout << "Cropping tracks to ROI... " << std::flush;
        keepTracksInOrder(tracks, [&](const Track& track) {
          const Vec3& x = track.position;
          return p.region->contains(Point3(x[0], x[1], x[2]));
        });
        std::cout << tracks.size() << " tracks left" << std::endl;
      }
      if (p.spacing > 0) {
        std::cout << "Clustering tracks... " << std::flush;
        tracks.estimateMissingNormals(views, static_cast<float>(p.spacing));
        Tracks clusters;
        Tracks::cluster(tracks, clusters);
        tracks.swap(clusters);
        std::cout << tracks.size() << " clusters" << std::endl;
      }
      std::cout << "Selecting pairs from tracks... " << std::flush;
      if (p.coverage != 0) {
        views.selectPairsByCoverage(tracks, p.exclusion, p.coverage, output);
      } else {
        if (!makeScores(views, scores)) return false;
        views.scorePairsFromTracks(tracks, scores);
        if (p.exclusion) views.excludePairs(*p.exclusion, scores);
        selectPairsFromScores(views.ids(), scores, output, 1, p.min, p.max);
      }
    } else {
      std::cerr << "Selecting pairs from camera positions and orientations only..." << std::flush;
      std::cout << std::flush;
      if (!makeScores(views, scores)) return false;
      views.scorePairsFromPoses(scores, p.minDistance, p.maxDistance,
                                p.maxAngleDegrees * kStatedPi / 180);
      if (p.exclusion) views.excludePairs(*p.exclusion, scores);
      selectPairsFromScores(views.ids(), scores, output, 1, p.min, p.max);
    }
  }
  std::cout << output.size() << " pairs selected, " << views.countViewsInPairs(output)
            << " views used" << std::endl;
  output.printStatistics(views, true);
  std::cout << std::endl;
  return true;
}

namespace {

struct Options {
  std::string views;
  std::string exclude;
  std::string bbox;
  std::string input;
  std::string output;
  SelectPairsParameters parameters;
};

// The numbers the parser cannot refuse by type: prints what is wrong.
bool checkOptions(const SelectPairsParameters& p) {
  if (p.max < 1) {
    std::cout << "the argument ('" << p.max
              << "') for option '--max' is invalid: at least 1 pair per view is needed"
              << std::endl;
    return false;
  }
  const struct {
    const char* name;
    double value;
  } numbers[] = {{"spacing", p.spacing},
                 {"coverage", p.coverage},
                 {"min_dist", p.minDistance},
                 {"max_dist", p.maxDistance},
                 {"max_angle", p.maxAngleDegrees}};
  for (const auto& n : numbers) {
    if (std::isnan(n.value)) {
      std::cerr << "Error: " << n.name << " is not a number" << std::endl;
      return false;
    }
  }
  return true;
}

}  // namespace

int SelectPairs(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  // Region files may carry transformations whose GDAL messages belong in this run's output.
  const LibraryMessagesToStreams libraryMessages;

  Options o;
  SelectPairsParameters& p = o.parameters;
  ToolCommandLine commandLine(
      "Selects optimal camera pairs, either from from camera positions and orientations only, or "
      "from tracks. The tracks can be clustered and/or cropped prior to computing pairs.\nUsage: "
      "SelectPairs [views_filename [output_filename]]");
  commandLine
      .value<std::string>("views,v", &o.views, std::string("views.") + binExtension(),
                          "views filename")
      .value<std::string>(
          "exclude", &o.exclude,
          "filename of pairs that should not be considered (default: consider all pairs)")
      .value<std::string>("bbox", &o.bbox,
                          "bounding box used to crop tracks, as a filename or in \"xmin ymin zmin "
                          "xmax ymax zmax\" format")
      .value<std::string>(
          "input,i", &o.input,
          "tracks filename. If not specified, only use camera positions and orientations")
      .value<double>("spacing", &p.spacing, "spacing used to cluster tracks, in pixels")
      .value<int>("min", &p.min, "minimum number of pairs selected per reference view")
      .value<int>("max", &p.max, "maximum number of pairs selected per reference view")
      .value<double>("coverage", &p.coverage,
                     "activates coverage criterion (input needed): percent of coverage (e.g 0.8)")
      .value<double>("min_dist", &p.minDistance,
                     "when using camera positions and orientations only, minimum distance between "
                     "camera centers to form a pair")
      .value<double>("max_dist", &p.maxDistance,
                     "when using camera positions and orientations only, maximum distance between "
                     "camera centers to form a pair")
      .value<double>("max_angle", &p.maxAngleDegrees,
                     "when using camera positions and orientations only, maximum angle between "
                     "camera axes to form a pair, in degrees")
      .value<std::string>("output,o", &o.output, "pairs.txt", "output pairs filename")
      .positional("input")
      .positional("views")
      .positional("output");
  if (const std::optional<int> end = commandLine.parse(argc, argv)) return *end;
  if (!checkOptions(p)) return 1;

  plainViewsReadable = true;
  plainTracksReadable = true;

  ViewsInput views;
  if (!views.resolve(o.views)) return 1;
  p.views = &views.object();

  Pairs exclusion;
  if (!o.exclude.empty()) {
    if (!exclusion.load(o.exclude)) return 1;
    p.exclusion = &exclusion;
  }
  // Read in place: the selection works on a copy of its own.
  TracksInput tracks;
  if (!o.input.empty()) {
    if (!tracks.resolve(o.input)) return 1;
    p.tracks = &tracks.object();
  }
  Region region;
  if (!o.bbox.empty()) {
    if (!region.loadFromFile(o.bbox)) {
      std::cerr << "Failed to read ROI from \"" << o.bbox << "\"" << std::endl;
      return 1;
    }
    p.region = &region;
  }

  PairsOutput output;
  if (!output.resolve(o.output)) return 1;
  p.output = &output.object();
  if (!selectPairs(p)) return 1;
  if (output.isFile() && !output.object().save(output.path())) return 1;
  return 0;
}

}  // namespace KVT
