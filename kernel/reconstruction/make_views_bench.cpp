// Timed runs of MakeViews and SelectPairs beside their references, each ratio printed:
// - MakeViews on the surveyed photo set (handles, launcher, enciphered log) against decoding its
//   8 photos, which it never does: below 5 %;
// - MakeViews on a synthetic block of 2000 photos and 1e6 tie points against loading the same
//   AT from its "bin" file: at most 1.5 times at 16 threads (the 1-thread time and the peak
//   memory are printed too);
// - SelectPairs on MakeViews' output against the clustering, scoring and selection of data/
//   called directly: at most 10 % above.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/system_memory.h"
#include "core/tool_launcher.h"
#include "data/calib.h"
#include "data/image_file.h"
#include "data/object_handles.h"
#include "data/pair_selection.h"
#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"
#include "kernel/reconstruction/make_views.h"
#include "kernel/reconstruction/select_pairs.h"
#include "testing/capture.h"
#include "testing/surveyed_block.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The shortest of `runs` timed calls, in seconds.
double fastest(int runs, const std::function<void()>& call) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    call();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

double megabytes(std::optional<std::uint64_t> bytes) {
  return bytes ? static_cast<double>(*bytes) / (1024.0 * 1024.0) : -1;
}

// MakeViews by handle through the launcher with an enciphered log, as the reconstruction runs it.
int makeViews(KVT::Calib& at, KVT::Views& views, KVT::Tracks& tracks,
              const std::filesystem::path& folder) {
  views = {};
  tracks = {};
  KVT::ObjectRegistration a(at), v(views), t(tracks);
  lvx::testing::RedirectedStreams quiet;  // the "Ending" lines
  return KVT::runToolInProcess(
      KVT::MakeViews,
      "MakeViews --input " + a.text() + " --views " + v.text() + " --tracks " + t.text(), folder,
      "MakeViews.log", true, true, true);
}

void surveyedPhotoSet() {
  auto block = lvx::testing::herzJesusBlock();
  if (!block) {
    std::cout << "herz-jesus-p8: the shared photo sets are absent, skipped" << std::endl;
    return;
  }
  lvx::testing::TempDir temp;
  KVT::Views views;
  KVT::Tracks tracks;
  const double tool = fastest(20, [&] { makeViews(block->calib, views, tracks, temp.path()); });
  const double decode = fastest(3, [&] {
    for (const KVT::Photo& photo : block->calib.photos) {
      KVT::PixelBuffer pixels;
      int width = 0, height = 0;
      if (!KVT::readImage(block->calib.absoluteImagePath(photo), pixels, width, height))
        std::cerr << "cannot decode " << photo.imagePath.string() << std::endl;
    }
  });
  std::printf(
      "herz-jesus-p8, 8 photos: MakeViews %.2f ms, decoding the photos %.1f ms: %.2f %% "
      "(target below 5 %%)\n",
      tool * 1e3, decode * 1e3, 100 * tool / decode);
}

void syntheticBlock() {
  lvx::testing::SyntheticBlockOptions o;
  o.strips = 40;
  o.photosPerStrip = 50;
  o.forwardOverlap = 0.6;
  o.sideOverlap = 0.3;
  o.tiePoints = 1000000;
  KVT::Calib at = lvx::testing::makeSyntheticBlock(o).calib;
  lvx::testing::TempDir temp;
  {
    lvx::testing::RedirectedStreams quiet;
    if (!at.save(temp / "AT.bin", KVT::Calib::kAllSections)) {
      std::cerr << "cannot save the AT" << std::endl;
      return;
    }
  }
  const double load = fastest(3, [&] {
    KVT::Calib loaded;
    lvx::testing::RedirectedStreams quiet;
    loaded.load(temp / "AT.bin", KVT::Calib::kAllSections, true);
  });

  KVT::Views views;
  KVT::Tracks tracks;
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const double single = fastest(1, [&] { makeViews(at, views, tracks, temp.path()); });
  omp_set_num_threads(16);
  const double sixteen = fastest(3, [&] { makeViews(at, views, tracks, temp.path()); });
  omp_set_num_threads(threads);
  std::printf(
      "2000 photos, 1e6 tie points: loading AT.bin %.0f ms; MakeViews by handle %.0f ms "
      "at 16 threads: %.2f times (target at most 1.5), %.0f ms at 1 thread; "
      "%zu views, %zu tracks kept; peak memory %.0f MB\n",
      load * 1e3, sixteen * 1e3, sixteen / load, single * 1e3, views.size(), tracks.size(),
      megabytes(KVT::processMemory().peakResident));

  // SelectPairs by handle, as the reconstruction runs it, against data/'s steps called directly.
  const double tool = fastest(3, [&] {
    KVT::Pairs pairs;
    KVT::ObjectRegistration v(views), t(tracks), p(pairs);
    lvx::testing::RedirectedStreams quiet;
    KVT::runToolInProcess(
        KVT::SelectPairs,
        "SelectPairs " + t.text() + " --views " + v.text() + " --output " + p.text(), temp.path(),
        "SelectPairs.log", true, true, true);
  });
  const double noLog = fastest(3, [&] {
    KVT::Pairs pairs;
    KVT::ObjectRegistration v(views), t(tracks), p(pairs);
    lvx::testing::RedirectedStreams quiet;
    KVT::runToolInProcess(
        KVT::SelectPairs,
        "SelectPairs " + t.text() + " --views " + v.text() + " --output " + p.text(), temp.path(),
        "", true, true, true);
  });
  std::printf("(SelectPairs without log: %.0f ms)\n", noLog * 1e3);
  size_t selected = 0;
  const double direct = fastest(3, [&] {
    KVT::Tracks copy = tracks;
    copy.estimateMissingNormals(views, 8);
    KVT::Tracks clusters;
    KVT::Tracks::cluster(copy, clusters);
    KVT::PairScores scores(views.size());
    views.scorePairsFromTracks(clusters, scores);
    KVT::Pairs pairs;
    KVT::selectPairsFromScores(views.ids(), scores, pairs, 1, 1, 4);
    KVT::addPairsOfUnseenSurface(views, clusters, scores, 4, pairs);
    selected = pairs.size();
  });
  std::printf(
      "SelectPairs on those views and tracks: %.0f ms, data/'s steps directly %.0f ms: "
      "%+.1f %% (target at most +10 %%); %zu pairs\n",
      tool * 1e3, direct * 1e3, 100 * (tool / direct - 1), selected);
}

}  // namespace

int main() {
  surveyedPhotoSet();
  syntheticBlock();
  return 0;
}
