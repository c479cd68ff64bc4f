/*
 * Finds, for each view, multiplicative colour factors at the vertices of the facets it textures.
 * The mesh is numbered first, because labels, samples and records are looked up by those indices.
 * A walk over the edges then accumulates factors at seams, open borders and box crossings into the
 * views' records, and unbalanced ones are dropped. What remains is held fixed while a sparse
 * least-squares solve in logarithms fills the rest of the region, per connected part and channel.
 * The edge walk has to be complete before the extension starts, since the extension treats a
 * vertex with a factor as known.
 */
#include "reconstruction/texture/color_correction.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/connected_components.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/sparse_least_squares.h"

namespace KVT {

namespace {

// Weight of the pull of open vertices towards their view's equalization gain.
constexpr double kGainPrior = 0.1;
// Largest ratio between the channels of a kept factor.
constexpr double kSpreadLimit = 1.5;

using Facet = ExportMeshPolyhedron::Facet_handle;
using UndirectedGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;

// Smooths the factors of view `m` over each connected part of its region: the vertices that
// have a factor stay, the others get the least-squares solution of equal logarithms along the
// region's edges, weakly pulled towards the view's gain.
void extendFactors(const std::vector<Facet>& facets, const std::vector<std::int32_t>& labels,
                   std::int32_t m, const std::optional<ColorLaw>& gain,
                   ViewSeamCorrection& record) {
  std::unordered_map<std::int32_t, int> local;  // mesh vertex index -> local index
  std::vector<std::uint32_t> vertexOf;          // local index -> mesh vertex index
  std::vector<std::pair<int, int>> edges;
  for (std::size_t f = 0; f < facets.size(); ++f) {
    if (f >= labels.size() || labels[f] != m) continue;
    int corner[3];
    const auto h = facets[f]->halfedge();
    const ExportMeshPolyhedron::Vertex_handle vs[3] = {h->vertex(), h->next()->vertex(),
                                                       h->next()->next()->vertex()};
    for (int k = 0; k < 3; ++k) {
      const auto [it, added] = local.emplace(vs[k]->index, int(vertexOf.size()));
      if (added) vertexOf.push_back(std::uint32_t(vs[k]->index));
      corner[k] = it->second;
    }
    for (int k = 0; k < 3; ++k) {
      const int a = corner[k], b = corner[(k + 1) % 3];
      // Ordering the ends makes the two triangles beside an edge give the same pair, which sort
      // and unique then merge; an inner edge thus weighs as much as a border edge. Triangles
      // (0,1,2) and (0,2,3) give six pairs, five after merging.
      edges.emplace_back(std::min(a, b), std::max(a, b));
    }
  }
  if (vertexOf.empty()) return;
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  UndirectedGraph graph(vertexOf.size());
  for (const auto& [a, b] : edges) boost::add_edge(std::size_t(a), std::size_t(b), graph);
  std::vector<int> component(vertexOf.size());
  const int componentCount = boost::connected_components(graph, component.data());

  std::vector<bool> fixed(vertexOf.size());
  for (std::size_t i = 0; i < vertexOf.size(); ++i)
    fixed[i] = record.corrections.count(vertexOf[i]) > 0;
  std::vector<std::vector<std::pair<int, int>>> componentEdges(
      static_cast<std::size_t>(componentCount));
  for (const auto& edge : edges)
    componentEdges[std::size_t(component[std::size_t(edge.first)])].push_back(edge);
  // The prior takes the logarithm of the gain, so one zero, negative or non-finite channel
  // switches it off for all three.
  bool gainUsable = gain.has_value();
  if (gain)
    for (int c = 0; c < 3; ++c) gainUsable &= std::isfinite((*gain)[c]) && (*gain)[c] > 0;

  for (int part = 0; part < componentCount; ++part) {
    // Within this part, -1 marks a fixed vertex; the open ones get consecutive unknowns in the
    // system.
    std::vector<int> column(vertexOf.size(), -1);
    std::vector<int> open;
    bool hasFixed = false;
    for (std::size_t i = 0; i < vertexOf.size(); ++i) {
      if (component[i] != part) continue;
      if (fixed[i]) {
        hasFixed = true;
      } else {
        column[i] = int(open.size());
        open.push_back(int(i));
      }
    }
    // Without a fixed vertex there is nothing to spread, so the whole part stays without factors
    // even when the view has a gain.
    if (!hasFixed || open.empty()) continue;
    std::vector<ColorLaw> solved(open.size());
    bool ok = true;
    for (int c = 0; c < 3 && ok; ++c) {
      SparseLinearSystem system;
      system.n = int(open.size());
      for (const auto& [a, b] : componentEdges[std::size_t(part)]) {
        const int ca = column[std::size_t(a)], cb = column[std::size_t(b)];
        if (ca < 0 && cb < 0) continue;
        // A known neighbour's logarithm goes to the right-hand side: next to a fixed factor 2 the
        // open end gets the equation z = 0.693.
        if (ca < 0) {
          system.rows.push_back({{cb, 1.0}});
          system.rhs.push_back(std::log(record.corrections.at(vertexOf[std::size_t(a)])[c]));
        } else if (cb < 0) {
          system.rows.push_back({{ca, 1.0}});
          system.rhs.push_back(std::log(record.corrections.at(vertexOf[std::size_t(b)])[c]));
        } else {
          system.rows.push_back({{ca, 1.0}, {cb, -1.0}});
          system.rhs.push_back(0.0);
        }
      }
      // Scaling both sides by 0.1 gives the prior a hundredth of an edge's weight in the squared
      // error. A vertex with one fixed neighbour of factor 2 and gain 1 solves to z = 0.693 /
      // 1.01, a factor of about 1.986.
      if (gainUsable)
        for (std::size_t u = 0; u < open.size(); ++u) {
          system.rows.push_back({{int(u), kGainPrior}});
          system.rhs.push_back(kGainPrior * std::log((*gain)[c]));
        }
      Array<double> z;
      startSparseSolver();
      const std::optional<double> residual = solveSparseLeastSquares(system, z);
      finishSparseSolver();
      if (!residual) {
        ok = false;
        break;
      }
      for (std::size_t u = 0; u < open.size(); ++u) solved[u][c] = std::exp(z[u]);
    }
    // Factors are written after all three channels are solved, so a failure in one leaves this
    // part's open vertices without any; the other parts are still tried.
    if (!ok) {
      std::cerr << "Warning: the colour factors of view " << record.id
                << " could not be extended over one of its regions" << std::endl;
      continue;
    }
    for (std::size_t u = 0; u < open.size(); ++u)
      record.corrections[vertexOf[std::size_t(open[u])]] = solved[u];
  }
}

}  // namespace

ColorCorrection computeColorCorrection(const Views& views, ExportMeshPolyhedron& mesh,
                                       const FacetViewSamples& samples,
                                       const std::vector<std::int32_t>& labels,
                                       const Region* region) {
  std::cout << "Color correction : " << std::flush;
  const std::int32_t unseen = std::int32_t(views.size());
  ColorCorrection records;
  // Indexed by position in views, like the labels. This relies on the records being walked in the
  // same order as the views.
  std::vector<ViewSeamCorrection*> recordOf;
  for (const View& view : views) {
    ViewSeamCorrection record;
    record.id = view.id;
    records.insert(record);
  }
  // The pointers are taken once all records are in, because a later insert could move them.
  for (ViewSeamCorrection& record : records) recordOf.push_back(&record);
  std::int32_t number = 0;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) v->index = number++;
  std::vector<Facet> facets;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    f->index = std::int32_t(facets.size());
    facets.push_back(f);
  }
  // A missing, negative or too large label counts as no view.
  const auto labelOf = [&](const Facet& f) {
    const std::size_t i = std::size_t(f->index);
    return i < labels.size() && labels[i] >= 0 && labels[i] < unseen ? labels[i] : unseen;
  };

  std::cout << "frontiers ... " << std::flush;
  const auto addTowardsFacetColor = [&](const Facet& f, std::int32_t label, std::uint32_t n,
                                        std::uint32_t o) {
    ColorLaw g;
    if (!correctionTowardsFacetColor(f->index, views[std::size_t(label)].id, samples, g)) return;
    recordOf[std::size_t(label)]->accumulate(n, g);
    recordOf[std::size_t(label)]->accumulate(o, g);
  };
  for (auto e = mesh.edges_begin(); e != mesh.edges_end(); ++e) {
    const auto h = ExportMeshPolyhedron::Halfedge_handle(e);
    const std::uint32_t n = std::uint32_t(h->vertex()->index);
    const std::uint32_t o = std::uint32_t(h->opposite()->vertex()->index);
    if (h->is_border() || h->opposite()->is_border()) {
      const Facet f = h->is_border() ? h->opposite()->facet() : h->facet();
      const std::int32_t label = labelOf(f);
      if (label != unseen) addTowardsFacetColor(f, label, n, o);
      continue;
    }
    const Facet r = h->facet(), q = h->opposite()->facet();
    const std::int32_t x = labelOf(r), y = labelOf(q);
    if (x != y && x != unseen && y != unseen) {
      const std::int32_t a = views[std::size_t(x)].id, b = views[std::size_t(y)].id;
      // Both facets beside the seam give their own estimate for the two views, and each one found
      // counts at both ends of the edge.
      for (const Facet& f : {r, q}) {
        ColorLaw ga, gb;
        if (!seamCorrection(f->index, a, b, samples, ga, gb)) continue;
        recordOf[std::size_t(x)]->accumulate(n, ga);
        recordOf[std::size_t(x)]->accumulate(o, ga);
        recordOf[std::size_t(y)]->accumulate(n, gb);
        recordOf[std::size_t(y)]->accumulate(o, gb);
      }
      continue;
    }
    // Different labels at this point mean that one side has no view; equal ones need an edge whose
    // ends lie on different sides of the box.
    bool anchor = x != y;
    if (x == y && region != nullptr)
      anchor = region->contains(h->vertex()->point()) !=
               region->contains(h->opposite()->vertex()->point());
    if (!anchor) continue;
    for (const std::int32_t label : {x, y}) {
      if (label == unseen) continue;
      for (const Facet& f : {r, q}) addTowardsFacetColor(f, label, n, o);
    }
  }
  // Dropping comes before the extension, so a vertex that loses its factor here is open and can
  // get one from its neighbours.
  for (ViewSeamCorrection& record : records) {
    record.counts.clear();
    record.dropUnbalanced(kSpreadLimit);
  }

  std::cout << "extension " << std::flush;
  for (std::int32_t m = 0; m < unseen; ++m) {
    std::cout << "." << std::flush;
    ViewSeamCorrection& record = *recordOf[std::size_t(m)];
    const auto law = samples.colorLaws.find(record.id);
    const std::optional<ColorLaw> gain =
        law == samples.colorLaws.end() ? std::nullopt : std::optional<ColorLaw>(law->second);
    extendFactors(facets, labels, m, gain, record);
    // Applied after the solve, so it covers the extended factors as well as the ones from the
    // edges.
    record.limitSpread(kSpreadLimit);
  }
  std::cout << " OK" << std::endl;
  return records;
}

}  // namespace KVT
