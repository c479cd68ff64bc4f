// The second half of a MakeTiePoints run: tracks from the symmetric matches, validated in photo
// triplets, then triangulated and filtered, with their histograms and debugging export.

#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <unordered_map>

#include "at/base/photo_triplets.h"
#include "at/base/triangulation.h"
#include "at/features/make_tie_points_internal.h"
#include "at/features/tracks_cleaner.h"
#include "data/calib.h"

namespace KVT {

namespace {

// Finds the representative of u's track, the node that is its own parent. On the way each visited
// node is linked to its grandparent: in the chain 3, 2, 1, 0 node 3 is moved to 1, then 0 is
// reached. Because even a lookup writes to `parent`, calls must not overlap between threads.
std::uint32_t rootOf(std::vector<std::uint32_t>& parent, std::uint32_t u) {
  while (parent[u] != u) {
    parent[u] = parent[parent[u]];
    u = parent[u];
  }
  return u;
}

// A photo of a triplet as the acceptance test needs it.
struct TripletPhoto {
  // The pointers refer to elements of the block and of the engine's keypoint sets, so neither may
  // be resized while one is in use.
  const Photo* photo = nullptr;
  const Camera* camera = nullptr;
  KVT::Affine_3 projection;
  double threshold = 0;
  // The number of the photo's first keypoint among all track nodes; keypoint i is node offset + i.
  std::uint32_t offset = 0;
  const KeypointSet* keypoints = nullptr;
};

}  // namespace

// Joins the tracks of u and v by hanging the smaller under the larger, which keeps the paths
// short. `size` is right only at a root.
void mergeTrackNodes(std::vector<std::uint32_t>& parent, std::vector<std::uint32_t>& size,
                     std::uint32_t u, std::uint32_t v) {
  const std::uint32_t ru = rootOf(parent, u), rv = rootOf(parent, v);
  // Without this return, a repeated match would make a root its own child and double its size.
  if (ru == rv) return;
  if (size[ru] < size[rv]) {
    parent[ru] = rv;
    size[rv] += size[ru];
  } else {
    parent[rv] = ru;
    size[ru] += size[rv];
  }
}

void printTrackHistogram(const std::vector<CalibPoint>& tracks, const std::string& title) {
  // The last bin collects everything from 10 upwards, so a track of 14 measures is printed under
  // size 10.
  std::uint64_t counts[11] = {};
  for (const CalibPoint& t : tracks) ++counts[std::min<std::size_t>(t.measures.size(), 10)];
  std::cout << "\n" << title << tracks.size() << "\n";
  for (int k = 0; k <= 10; ++k) std::cout << counts[k] << "\ttracks of size " << k << "\n";
  std::cout << std::endl;
}

// Joins the match lists two at a time through the photo they share, so two lists are enough and
// the third need not agree. With ab = (5, 7), ac = (5, 9) and bc = (7, 4), the first join gives
// (5, 7, 9) and the second (5, 7, 4). The set drops triples found by more than one join.
void MakeTiePointsEngine::tripletMatches(const std::array<std::int32_t, 3>& triplet,
                                         std::set<KeypointTriple>& triples) const {
  const auto [a, b, c] = triplet;
  const auto listOf = [this](std::int32_t p, std::int32_t q) -> const std::vector<KeypointMatch>* {
    // Pairs are looked up in the triplet's order; a list stored under the reversed pair counts as
    // absent.
    const auto it = forwardMatches.find({p, q});
    return it == forwardMatches.end() ? nullptr : &it->second;
  };
  const std::vector<KeypointMatch>* ab = listOf(a, b);
  const std::vector<KeypointMatch>* ac = listOf(a, c);
  const std::vector<KeypointMatch>* bc = listOf(b, c);
  const auto asIndex = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
  if (ab && ac) {
    std::unordered_map<std::uint32_t, std::uint32_t> aToB;
    for (const KeypointMatch& m : *ab) aToB.emplace(m.first, m.second);  // first match kept
    for (const KeypointMatch& m : *ac) {
      const auto it = aToB.find(m.first);
      if (it != aToB.end())
        triples.insert({asIndex(m.first), asIndex(it->second), asIndex(m.second)});
    }
  }
  if (ab && bc) {
    std::unordered_map<std::uint32_t, std::uint32_t> bToC;
    for (const KeypointMatch& m : *bc) bToC.emplace(m.first, m.second);
    for (const KeypointMatch& m : *ab) {
      const auto it = bToC.find(m.second);
      if (it != bToC.end())
        triples.insert({asIndex(m.first), asIndex(m.second), asIndex(it->second)});
    }
  }
  if (ac && bc) {
    std::unordered_map<std::uint32_t, std::uint32_t> cToB;
    for (const KeypointMatch& m : *bc) cToB[m.second] = m.first;  // a later match replaces
    for (const KeypointMatch& m : *ac) {
      const auto it = cToB.find(m.second);
      if (it != cToB.end())
        triples.insert({asIndex(m.first), asIndex(it->second), asIndex(m.second)});
    }
  }
}

// Treats each keypoint as a node and merges the nodes of every triple that passes the geometric
// test; each merged group becomes a tie point. It uses up the matches and keypoints, so these must
// be loaded again before another call.
void MakeTiePointsEngine::buildTracks() {
  std::set<PhotoPair> validPairs;
  // Pairs with too few matches do not help to form triplets, but their lists stay in
  // forwardMatches, where tripletMatches can still read them.
  for (const auto& [pair, matches] : forwardMatches)
    if (static_cast<long long>(matches.size()) >= nbMatches) validPairs.insert(pair);
  std::set<PhotoTriplet> tripletSet;
  listTripletsFromPairs(validPairs, tripletSet);
  const std::vector<PhotoTriplet> triplets(tripletSet.begin(), tripletSet.end());

  const std::size_t photoCount = at->photos.size();
  std::vector<std::uint32_t> offset(photoCount + 1, 0);
  for (std::size_t j = 0; j < photoCount; ++j) {
    // The sum is made in 64 bits so that it cannot wrap before the check. Photos with 100, 50 and
    // 70 keypoints get offsets 0, 100 and 150, with 220 nodes in total.
    const std::uint64_t next = std::uint64_t{offset[j]} + keypointSets[j].size();
    if (next >= std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("MakeTiePoints: more keypoints than tracks can number");
    offset[j + 1] = static_cast<std::uint32_t>(next);
  }
  const std::uint32_t N = offset[photoCount];
  // At first each keypoint is a track of its own, of size 1.
  std::vector<std::uint32_t> parent(N), size(N, 1);
  for (std::uint32_t n = 0; n < N; ++n) parent[n] = n;

  const auto tripletPhoto = [&](std::int32_t id) -> std::optional<TripletPhoto> {
    const long long j = photoPosition(id);
    if (j < 0) return std::nullopt;
    TripletPhoto t;
    t.photo = &at->photos[static_cast<std::size_t>(j)];
    const auto camera = at->cameras.find(t.photo->cameraId);
    const std::optional<KVT::Affine_3> projection = at->projectionMatrix(*t.photo);
    // The camera iterator is dereferenced only after this test. A photo without position, camera
    // or projection makes its triplets unusable.
    if (camera == at->cameras.end() || !projection) return std::nullopt;
    t.camera = &*camera;
    t.projection = *projection;
    t.threshold = pixelThreshold(*camera, inlierThresholdRatio);
    t.offset = offset[static_cast<std::size_t>(j)];
    t.keypoints = &keypointSets[static_cast<std::size_t>(j)];
    return t;
  };

  const long long tripletCount = static_cast<long long>(triplets.size());
#pragma omp parallel for schedule(static)
  for (long long k = 0; k < tripletCount; ++k) {
    const PhotoTriplet& triplet = triplets[static_cast<std::size_t>(k)];
    std::array<TripletPhoto, 3> photos;
    bool complete = true;
    for (int p = 0; p < 3; ++p) {
      const std::optional<TripletPhoto> t = tripletPhoto(triplet[p]);
      if (!t)
        complete = false;
      else
        photos[p] = *t;
    }
    // A triplet is used with all three photos or not at all.
    if (!complete) continue;
    std::set<KeypointTriple> triples;
    tripletMatches(triplet, triples);
    for (const KeypointTriple& triple : triples) {
      TriangulationInput input;
      bool known = true;
      for (int p = 0; p < 3; ++p) {
        const std::size_t i = static_cast<std::size_t>(triple[p]);
        // An index outside the photo's keypoints drops the triple. A negative one becomes a huge
        // unsigned value and is caught too.
        if (i >= photos[p].keypoints->size()) known = false;
        if (!known) break;
        input.observations.push_back(
            {photos[p].projection,
             photos[p].camera->undistortPixel(photos[p].keypoints->positions[i])});
      }
      if (!known) continue;
      const std::optional<Vec3> X = triangulatePoint(input, 3);
      if (!X) continue;
      bool accepted = true;
      for (int p = 0; p < 3 && accepted; ++p) {
        double depth = 0;
        const Vec2 pixel = at->projectWithPose(*photos[p].photo, *X, depth);
        const Vec2& seen = photos[p].keypoints->positions[static_cast<std::size_t>(triple[p])];
        const double d2 = (pixel[0] - seen[0]) * (pixel[0] - seen[0]) +
                          (pixel[1] - seen[1]) * (pixel[1] - seen[1]);
        // The point must lie in front of all three cameras and land near each keypoint. Comparing
        // squares saves a root: with threshold 2, an offset of (1, 1.5) gives 3.25 <= 4 and
        // passes, while (2, 1) gives 5 and fails.
        accepted = depth > 0 && d2 <= photos[p].threshold * photos[p].threshold;
      }
      if (!accepted) continue;
#pragma omp critical(makeTiePointsMerge)
      {
        // Two merges link all three nodes. Triples that share a keypoint grow into one longer
        // track, across more than three photos. Both calls write to the shared arrays, hence the
        // critical section.
        mergeTrackNodes(parent, size, photos[0].offset + static_cast<std::uint32_t>(triple[0]),
                        photos[1].offset + static_cast<std::uint32_t>(triple[1]));
        mergeTrackNodes(parent, size, photos[1].offset + static_cast<std::uint32_t>(triple[1]),
                        photos[2].offset + static_cast<std::uint32_t>(triple[2]));
      }
    }
  }
  // The triples are merged by now, so the match memory is released before the points are built.
  MatchTable().swap(forwardMatches);
  MatchTable().swap(backwardMatches);

  std::vector<std::int32_t> trackOf(N, -1);
  std::int32_t tracks = 0;
  // Only roots of merged groups get a number; single keypoints keep -1 and are skipped below. The
  // grouping does not depend on the order of merges, but which node is root does, so the order of
  // the tracks can differ between runs with several threads.
  for (std::uint32_t n = 0; n < N; ++n)
    if (parent[n] == n && size[n] > 1) trackOf[n] = tracks++;
  std::vector<CalibPoint> points(static_cast<std::size_t>(tracks));
  std::vector<std::array<std::int32_t, 3>> colourSums(static_cast<std::size_t>(tracks));
  for (std::size_t j = 0; j < photoCount; ++j) {
    const KeypointSet& set = keypointSets[j];
    for (std::size_t i = 0; i < set.size(); ++i) {
      // Measures are appended by photo position, then keypoint index. If triples joined two
      // keypoints of one photo, both become measures.
      const std::int32_t t = trackOf[rootOf(parent, offset[j] + static_cast<std::uint32_t>(i))];
      if (t < 0) continue;
      CalibPoint& point = points[static_cast<std::size_t>(t)];
      point.measures.push_back({-1, at->photos[j].id, set.positions[i][0], set.positions[i][1]});
      const KeypointColour& c = set.colours[i];
      std::array<std::int32_t, 3>& sum = colourSums[static_cast<std::size_t>(t)];
      if (point.measures.size() == 1)
        sum = {c.r, c.g, c.b};
      else
        sum = {sum[0] + c.r, sum[1] + c.g, sum[2] + c.b};
    }
  }
  for (std::size_t t = 0; t < points.size(); ++t) {
    // At least 2, since only merged groups were numbered, so the division is defined. The mean is
    // truncated: 10, 11 and 11 give 10.
    const std::int32_t n = static_cast<std::int32_t>(points[t].measures.size());
    for (int channel = 0; channel < 3; ++channel)
      points[t].flags[channel] = static_cast<std::uint8_t>(colourSums[t][channel] / n);
  }
  for (KeypointSet& set : keypointSets) set.clear();
  keypointSets.clear();
  // Replaces the block's earlier tie points. The new ones have measures and colours but no
  // computed position until filterTracks.
  at->tiePoints.swap(points);
  printTrackHistogram(at->tiePoints, "Tracks before filtering: #");
}

// Works on the block's tie points alone, so it follows buildTracks and needs no keypoints.
void MakeTiePointsEngine::filterTracks() {
  TracksCleaner(*at, threads).triangulateTracks(angleMin, inlierThresholdRatio, nbPhotos);
  printTrackHistogram(at->tiePoints, "Tracks after filtering: #");
}

bool MakeTiePointsEngine::exportTracks(const std::string& fileName) const {
  std::ofstream out(fileName, std::ios::out | std::ios::trunc);
  if (!out) return false;
  // The classic locale keeps a decimal point and ungrouped digits whatever the global locale is.
  out.imbue(std::locale::classic());
  out << std::setprecision(6);
  out << "<tracks>\n";
  const std::size_t count = std::min<std::size_t>(at->tiePoints.size(), 511);
  for (std::size_t t = 0; t < count; ++t) {
    out << "\t<track>\n";
    // The width applies only to the next item, so it is set again for each id: photo 3 becomes
    // 00000003.jpg. Six significant digits turn 1234.5678 into 1234.57.
    for (const ImageMeasure& m : at->tiePoints[t].measures)
      out << "\t\t<v x=\"" << m.x << "\" y=\"" << m.y << "\" img=\"" << std::setw(8)
          << std::setfill('0') << m.photoId << std::setfill(' ') << ".jpg\" />\n";
    out << "\t</track>\n";
  }
  out << "</tracks>\n";
  // Closing flushes the buffer, so a write that fails only at this point still makes the result
  // false.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace KVT
