/*
 * Splits the photo graph into connected components, orients them one by one and, on request, fuses
 * the results. orientComponents feeds a heap of candidates through splitIntoComponents, and pairs
 * that an orientation leaves over go back into the same heap as smaller candidates. fuseComponents
 * then takes the oriented ATs out of the multimap, alternates merge and registration passes on
 * them, and refills the multimap. The multimap's key is the pose count, which is how bestComponent
 * finds the result, so it must hold at least one entry by then.
 */
#include "at/global/components.h"

#include <algorithm>
#include <iostream>
#include <list>
#include <map>
#include <stdexcept>

#include "at/global/component_merging.h"
#include "at/global/component_orientation.h"
#include "at/global/photo_registration.h"
#include "at/global/rotation_averaging.h"

namespace KVT {

namespace {

bool fewerPairs(const KVT::Calib& a, const KVT::Calib& b) {
  return a.pairs.size() < b.pairs.size();
}

// Union-find over pose positions; roots are the smallest position of their component.
struct PoseComponents {
  std::vector<std::size_t> parent;

  std::size_t root(std::size_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  }
  void link(std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    // The larger root goes under the smaller: linking roots 5 and 2 sets parent[5] = 2.
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

void printTrackCounts(const DurevEZComponent& group, const char* lead) {
  std::cout << lead << " #tracks L3: " << group.tracksL3.size() << std::endl
            << " #tracks L2: " << group.tracksL2.size() << std::endl;
}

void buildTracks(DurevEZComponent& group, const ComponentStageInput& input) {
  computeTracksL3(group.at, input.keypoints, input.matches, group.tracksL3, input.ratio);
  // The two-view builder reads the multi-view tracks, so those have to be computed first.
  computeTracksL2(input.keypoints, input.matches, group.tracksL3, group.tracksL2);
  printTrackCounts(group, "\n");
}

std::size_t coveredPhotos(const CalibratedComponents& calibrated) {
  // A set, so that a photo shared by several kept ATs counts once.
  std::set<std::int32_t> photos;
  for (const auto& entry : calibrated) {
    for (const KVT::Photo& photo : entry.second.photos) photos.insert(photo.id);
  }
  return photos.size();
}

}  // namespace

OrientedVerdict judgeOrientedComponent(std::size_t poses, std::size_t uncoveredPhotos) {
  OrientedVerdict verdict;
  verdict.keep = poses > 3;
  // With 40 uncovered photos the limit is 6: 5 poses stop, 6 do not. An AT that is not kept never
  // stops the orientation.
  verdict.stop =
      verdict.keep && static_cast<double>(poses) < 0.15 * static_cast<double>(uncoveredPhotos);
  return verdict;
}

const KVT::Calib& bestComponent(const CalibratedComponents& calibrated) {
  // Stepping back from end() is undefined on an empty map. The returned reference points into the
  // map, so copy the AT before clearing it.
  if (calibrated.empty()) throw std::invalid_argument("no oriented component");
  return std::prev(calibrated.end())->second;
}

void ComponentQueue::push(KVT::Calib component) {
  heap_.push_back(std::move(component));
  std::push_heap(heap_.begin(), heap_.end(), fewerPairs);
}

KVT::Calib ComponentQueue::pop() {
  // pop_heap moves the top to the back, from where it can be moved out without a copy.
  std::pop_heap(heap_.begin(), heap_.end(), fewerPairs);
  KVT::Calib top = std::move(heap_.back());
  heap_.pop_back();
  return top;
}

void splitIntoComponents(const KVT::Calib& at, const std::set<PhotoPair>& pairs,
                         std::size_t minPoses, ComponentQueue& queue, bool ownPairs) {
  // The union-find works on positions, since pose ids need not be dense or start at 0.
  std::map<std::int32_t, std::size_t> positionOfPose;
  for (std::size_t k = 0; k < at.poses.size(); ++k) positionOfPose[at.poses[k].id] = k;
  const auto positionOfPhoto = [&](std::int32_t photoId) -> std::optional<std::size_t> {
    const auto photo = at.photos.find(photoId);
    if (photo == at.photos.end()) return std::nullopt;
    const auto position = positionOfPose.find(photo->poseId);
    if (position == positionOfPose.end()) return std::nullopt;
    return position->second;
  };
  PoseComponents graph;
  graph.parent.resize(at.poses.size());
  for (std::size_t k = 0; k < graph.parent.size(); ++k) graph.parent[k] = k;
  for (const PhotoPair& pair : pairs) {
    const std::optional<std::size_t> p = positionOfPhoto(pair.first);
    const std::optional<std::size_t> q = positionOfPhoto(pair.second);
    // A pair whose photo or pose the AT lacks adds no edge, nor does a pair of photos that share a
    // pose.
    if (p && q && *p != *q) graph.link(*p, *q);
  }
  // Components in the order of their smallest pose position, poses in increasing position. A pose
  // that no pair reaches is a component of its own.
  std::map<std::size_t, KVT::IndexedVector<KVT::Pose>> components;
  for (std::size_t k = 0; k < at.poses.size(); ++k) {
    components[graph.root(k)].insert(at.poses[k]);
  }
  for (auto& [root, poses] : components) {
    if (poses.size() < minPoses) continue;
    // Only poses and pairs are narrowed below; the candidate keeps the photos of the whole AT.
    KVT::Calib candidate = at;
    candidate.poses = std::move(poses);
    std::set<PhotoPair> inside;
    splitPhotoPairs(ownPairs ? at.pairs : pairs, candidate.poses, &inside, nullptr);
    candidate.pairs = std::move(inside);
    queue.push(std::move(candidate));
  }
}

CalibratedComponents orientComponents(const ComponentStageInput& input) {
  CalibratedComponents calibrated;
  ComponentQueue queue;
  // Control points are known in the world frame, not in a component's own: an adjustment in the
  // component's frame would pull it apart on them. The result gets them back from the reference.
  KVT::Calib base = input.reference;
  base.controlPoints.clear();
  splitIntoComponents(base, collectRelativePosePairs(input.relativePoses), 3, queue, true);
  bool stop = false;
  while (!queue.empty()) {
    // This reference points into the heap: a push or pop would invalidate it, so everything read
    // from the candidate comes before queue.pop().
    const KVT::Calib& candidate = queue.top();
    std::cout << "--\nCalib a component with putatives:\n "
              << "#pairs: " << candidate.pairs.size() << "\n"
              << "#poses: " << candidate.poses.size() << std::endl;
    KVT::Calib oriented;
    std::set<PhotoPair> leftOver;
    const bool success = optimizePosesWithBA(candidate, input.keypoints, input.matches,
                                             input.relativePoses, oriented, leftOver);
    // Taken before the pop. If no pair was used, splitting the left-over ones would give the same
    // candidate again, and the loop would not end.
    const bool nothingUsed = leftOver.size() == candidate.pairs.size();
    queue.pop();
    const std::size_t poses = oriented.poses.size();
    // Judged before the AT is stored, so that its own photos still count as uncovered.
    const OrientedVerdict verdict =
        judgeOrientedComponent(poses, input.reference.photos.size() - coveredPhotos(calibrated));
    if (success && verdict.keep) {
      stop = stop || verdict.stop;
      calibrated.emplace(poses, std::move(oriented));
    }
    if (!nothingUsed && !leftOver.empty()) {
      // Candidates take their pairs from leftOver alone; the AT's own pairs would bring back those
      // already used. This also happens when the oriented AT was not kept.
      splitIntoComponents(base, leftOver, 3, queue, false);
    }
    // Comes after the push above, so that the left-over candidates are dropped as well.
    if (!input.fusion || stop) queue.clear();
  }
  return calibrated;
}

FusionReport fuseComponents(CalibratedComponents& calibrated, const ComponentStageInput& input) {
  FusionReport report;
  // A list, because merging erases and adds groups while iterators to others are in use.
  std::list<DurevEZComponent> groups;
  for (auto& entry : calibrated) {
    DurevEZComponent& group = groups.emplace_back();
    group.at = std::move(entry.second);
    std::cout << "limit the used photos to the 1-connected and the unregistered one" << std::endl;
    buildTracks(group, input);
  }
  calibrated.clear();

  bool changed = true;
  // Only a registration asks for another round; a round that merges but registers nothing is the
  // last.
  while (changed) {
    ++report.iterations;
    changed = false;
    groups.sort(
        [](const DurevEZComponent& a, const DurevEZComponent& b) { return hasMorePhotos(a, b); });
    // Merge pass: a group made in this pass takes part in no further merge of the pass.
    for (auto p = groups.begin(); p != groups.end();) {
      bool merged = false;
      for (auto q = std::next(p); q != groups.end(); ++q) {
        DurevEZComponent fused;
        mergeComponents(*p, *q, input.keypoints, fused.at, input.ratio);
        // An AT without photos means the two did not merge; both groups stay as they were.
        if (fused.at.photos.empty()) continue;
        groups.erase(q);
        groups.erase(p);
        // The fused AT has no tracks yet; they are built anew from the matches, not joined from
        // the two groups.
        buildTracks(fused, input);
        groups.push_front(std::move(fused));
        ++report.merges;
        merged = true;
        break;
      }
      p = merged ? std::next(groups.begin()) : std::next(p);
    }
    // Registration pass.
    for (DurevEZComponent& group : groups) {
      // Looser than the merge threshold by half: 0.0045 for a ratio of 0.003.
      group.triangulatePendingTracks(1.5 * input.ratio);
      group.at.tiePoints = group.tracksL3;
      printTrackCounts(group, "");
      if (optimizePoseWithBA(input.reference, input.ratio, group.at, group.tracksL3)) {
        ++report.registrations;
        changed = true;
      }
    }
  }

  for (DurevEZComponent& group : groups) {
    // Done once, after the last round, because the rounds work with ratio thresholds and not in
    // pixels.
    measuresToPixels(group.at, group.at.tiePoints);
    const std::size_t poses = group.at.poses.size();
    calibrated.emplace(poses, std::move(group.at));
  }
  return report;
}

}  // namespace KVT
