/*
 * Turns tie points and pairwise matches into tracks by linking keypoint observations in a graph
 * and reading its connected groups back as points. Both builders share the same path: each
 * keypoint gets a dense slot, a slot gets a vertex once a tie point or an accepted match needs it,
 * and the surviving groups become measures. The multi-view tracks have to be built first, because
 * the two-view builder leaves out the observations they use. Both work in normalised undistorted
 * coordinates, so the conversion to pixels belongs after them and must run once.
 */
#include "at/global/component_tracks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>

#include "at/global/observation_groups.h"

namespace KVT {

namespace {

// Marks a slot that has no vertex yet. It is a vertex value; missing slots are reported by the
// separate, wider kNoSlot.
constexpr std::uint32_t kNone = ObservationGroups::kNone;

// Every keypoint of the table gets a slot in one dense range, photo after photo, so that the
// track builders reach an observation's vertex by indexing instead of searching a tree.
class ObservationSlots {
 public:
  explicit ObservationSlots(const KeypointTable& keypoints) {
    std::vector<std::int32_t> ids;
    ids.reserve(keypoints.size());
    for (const auto& entry : keypoints) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    // Example: photos 2 and 5 with 3 and 4 keypoints get offsets 0 and 3 and a total size of 7, so
    // keypoint 1 of photo 5 has slot 4. A photo without keypoints still gets a range, with count
    // 0. Slots hold only as long as the table's keypoint counts do not change.
    for (std::int32_t id : ids) {
      const std::size_t count = keypoints.at(id).positions.size();
      ranges_[id] = {size_, count};
      size_ += count;
    }
  }

  std::size_t size() const { return size_; }

  struct Range {
    std::size_t offset = 0;
    std::size_t count = 0;
  };
  // The photo's slots; none when the table has no entry for it.
  const Range* range(std::int32_t photoId) const {
    const auto it = ranges_.find(photoId);
    return it == ranges_.end() ? nullptr : &it->second;
  }
  // The slot of a keypoint; kNone when the table does not hold it.
  std::size_t slot(std::int32_t photoId, std::int64_t keypoint) const {
    const Range* r = range(photoId);
    if (!r || keypoint < 0 || static_cast<std::size_t>(keypoint) >= r->count) return kNoSlot;
    return r->offset + static_cast<std::size_t>(keypoint);
  }
  static constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();

 private:
  std::unordered_map<std::int32_t, Range> ranges_;
  std::size_t size_ = 0;
};

// Vertices created on demand for the observations of slots.
class ObservationGraph : public ObservationGroups {
 public:
  explicit ObservationGraph(std::size_t slots) : vertexOfSlot_(slots, kNone) {}

  std::uint32_t vertexOf(std::size_t slot) const { return vertexOfSlot_[slot]; }
  // Returns the slot's vertex and creates it on first use; `o` is read only then, so it must be
  // the observation that belongs to the slot.
  std::uint32_t vertex(std::size_t slot, const Observation& o) {
    std::uint32_t& v = vertexOfSlot_[slot];
    if (v == kNone) v = add(o);
    return v;
  }

 private:
  std::vector<std::uint32_t> vertexOfSlot_;
};

// The pairs of the match table in ascending order, so that the builders do not depend on the
// table's hashing.
std::vector<const MatchTable::value_type*> sortedEntries(const MatchTable& matches) {
  std::vector<const MatchTable::value_type*> entries;
  entries.reserve(matches.size());
  for (const auto& entry : matches) entries.push_back(&entry);
  // The pointers refer into the caller's table, which must outlive them unchanged.
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// Measures follow the order of `members`, and the position is left for the caller to set. The
// graph must come from this same keypoint table, since the position index is not checked here.
KVT::CalibPoint makeTrack(const ObservationGraph& graph, const std::vector<std::uint32_t>& members,
                          const KeypointTable& keypoints) {
  KVT::CalibPoint track;
  track.measures.reserve(members.size());
  for (std::uint32_t v : members) {
    const Observation& o = graph.observation(v);
    const KVT::Vec2& p =
        keypoints.at(o.photoId).positions[static_cast<std::size_t>(o.keypointIndex)];
    track.measures.push_back({o.keypointIndex, o.photoId, p[0], p[1]});
  }
  return track;
}

// What the reprojection test of a component photo needs.
struct PhotoGeometry {
  // Points into the component's own cameras. Null means that the photo is in the component but
  // lacks its camera or pose.
  const KVT::Camera* camera = nullptr;
  KVT::RigidTransform pose;
  double threshold = 0;  // normalised units
};

// The normalised undistorted position of a world point seen from a photo: projected to pixels
// with the lens distortion, then brought back the way keypoints were. Nothing behind the camera.
std::optional<KVT::Vec2> reproject(const PhotoGeometry& g, const KVT::Vec3& point) {
  double depth = 0;
  const KVT::Vec2 pixel = g.camera->project(g.pose.apply(point), depth);
  // Written as a negation so that a NaN depth is rejected too.
  if (!(depth > 0)) return std::nullopt;
  return g.camera->undistortNormalized(g.camera->pixelToNormalized(pixel));
}

}  // namespace

// Strict, so equal counts give false both ways; as a sort order it puts the largest component
// first.
bool hasMorePhotos(const DurevEZComponent& a, const DurevEZComponent& b) {
  return a.at.photos.size() > b.at.photos.size();
}

void computeTracksL3(const KVT::Calib& component, const KeypointTable& keypoints,
                     const MatchTable& matches, std::vector<KVT::CalibPoint>& tracks,
                     double ratio) {
  // `tracks` is emptied before the tie points are read, so it must not be the component's own tie
  // point vector.
  tracks.clear();
  const ObservationSlots slots(keypoints);
  ObservationGraph graph(slots.size());

  // Seeds: the component's tie points; an observation keeps the first tie point that has it.
  std::vector<std::uint32_t> tieOf;
  for (std::size_t k = 0; k < component.tiePoints.size(); ++k) {
    std::uint32_t previous = kNone;
    for (const KVT::ImageMeasure& m : component.tiePoints[k].measures) {
      const std::size_t slot = slots.slot(m.photoId, m.keypointIndex);
      // A measure without a keypoint in the table is skipped, and the chain continues from the one
      // before it.
      if (slot == ObservationSlots::kNoSlot) continue;
      const std::uint32_t v = graph.vertex(slot, {m.photoId, m.keypointIndex});
      // A new vertex carries the next number, equal to the size of tieOf; an observation shared
      // with an earlier tie point has a lower number and keeps its first owner. The link below
      // then joins both tie points, and the split further down parts them again.
      if (v == tieOf.size()) tieOf.push_back(static_cast<std::uint32_t>(k));
      if (previous != kNone) graph.link(previous, v);
      previous = v;
    }
  }
  // Taken before matches add vertices: from here on, a vertex below seedCount is a tie point's own
  // observation, and tieOf is valid only for those.
  const std::uint32_t seedCount = static_cast<std::uint32_t>(tieOf.size());

  std::unordered_map<std::int32_t, PhotoGeometry> geometry;
  for (const KVT::Photo& photo : component.photos) {
    // The entry is created before the checks, so a photo without camera or pose still counts as
    // inside the component and is not mistaken for an outside photo that links untested.
    PhotoGeometry& g = geometry[photo.id];
    const auto camera = component.cameras.find(photo.cameraId);
    const auto pose = component.poses.find(photo.poseId);
    if (camera == component.cameras.end() || pose == component.poses.end()) continue;
    g.camera = &*camera;
    g.pose = pose->transform;
    // With ratio 0.003, an image side of 1000 pixels and focal length 1000, this is 3 / 1000 =
    // 0.003.
    g.threshold = camera->pixelThreshold(ratio) / camera->focalLength;
  }

  // Order affects the result: a match is judged by the vertices that exist when its turn comes, so
  // an earlier pair can make a later one link.
  for (const MatchTable::value_type* entry : sortedEntries(matches)) {
    const auto [i, j] = entry->first;
    const ObservationSlots::Range* ri = slots.range(i);
    const ObservationSlots::Range* rj = slots.range(j);
    if (!ri || !rj) continue;
    const bool inI = geometry.count(i) != 0, inJ = geometry.count(j) != 0;
    for (const KeypointMatch& match : entry->second) {
      if (match.first >= ri->count || match.second >= rj->count) continue;
      const std::size_t s1 = ri->offset + match.first, s2 = rj->offset + match.second;
      const Observation o1{i, static_cast<std::int32_t>(match.first)};
      const Observation o2{j, static_cast<std::int32_t>(match.second)};
      // Only looks the vertices up; creating them here would make keypoints of rejected matches
      // count as known.
      const std::uint32_t v1 = graph.vertexOf(s1), v2 = graph.vertexOf(s2);
      // No test when both keypoints already have vertices, or when both photos are outside the
      // component. The second case lets a chain grow away from it: tie point to photo 5, then
      // photo 5 to photo 6.
      bool linked = (v1 != kNone && v2 != kNone) || (!inI && !inJ);
      if (!linked) {
        // One side names a tie point of the component; the other keypoint may join it.
        const std::uint32_t known = v1 != kNone ? v1 : v2;
        const Observation& other = v1 != kNone ? o2 : o1;
        // A match that names no tie point (both keypoints new, or one reached only through
        // another match) has nothing to test against: it does not link.
        if (known == kNone || known >= seedCount) continue;
        const KVT::CalibPoint& tie = component.tiePoints[tieOf[known]];
        const bool seen =
            std::any_of(tie.measures.begin(), tie.measures.end(),
                        [&](const KVT::ImageMeasure& m) { return m.photoId == other.photoId; });
        if (seen) continue;
        const auto g = geometry.find(other.photoId);
        if (g == geometry.end()) {
          linked = true;
        } else if (g->second.camera) {
          const std::optional<KVT::Vec2> p = reproject(g->second, tie.position);
          const KVT::Vec2& k =
              keypoints.at(other.photoId).positions[static_cast<std::size_t>(other.keypointIndex)];
          // Strictly below the threshold: at 0.003, a distance of 0.00297 joins and 0.00303 does
          // not. A point behind the camera gives no position and does not link.
          linked = p && std::hypot((*p)[0] - k[0], (*p)[1] - k[1]) < g->second.threshold;
        }
      }
      if (!linked) continue;
      const std::uint32_t a = graph.vertex(s1, o1);
      const std::uint32_t b = graph.vertex(s2, o2);
      graph.link(a, b);
    }
  }

  std::vector<std::vector<std::uint32_t>> groups = graph.groups();
  // The size is read again on each pass because split groups are appended and must be visited too.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<std::uint32_t> group = std::move(groups[g]);
    // Left empty unless refilled at the end of the pass, so groups dropped or split here fail the
    // size check later.
    groups[g].clear();
    std::map<std::uint32_t, std::vector<std::uint32_t>> byTie;
    for (std::uint32_t v : group) {
      if (v < seedCount) byTie[tieOf[v]].push_back(v);
    }
    if (byTie.empty()) continue;
    // Only the tie points' own observations survive the split; keypoints gained through matches
    // are dropped, as they could belong to either. Tie points on photos 0, 1, 2 and 1, 2, 3 joined
    // by a match between 0 and 3 become two groups of three again.
    if (byTie.size() > 1) {
      // Tie points joined through matches stay apart, each with its own observations.
      for (auto& entry : byTie) groups.push_back(std::move(entry.second));
      continue;
    }
    // One tie point: a photo seen through several keypoints keeps only the tie point's own.
    std::map<std::int32_t, int> perPhoto;
    for (std::uint32_t v : group) ++perPhoto[graph.observation(v).photoId];
    // If photos 0 and 1 come from the tie point and photo 5 was reached through two keypoints,
    // both keypoints of photo 5 go, since nothing tells which is right. Two measures remain, too
    // few for a track.
    group.erase(std::remove_if(group.begin(), group.end(),
                               [&](std::uint32_t v) {
                                 return v >= seedCount &&
                                        perPhoto[graph.observation(v).photoId] > 1;
                               }),
                group.end());
    groups[g] = std::move(group);
  }

  for (const std::vector<std::uint32_t>& group : groups) {
    if (group.size() < 3) continue;
    KVT::CalibPoint track = makeTrack(graph, group, keypoints);
    std::uint32_t last = kNone;
    for (std::uint32_t v : group) {
      if (v < seedCount) last = v;
    }
    // Groups that get here hold at least one seed, and all their seeds share one tie point, so
    // whichever seed came last gives the same position.
    track.position = component.tiePoints[tieOf[last]].position;
    tracks.push_back(std::move(track));
  }
}

void computeTracksL2(const KeypointTable& keypoints, const MatchTable& matches,
                     const std::vector<KVT::CalibPoint>& tracksL3,
                     std::vector<KVT::CalibPoint>& tracks) {
  // `tracks` is cleared before tracksL3 is read, so the two must be different vectors.
  tracks.clear();
  const ObservationSlots slots(keypoints);
  std::vector<bool> used(slots.size(), false);
  for (const KVT::CalibPoint& track : tracksL3) {
    for (const KVT::ImageMeasure& m : track.measures) {
      const std::size_t slot = slots.slot(m.photoId, m.keypointIndex);
      if (slot != ObservationSlots::kNoSlot) used[slot] = true;
    }
  }
  ObservationGraph graph(slots.size());
  for (const MatchTable::value_type* entry : sortedEntries(matches)) {
    const auto [i, j] = entry->first;
    const ObservationSlots::Range* ri = slots.range(i);
    const ObservationSlots::Range* rj = slots.range(j);
    if (!ri || !rj) continue;
    for (const KeypointMatch& match : entry->second) {
      if (match.first >= ri->count || match.second >= rj->count) continue;
      const std::size_t s1 = ri->offset + match.first, s2 = rj->offset + match.second;
      // One used end is enough to drop the match; otherwise a two-view track would repeat an
      // observation that a multi-view track holds.
      if (used[s1] || used[s2]) continue;
      const std::uint32_t a = graph.vertex(s1, {i, static_cast<std::int32_t>(match.first)});
      const std::uint32_t b = graph.vertex(s2, {j, static_cast<std::int32_t>(match.second)});
      graph.link(a, b);
    }
  }
  std::vector<Observation> observations;
  for (const std::vector<std::uint32_t>& group : graph.groups()) {
    observations.clear();
    for (std::uint32_t v : group) observations.push_back(graph.observation(v));
    // The whole group is dropped, not trimmed: keypoint a of photo 5 matched to b of photo 6, and
    // b to another keypoint c of photo 5, leaves no track at all.
    if (hasRepeatedPhoto(observations)) continue;
    tracks.push_back(makeTrack(graph, group, keypoints));
  }
}

void restrictTracksToPhotos(const KVT::IndexedVector<KVT::Photo>& photos,
                            std::vector<KVT::CalibPoint>& tracks) {
  for (KVT::CalibPoint& track : tracks) {
    auto& measures = track.measures;
    // Track positions are not recomputed, even when measures go.
    measures.erase(
        std::remove_if(measures.begin(), measures.end(),
                       [&](const KVT::ImageMeasure& m) { return !photos.contains(m.photoId); }),
        measures.end());
  }
}

void measuresToPixels(const KVT::Calib& at, std::vector<KVT::CalibPoint>& points) {
  for (KVT::CalibPoint& point : points) {
    std::vector<KVT::ImageMeasure> kept;
    kept.reserve(point.measures.size());
    for (const KVT::ImageMeasure& m : point.measures) {
      const auto photo = at.photos.find(m.photoId);
      if (photo == at.photos.end()) continue;
      const auto camera = at.cameras.find(photo->cameraId);
      if (camera == at.cameras.end()) continue;
      // Undoes the keypoint conversion in reverse order: distortion first, then the camera's pixel
      // mapping. Measures already in pixels would be distorted again, so points must not pass
      // through here twice.
      const KVT::Vec2 pixel = camera->normalizedToPixel(camera->distortNormalized({m.x, m.y}));
      kept.push_back({m.keypointIndex, m.photoId, pixel[0], pixel[1]});
    }
    point.measures = std::move(kept);
  }
  // Measures on photos 0, 6 and 1 with photo 6 absent leave two, and the point stays; measures on
  // 0 and 6 leave one, and it goes. Points that came in with fewer than two go as well.
  points.erase(std::remove_if(points.begin(), points.end(),
                              [](const KVT::CalibPoint& p) { return p.measures.size() < 2; }),
               points.end());
}

}  // namespace KVT
