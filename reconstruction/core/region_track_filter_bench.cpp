// Filtering 10^6 tracks of 5 views each by a region of the herz-jesus facade placed on the globe
// (region in UTM zone 32, tracks and cameras earth-centred), on all cores: RegionTrackFilter beside
// PROJ's batched transformation of the same points followed by CGAL's segment and box test.
// Prints both times, their ratio and the process's peak memory.

#include <CGAL/intersections.h>
#include <omp.h>
#include <proj.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>

#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/srs_transformation.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "reconstruction/core/region_operations.h"

namespace {

using KVT::Point3;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTracks = 1000000;
constexpr int kViewsPerTrack = 5;
const char* const kUtm = "EPSG:32632";

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux ru_maxrss counts kilobytes, so this gives megabytes. It is the highest value over the
// whole run, with the setup and both methods included.
long peakMemoryMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// The reference: per thread its own PROJ context and transformation, each thread's positions
// carried in one batch, then CGAL's tests in UTM.
std::size_t referenceCount(const KVT::Tracks& tracks, const std::map<int32_t, KVT::Vec3>& centers,
                           const KVT::Box3& box) {
  // The reduction gives each thread its own copy starting at 0 and adds the copies up at the end
  // of the parallel block.
  std::size_t accepted = 0;
#pragma omp parallel reduction(+ : accepted)
  {
    // A PROJ context and the transformations made from it must not be used by several threads at
    // once, so each thread makes its own. The time for this counts towards the reference.
    PJ_CONTEXT* context = proj_context_create();
    PJ* transformation = proj_create_crs_to_crs(context, "EPSG:4978", kUtm, nullptr);
    // Overwrites the three values in place, as a batch of one point; the null with count 0 stands
    // for no time coordinate.
    const auto toUtm = [&](double& x, double& y, double& z) {
      proj_trans_generic(transformation, PJ_FWD, &x, sizeof(double), 1, &y, sizeof(double), 1, &z,
                         sizeof(double), 1, nullptr, 0, 0);
    };
    // Repeated in each thread, since it uses that thread's own transformation.
    std::map<int32_t, Point3> utmCenters;
    for (const auto& [id, c] : centers) {
      double x = c[0], y = c[1], z = c[2];
      toUtm(x, y, z);
      utmCenters[id] = Point3(x, y, z);
    }
    const int threads = omp_get_num_threads(), thread = omp_get_thread_num();
    // Multiplying before dividing makes the shares meet without gap or overlap: 10 tracks on 4
    // threads start at 0, 2, 5 and 7, and the last share ends at 10.
    const std::size_t begin = tracks.size() * thread / threads;
    const std::size_t end = tracks.size() * (thread + 1) / threads;
    // One array per coordinate lets a single call below carry the thread's whole share in place.
    std::vector<double> x(end - begin), y(end - begin), z(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      x[i - begin] = tracks[i].position[0];
      y[i - begin] = tracks[i].position[1];
      z[i - begin] = tracks[i].position[2];
    }
    proj_trans_generic(transformation, PJ_FWD, x.data(), sizeof(double), x.size(), y.data(),
                       sizeof(double), y.size(), z.data(), sizeof(double), z.size(), nullptr, 0, 0);
    for (std::size_t i = begin; i < end; ++i) {
      const Point3 p(x[i - begin], y[i - begin], z[i - begin]);
      // Counts the faces as inside, as the filter does. The loop then stops at the first view
      // whose line of sight meets the box, also like the filter, so neither method does extra
      // segment tests.
      bool in = !box.has_on_unbounded_side(p);
      for (std::size_t k = 0; !in && k < tracks[i].visibility.size(); ++k)
        in = CGAL::do_intersect(KVT::GeoKernel::Segment_3(p, utmCenters[tracks[i].visibility[k]]),
                                box);
      accepted += in;
    }
    // The transformation belongs to the context and has to go before it.
    proj_destroy(transformation);
    proj_context_destroy(context);
  }
  return accepted;
}

}  // namespace

int main() {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  std::optional<lvx::testing::SurveyedBlock> survey = lvx::testing::herzJesusBlock(options);
  if (!survey) {
    std::printf("skipped: herz-jesus-p8 is not in the datasets folder\n");
    return 0;
  }
  KVT::Calib at = survey->calib;
  lvx::testing::PreparedProject::placeOnTheGlobe(at, lvx::testing::HerzJesusProject::upright(),
                                                 lvx::testing::HerzJesusProject::kHeight);
  KVT::Views views;
  std::map<int32_t, KVT::Vec3> centers;
  std::vector<int32_t> ids;
  for (const KVT::Photo& photo : at.photos) {
    KVT::View view;
    view.id = photo.id;
    view.camera.center = at.poses.find(photo.poseId)->transform.center;
    views.insert(view);
    centers[photo.id] = view.camera.center;
    ids.push_back(photo.id);
  }

  // Tie points jittered by half a metre, each seen by five of the photos.
  std::mt19937_64 random(7);
  // The fixed seed above gives the same engine sequence on each run, so times from one build
  // compare on the same tracks.
  std::normal_distribution<double> jitter(0, 0.5);
  KVT::Tracks tracks(kTracks);
  // The tie points are used again and again through the modulo until there are kTracks tracks; the
  // jitter keeps the repeats apart.
  for (std::size_t i = 0; i < kTracks; ++i) {
    const KVT::Vec3& p = at.tiePoints[i % at.tiePoints.size()].position;
    tracks[i].position = {p[0] + jitter(random), p[1] + jitter(random), p[2] + jitter(random)};
    // Shuffling all ids and taking the front gives five different photos per track. There must be
    // at least kViewsPerTrack ids, or the range would run past the end.
    std::shuffle(ids.begin(), ids.end(), random);
    tracks[i].visibility.assign(ids.begin(), ids.begin() + kViewsPerTrack);
  }

  // The slice of the region test: the middle fifth in easting, the lower half in height.
  KVT::SRSTransformation toUtm("EPSG:4978", kUtm);
  // The starting values lie far outside any UTM coordinate, so the first point replaces both
  // bounds on each axis.
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const KVT::CalibPoint& point : at.tiePoints) {
    const KVT::Vec3 u = toUtm.transformOrKeep(point.position);
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], u[a]), hi[a] = std::max(hi[a], u[a]);
  }
  const auto share = [&](int axis, double f) { return lo[axis] + f * (hi[axis] - lo[axis]); };
  KVT::Region region;
  region.kind = KVT::Region::Box3D;
  region.cuboid = KVT::makeBox3(share(0, 0.4), lo[1], lo[2], share(0, 0.6), hi[1], share(2, 0.5));
  // The order matters: first from the region's system to the target, then back.
  region.shareTransformations(std::make_shared<KVT::SRSTransformation>(kUtm, "EPSG:4978"),
                              std::make_shared<KVT::SRSTransformation>("EPSG:4978", kUtm));

  // The clock starts before the filter is built, so carrying the optical centres over is counted,
  // as it is in the reference.
  const Clock::time_point ours = Clock::now();
  const KVT::RegionTrackFilter filter(region, views);
  std::size_t accepted = 0;
#pragma omp parallel for reduction(+ : accepted) schedule(static)
  // The threads share one filter, whose accepts only reads; each true adds 1 to the thread's own
  // sum.
  for (std::size_t i = 0; i < tracks.size(); ++i) accepted += filter.accepts(tracks[i]);
  const double oursSeconds = seconds(ours);

  const Clock::time_point reference = Clock::now();
  // Takes the bare box, already in UTM, and the earth-centred centres, which it carries over
  // itself.
  const std::size_t referenceAccepted = referenceCount(tracks, centers, region.cuboid);
  const double referenceSeconds = seconds(reference);

  // The two counts are printed side by side for the reader; the program does not compare them and
  // returns 0 whatever they are.
  std::printf("%zu tracks of %d views on %d threads: %zu accepted (reference %zu)\n", kTracks,
              kViewsPerTrack, omp_get_max_threads(), accepted, referenceAccepted);
  // A ratio below 1 means that the filter was the faster one. The goal is only part of the text
  // and is not enforced.
  std::printf("RegionTrackFilter %.3f s, PROJ batch + CGAL %.3f s, ratio %.2f (goal <= 1.3)\n",
              oursSeconds, referenceSeconds, oursSeconds / referenceSeconds);
  std::printf("peak memory of the process %ld MB\n", peakMemoryMB());
  return 0;
}
