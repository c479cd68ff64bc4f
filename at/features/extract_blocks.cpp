/*
 * Reduces an AT to the largest group of poses that hang together. Poses become the vertices of a
 * graph whose edges come from shared points when that option is set, and otherwise from photo
 * pairs. The components are numbered, in point mode possibly joined through control points and
 * numbered again, and if two or more remain, the poses outside the largest are removed along with
 * what depended on them. Vertices are positions in the pose list, so all graph work has to finish
 * before poses are removed. The command-line entry parses the options and runs the stage on the
 * loaded AT.
 */
#include "at/features/extract_blocks.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/connected_components.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "at/base/calib_operations.h"
#include "core/application.h"
#include "core/tool_frame.h"
#include "data/calib.h"
#include "data/tool_objects.h"

namespace KVT {

namespace {

using PoseGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;

// Pose positions of an AT, reached from photo ids.
class PoseIndex {
 public:
  explicit PoseIndex(const Calib& at) : at_(at) {
    for (size_t i = 0; i < at.poses.size(); ++i) positions_[at.poses[i].id] = i;
  }
  // The position of the pose of a photo; nothing when the photo or its pose is missing.
  std::optional<size_t> ofPhoto(int32_t photoId) const {
    // Photos that share a pose lead to the same position, so they are one vertex in the graph.
    const auto photo = at_.photos.find(photoId);
    if (photo == at_.photos.end()) return std::nullopt;
    const auto pose = positions_.find(photo->poseId);
    if (pose == positions_.end()) return std::nullopt;
    return pose->second;
  }

 private:
  // Held by reference, so the AT must outlive the index. The stored positions go stale as soon as
  // poses are removed.
  const Calib& at_;
  std::map<int32_t, size_t> positions_;
};

// Links from the first measure of every point to its later measures; measures whose photo or pose
// is missing take no part.
void addPointEdges(const Calib& at, const PoseIndex& index, int minPoints, PoseGraph& graph) {
  // counts[i][j] with i < j holds how many links the points give between poses i and j.
  std::vector<std::map<size_t, std::uint64_t>> counts(at.poses.size());
  for (const std::vector<CalibPoint>* points : {&at.tiePoints, &at.controlPoints})
    for (const CalibPoint& point : *points) {
      if (point.measures.size() < 2) continue;
      std::optional<size_t> first;
      for (const ImageMeasure& measure : point.measures) {
        const std::optional<size_t> q = index.ofPhoto(measure.photoId);
        if (!q) continue;
        if (!first) {
          // A point seen from poses 4, 7 and 9 links 4-7 and 4-9 but not 7-9, which is enough to
          // connect all three. When the first measure has no pose, the next one that has takes its
          // place.
          first = q;
        } else if (*q != *first) {
          // Ordering the two positions sends 7-4 and 4-7 to the same counter.
          ++counts[std::min(*first, *q)][std::max(*first, *q)];
        }
      }
    }
  // Only pairs that share a point have a counter, so even a minPoints of 0 does not link unrelated
  // poses.
  for (size_t i = 0; i < counts.size(); ++i)
    for (const auto& [j, count] : counts[i])
      if (static_cast<long long>(count) >= minPoints) boost::add_edge(i, j, graph);
}

// A pair needs no minimum count here. Repeated pairs add parallel edges, which leave the
// components as they are.
void addPairEdges(const Calib& at, const PoseIndex& index, PoseGraph& graph) {
  for (const auto& [a, b] : at.pairs) {
    const std::optional<size_t> p = index.ofPhoto(a), q = index.ofPhoto(b);
    if (p && q && *p != *q) boost::add_edge(*p, *q, graph);
  }
}

// Component of every pose, numbered in the order of their lowest pose; returns the count.
size_t numberComponents(const PoseGraph& graph, std::vector<int>& component) {
  component.assign(boost::num_vertices(graph), 0);
  if (component.empty()) return 0;
  boost::connected_components(graph, component.data());
  std::map<int, int> renumbered;
  for (int& c : component) {
    // A label gets the next free number when it is first met, and emplace keeps that entry
    // afterwards: 2, 2, 0, 2 becomes 0, 0, 1, 0. This fixes the order that later picks the anchor
    // and breaks ties in size.
    const auto it = renumbered.emplace(c, static_cast<int>(renumbered.size())).first;
    c = it->second;
  }
  return renumbered.size();
}

// Joins every component seen by three control points or more to the first such component;
// returns whether an edge was added.
bool mergeByControlPoints(const Calib& at, const PoseIndex& index,
                          const std::vector<int>& component, size_t components, PoseGraph& graph) {
  std::vector<int> controlPoints(components, 0);
  std::vector<size_t> representative(components, 0);
  // Walking backwards makes the lowest pose of each component the last one written, and so its
  // representative.
  for (size_t pose = component.size(); pose-- > 0;) representative[component[pose]] = pose;
  for (const CalibPoint& point : at.controlPoints) {
    // A set counts the point once per component, however many of its photos see it.
    std::set<int> seenBy;
    for (const ImageMeasure& measure : point.measures)
      if (const std::optional<size_t> p = index.ofPhoto(measure.photoId))
        seenBy.insert(component[*p]);
    for (int c : seenBy) ++controlPoints[c];
  }
  std::optional<size_t> anchor;
  bool added = false;
  for (size_t c = 0; c < components; ++c) {
    // The three points are counted for each component alone and need not be shared. With counts 4,
    // 2 and 3, component 2 is joined to component 0 and component 1 stays apart.
    if (controlPoints[c] < 3) continue;
    if (!anchor) {
      anchor = c;
    } else {
      // Only the graph changes here; the component numbers are out of date until numberComponents
      // runs again.
      boost::add_edge(representative[*anchor], representative[c], graph);
      added = true;
    }
  }
  return added;
}

void keepLargestComponent(Calib& at, const std::vector<int>& component, size_t components,
                          bool reportStat) {
  std::vector<size_t> sizes(components, 0);
  for (int c : component) ++sizes[c];
  // The largest; among equal sizes the lowest number.
  const size_t largest =
      static_cast<size_t>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
  std::cout << "** Warning ** : graph of poses has " << components << " connected components"
            << std::endl;
  std::map<size_t, size_t> componentsOfSize;
  for (size_t size : sizes) ++componentsOfSize[size];
  for (const auto& [size, count] : componentsOfSize)
    std::cout << " " << count << "\tof size\t" << size << "|" << at.poses.size() << std::endl;
  std::cout << "--> Keeping largest component only" << std::endl;
  if (reportStat) {
    writeStatistic("old_nb_compo", components);
    writeStatistic("old_nb_poses", at.poses.size());
  }
  // The ids are collected first because component is indexed by pose position, which no longer
  // holds after keepIds.
  std::set<int32_t> keep;
  for (size_t pose = 0; pose < component.size(); ++pose)
    if (component[pose] == static_cast<int>(largest)) keep.insert(at.poses[pose].id);
  at.poses.keepIds(keep);
  // Each step follows from the one before: photos lose their pose, then pairs and measures lose
  // their photo, then points are left with too few measures. Tie points are held to a limit of 2,
  // control points to 1.
  if (removePhotosWithoutPose(at)) {
    at.removePairsOfMissingPhotos();
    if (at.removeMeasuresOfMissingPhotos()) {
      at.removeTiePointsWithFewMeasures(2);
      at.removeControlPointsWithFewMeasures(1);
    }
  }
  if (reportStat) writeStatistic("poses_kept", at.poses.size());
}

}  // namespace

std::optional<OptionRefusal> ExtractBlocksStage::Options::check() const {
  if (!points && !pairs)
    return OptionRefusal{"Either the option --pairs or --points or both must be used"};
  return std::nullopt;
}

int ExtractBlocksStage::run(Calib& at, const Options& options) {
  if (const auto refusal = options.check()) return printRefusal(*refusal);
  const bool usePoints = options.points;
  const bool reportStat = options.reportStat;
  // Declared at function level so that it lives until the return and spans every writeStatistic
  // call below.
  std::optional<ScopedStatistics> statistics;
  if (reportStat)
    statistics.emplace(usePoints ? "ExtractBlocksPoints_stat.log" : "ExtractBlocksPairs_stat.log");

  const PoseIndex index(at);
  PoseGraph graph(at.poses.size());
  if (usePoints)
    addPointEdges(at, index, options.minPoints, graph);
  else
    addPairEdges(at, index, graph);
  std::vector<int> component;
  size_t components = numberComponents(graph, component);
  // With one component there is nothing to join, and pair mode leaves control points out
  // altogether.
  if (usePoints && components >= 2 && !at.controlPoints.empty()) {
    std::cout << "Merging components with at least 3 control points" << std::endl;
    if (mergeByControlPoints(at, index, component, components, graph)) {
      const size_t before = components;
      // An added edge may have joined components, so both the numbers and the count must be
      // refreshed before the largest is chosen.
      components = numberComponents(graph, component);
      std::cout << "Reducing the number of components from " << before << " to " << components
                << std::endl;
    }
  }
  // An AT without poses has 0 components and also ends here, reported as connected.
  if (components < 2) {
    std::cout << "The graph of poses is connected" << std::endl;
    if (reportStat) {
      writeStatistic("old_nb_compo", 1);
      writeStatistic("old_nb_poses", at.poses.size());
      writeStatistic("poses_kept", at.poses.size());
    }
  } else {
    keepLargestComponent(at, component, components, reportStat);
  }
  // Comes after the removal, so the report describes the AT as it will be kept.
  if (usePoints) printPhotoGraphReport(at, options.minPoints);
  return 0;
}

const lvx::jobs::OptionTable<ExtractBlocksStage::Options>& ExtractBlocksStage::optionTable() {
  using O = Options;
  // Built on the first call and shared by later ones.
  static const auto table =
      lvx::jobs::OptionTable<O>(
          ToolDescription{"ExtractBlocks: Extract the biggest connected component of the "
                          "pose graph from an AT, using pairs or tie/control points, "
                          "or both",
                          true, nullptr, true})
          .flag("pairs", &O::pairs, "use pairs to assess connectivity of the pose graph")
          .flag("points", &O::points,
                "use tie and control points to assess connectivity of the pose graph")
          .value("min_nb_of_points", &O::minPoints,
                 "minumum number of points between two poses to consider them connected")
          .frameReportStat(&O::reportStat);
  return table;
}

int ExtractBlocks(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  ExtractBlocksStage::Options o;
  lvx::jobs::ToolPaths paths;
  if (const std::optional<int> end = ExtractBlocksStage::optionTable().parse(argc, argv, o, &paths))
    return *end;
  // Refuses unusable options before runOnAT is reached; run repeats the check for callers that
  // skip the command line.
  if (const auto refusal = o.check()) return printRefusal(*refusal);

  return runOnAT(paths.input, paths.output, Calib::kAllSections,
                 [&](Calib& at) { return ExtractBlocksStage::run(at, o); });
}

}  // namespace KVT
