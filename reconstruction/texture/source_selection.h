#pragma once

// The source view of every facet: the view whose image is drawn into the atlas for it. A data
// term rewards each facet's score in its view and a Potts term on the edges between facets of
// different views penalises seams, weighted by how flat the edge is; the labelling energy is
// lowered by two sweeps of alpha-expansion moves solved as minimum cuts.

#include <cstdint>
#include <vector>

#include <boost/graph/adjacency_list.hpp>

#include "data/views.h"
#include "reconstruction/texture/export_mesh.h"
#include "reconstruction/texture/facet_samples.h"

namespace KVT {

// The flow graph of one expansion move: nodes, then the source and the sink.
using SelectionGraphTraits =
    boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using SelectionGraph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS, boost::no_property,
    boost::property<boost::edge_capacity_t, float,
                    boost::property<boost::edge_residual_capacity_t, float,
                                    boost::property<boost::edge_reverse_t,
                                                    SelectionGraphTraits::edge_descriptor>>>>;

// The terminal edge of a node with unary value u: node -> sink with u when positive, source ->
// node with -u when negative, none for 0.
void addTerminalWeight(SelectionGraph& graph, std::size_t node, float u, std::size_t source,
                       std::size_t sink);
// p -> q and its reverse q -> p, linked as each other's reverse; nothing when both are 0.
void addPairEdge(SelectionGraph& graph, std::size_t p, std::size_t q, float pq, float qp);

// One label per facet (facet list order): the index of its source view in `views`, or
// views.size() when no view sees it. The samples' weights, per facet in the same order, are the
// scores; `lambda` weighs the seams (0: each facet's best view, nothing printed).
void selectSourceImages(const Views& views, const ExportMeshPolyhedron& mesh,
                        const FacetViewSamples& samples, float lambda,
                        std::vector<std::int32_t>& labels);

}  // namespace KVT
