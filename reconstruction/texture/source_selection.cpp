/*
 * Starts facets on the view that scores them highest, then, for a non-zero lambda, trades score
 * against seams between neighbours. For one candidate view at a time it builds a flow graph whose
 * nodes are the facets that view scores above zero, and the minimum cut tells which of them switch
 * to it. Labels and their scores carry over from one cut to the next. Seam weights are computed
 * once, from the initial labels, and stay fixed.
 */
#include "reconstruction/texture/source_selection.h"

// GCC sees the edge iterators of Boost's max flow as maybe uninitialized; they are not.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <unordered_map>

namespace KVT {

namespace {

using Edge = SelectionGraphTraits::edge_descriptor;

// Both numbers are positions in the facet list, so they also index labels, normals and node.
struct MeshEdge {
  std::int32_t a;  // facet of the walked halfedge
  std::int32_t b;  // facet of its opposite
  float weight;
};

// A view absent from the samples scores 0, the same as one recorded with weight 0.
float scoreOf(const std::map<std::int32_t, FacetViewSample>& samples, std::int32_t viewId) {
  const auto found = samples.find(viewId);
  return found == samples.end() ? 0.0f : found->second.weight;
}

}  // namespace

// u is what a node pays for taking the candidate view instead of keeping its label. With u = 0.2 a
// node on the source side pays 0.2; with u = -0.2 a node on the sink side pays it.
void addTerminalWeight(SelectionGraph& graph, std::size_t node, float u, std::size_t source,
                       std::size_t sink) {
  if (u > 0)
    addPairEdge(graph, node, sink, u, 0);
  else if (u < 0)
    addPairEdge(graph, source, node, -u, 0);
}

// The flow algorithm needs a reverse for each edge, so both directions are added even where one
// capacity is 0.
void addPairEdge(SelectionGraph& graph, std::size_t p, std::size_t q, float pq, float qp) {
  if (pq == 0 && qp == 0) return;
  const Edge forward = boost::add_edge(p, q, graph).first;
  const Edge backward = boost::add_edge(q, p, graph).first;
  boost::put(boost::edge_capacity, graph, forward, pq);
  boost::put(boost::edge_capacity, graph, backward, qp);
  boost::put(boost::edge_reverse, graph, forward, backward);
  boost::put(boost::edge_reverse, graph, backward, forward);
}

void selectSourceImages(const Views& views, const ExportMeshPolyhedron& mesh,
                        const FacetViewSamples& samples, float lambda,
                        std::vector<std::int32_t>& labels) {
  const auto& facetViews = samples.samples;
  const std::int32_t unseen = static_cast<std::int32_t>(views.size());
  std::unordered_map<const void*, std::int32_t> facetNumber;
  std::vector<ExportMeshPolyhedron::Facet_const_handle> facets;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    facetNumber.emplace(&*f, std::int32_t(facets.size()));
    facets.push_back(f);
  }
  // Facets past the end of the samples keep the unseen label.
  const std::size_t facetCount = std::min(facets.size(), facetViews.size());
  labels.assign(facets.size(), unseen);
  std::vector<float> labelScore(facets.size(), 0.0f);
  for (std::size_t f = 0; f < facetCount; ++f) {
    float best = 0;
    std::int64_t index = -1;
    // Ids ascend in the map and the comparison is strict, so a tie goes to the smallest id and a
    // weight of 0 never wins.
    for (const auto& [viewId, sample] : facetViews[f])
      if (sample.weight > best) {
        best = sample.weight;
        index = views.positionOf(viewId);
      }
    if (index < 0) continue;
    labels[f] = std::int32_t(index);
    labelScore[f] = best;
  }
  if (lambda == 0) return;

  std::vector<GeoKernel::Vector_3> normals;
  normals.reserve(facets.size());
  for (const auto& f : facets) {
    const auto corners = facetCorners(f);
    const GeoKernel::Vector_3 n = CGAL::cross_product(corners[1]->point() - corners[0]->point(),
                                                      corners[2]->point() - corners[0]->point());
    const double length = std::sqrt(n.squared_length());
    // A degenerate facet gets a zero normal, which leaves its edges a weight of 0.1 * lambda.
    normals.push_back(length > 0 ? n / length : CGAL::NULL_VECTOR);
  }
  std::vector<MeshEdge> edges;
  for (auto e = mesh.edges_begin(); e != mesh.edges_end(); ++e) {
    if (e->is_border_edge()) continue;
    const std::int32_t a = facetNumber.at(&*e->facet());
    const std::int32_t b = facetNumber.at(&*e->opposite()->facet());
    if (labels[std::size_t(a)] == unseen || labels[std::size_t(b)] == unseen) continue;
    // Coplanar facets give 2 and perpendicular ones 0.1; past about 93 degrees the value is
    // negative and clamps to 0.
    const double flatness = 1.9 * (normals[std::size_t(a)] * normals[std::size_t(b)]) + 0.1;
    const float weight = static_cast<float>(lambda * std::max(0.0, flatness));
    if (weight != 0) edges.push_back({a, b, weight});
  }

  std::cout << "Selecting source image for each facet... " << std::flush;
  const auto potts = [&](std::int32_t x, std::int32_t y) {
    return x == y && x != unseen ? 0.0f : 1.0f;
  };
  std::vector<std::int32_t> node(facets.size(), -1);
  std::vector<float> unary;
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (std::int32_t alpha = 0; alpha < unseen; ++alpha) {
      const std::int32_t alphaId = views[std::size_t(alpha)].id;
      std::vector<std::int32_t> members;
      unary.clear();
      for (std::size_t f = 0; f < facetCount; ++f) {
        node[f] = -1;
        const float s = scoreOf(facetViews[f], alphaId);
        // Without a node the facet cannot switch to this view, whatever its seams cost.
        if (s <= 0) continue;
        node[f] = std::int32_t(members.size());
        members.push_back(std::int32_t(f));
        unary.push_back(labels[f] == alpha ? 0.0f : labelScore[f] - s);
      }
      for (std::size_t f = facetCount; f < facets.size(); ++f) node[f] = -1;
      if (members.empty()) continue;
      const std::size_t source = members.size();
      const std::size_t sink = source + 1;
      SelectionGraph graph(members.size() + 2);
      for (const MeshEdge& e : edges) {
        const std::int32_t p = node[std::size_t(e.a)];
        const std::int32_t q = node[std::size_t(e.b)];
        if (p < 0 && q < 0) continue;
        const std::int32_t x = labels[std::size_t(e.a)];
        const std::int32_t y = labels[std::size_t(e.b)];
        // Seam costs when neither facet switches, when only a's does and when only b's does. If
        // both switch the cost is 0.
        const float k0 = potts(x, y);
        const float kP = potts(alpha, y);
        const float kQ = potts(alpha, x);
        if (p < 0) {
          unary[std::size_t(q)] += (kQ - k0) * e.weight;
        } else if (q < 0) {
          unary[std::size_t(p)] += (kP - k0) * e.weight;
        } else {
          // Splits the four costs into a symmetric edge and two unary parts. With three different
          // views the edge is half the weight and each unary part minus half: one switch changes
          // nothing, two remove the whole weight.
          const float capacity = (kP + kQ - k0) * e.weight / 2;
          addPairEdge(graph, std::size_t(p), std::size_t(q), capacity, capacity);
          unary[std::size_t(p)] -= (kQ + k0 - kP) * e.weight / 2;
          unary[std::size_t(q)] -= (kP + k0 - kQ) * e.weight / 2;
        }
      }
      // Runs after the edge loop, since the seams above still change the unary values.
      for (std::size_t n = 0; n < members.size(); ++n)
        addTerminalWeight(graph, n, unary[n], source, sink);

      const std::size_t vertexCount = boost::num_vertices(graph);
      std::vector<boost::default_color_type> color(vertexCount);
      std::vector<Edge> predecessor(vertexCount);
      std::vector<long> distance(vertexCount);
      const auto index = boost::get(boost::vertex_index, graph);
      boost::boykov_kolmogorov_max_flow(
          graph, boost::get(boost::edge_capacity, graph),
          boost::get(boost::edge_residual_capacity, graph), boost::get(boost::edge_reverse, graph),
          boost::make_iterator_property_map(predecessor.begin(), index),
          boost::make_iterator_property_map(color.begin(), index),
          boost::make_iterator_property_map(distance.begin(), index), index, source, sink);
      for (std::size_t n = 0; n < members.size(); ++n) {
        // Nodes that are not black keep their label.
        if (color[n] != boost::black_color) continue;  // black: the source side
        const std::size_t f = std::size_t(members[n]);
        labels[f] = alpha;
        // The score must follow the label, because the next candidate's unary costs are measured
        // against it.
        labelScore[f] = scoreOf(facetViews[f], alphaId);
      }
    }
  }
  std::cout << "OK" << std::endl;
}

}  // namespace KVT
