#pragma once

// Labels the cells of a 3D triangulation inside or outside by a minimum s-t cut. Evidence is a
// signed weight per cell (positive pulls it outside, negative inside) and a weight per cell
// facet (paid when the cell is inside and its neighbour across the facet is not). The triangulation
// itself is the flow graph: two records per cell hold its weights and its residual capacities;
// vertices, edges, capacities and reverse edges are derived from the cell adjacency (copied into
// the records at init()). The cut is Boost's Boykov-Kolmogorov maximum flow, in single precision.
//
// Graph: vertex -2 is the source (inside), -1 the sink (outside), 0..N-1 the cells by id (N = the
// cells of the data structure, infinite ones included, in dimension 3; else 0). Each cell c owns
// eight edges (c, k): k = 0..3 to its neighbour across facet k (capacity facet weight k), 4 to the
// source (0), 5 to the sink (max(w, 0)), 6 from the source (max(-w, 0)), 7 from the sink (0).
// The triangulation's cell info holds the cell id; the triangulation must not change between init()
// and the last label read.

#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#include <boost/graph/graph_traits.hpp>
#include <boost/graph/properties.hpp>
#include <boost/iterator/counting_iterator.hpp>
#include <boost/iterator/iterator_facade.hpp>
#include <boost/property_map/property_map.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace lvx::reconstruction {

// An edge of the labeler's graph: the cell that owns it and its kind (0 to 7).
struct Labeler_edge {
  std::int32_t cell = -1;
  std::int32_t kind = 0;
  friend bool operator==(const Labeler_edge& a, const Labeler_edge& b) {
    return a.cell == b.cell && a.kind == b.kind;
  }
  friend bool operator!=(const Labeler_edge& a, const Labeler_edge& b) { return !(a == b); }
};

constexpr std::int32_t kLabelerSource = -2;
constexpr std::int32_t kLabelerSink = -1;
constexpr std::int32_t kLabelerNullVertex = -3;

// Out-edges of one vertex: kinds 0 to 5 of a cell, (c, 6) from the source and (c, 7) from the
// sink for every cell in ascending order.
class Labeler_out_edge_iterator
    : public boost::iterator_facade<Labeler_out_edge_iterator, Labeler_edge,
                                    std::random_access_iterator_tag, Labeler_edge> {
 public:
  Labeler_out_edge_iterator() = default;
  Labeler_out_edge_iterator(std::int32_t vertex, std::int32_t position)
      : vertex_(vertex), position_(position) {}

 private:
  friend class boost::iterator_core_access;
  Labeler_edge dereference() const {
    if (vertex_ >= 0) return {vertex_, position_};
    return {position_, vertex_ == kLabelerSource ? 6 : 7};
  }
  bool equal(const Labeler_out_edge_iterator& o) const {
    return vertex_ == o.vertex_ && position_ == o.position_;
  }
  void increment() { ++position_; }
  void decrement() { --position_; }
  void advance(std::ptrdiff_t n) { position_ += std::int32_t(n); }
  std::ptrdiff_t distance_to(const Labeler_out_edge_iterator& o) const {
    return o.position_ - position_;
  }
  std::int32_t vertex_ = kLabelerNullVertex;
  std::int32_t position_ = 0;
};

// All edges: (c, k) for c ascending, k from 0 to 7.
class Labeler_edge_iterator
    : public boost::iterator_facade<Labeler_edge_iterator, Labeler_edge,
                                    std::random_access_iterator_tag, Labeler_edge> {
 public:
  Labeler_edge_iterator() = default;
  explicit Labeler_edge_iterator(std::int64_t position) : position_(position) {}

 private:
  friend class boost::iterator_core_access;
  Labeler_edge dereference() const {
    return {std::int32_t(position_ / 8), std::int32_t(position_ % 8)};
  }
  bool equal(const Labeler_edge_iterator& o) const { return position_ == o.position_; }
  void increment() { ++position_; }
  void decrement() { --position_; }
  void advance(std::ptrdiff_t n) { position_ += n; }
  std::ptrdiff_t distance_to(const Labeler_edge_iterator& o) const {
    return std::ptrdiff_t(o.position_ - position_);
  }
  std::int64_t position_ = 0;
};

struct Labeler_traversal_category : boost::vertex_list_graph_tag,
                                    boost::edge_list_graph_tag,
                                    boost::incidence_graph_tag {};

template <class Tr>
class Triangulation_mincut_labeler_3 {
 public:
  using Triangulation = Tr;
  using Cell_handle = typename Tr::Cell_handle;

  // The graph's types, read by boost::graph_traits.
  using vertex_descriptor = std::int32_t;
  using edge_descriptor = Labeler_edge;
  using directed_category = boost::directed_tag;
  using edge_parallel_category = boost::allow_parallel_edge_tag;
  using traversal_category = Labeler_traversal_category;
  using vertex_iterator = boost::counting_iterator<std::int32_t>;
  using edge_iterator = Labeler_edge_iterator;
  using out_edge_iterator = Labeler_out_edge_iterator;
  using vertices_size_type = std::size_t;
  using edges_size_type = std::size_t;
  using degree_size_type = std::size_t;
  static vertex_descriptor null_vertex() { return kLabelerNullVertex; }

  // The weights of a cell.
  struct Labeler_cell_record {
    float w = 0;
    float facet[4] = {0, 0, 0, 0};
    Cell_handle cell;
  };
  // What the maximum flow reads and writes for a cell, on one cache line: its residual capacities,
  // its neighbours' ids and its index in each neighbour (copied in, so that the flow finds an
  // edge's target and reverse without reading the triangulation's cells).
  struct alignas(64) Labeler_flow_record {
    float residual[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::int32_t neighbor[4] = {0, 0, 0, 0};
    std::uint8_t mirror[4] = {0, 0, 0, 0};
  };

  explicit Triangulation_mincut_labeler_3(const Tr& triangulation) : tr_(triangulation) { init(); }

  // Numbers the cells in the order of the cell container and clears every weight and label.
  void init() {
    const std::size_t n = tr_.dimension() == 3 ? tr_.tds().number_of_cells() : 0;
    records_.assign(n, Labeler_cell_record());
    flows_.assign(n, Labeler_flow_record());
    labels_.assign(n, boost::gray_color);
    if (n == 0) return;
    std::int32_t id = 0;
    for (auto c = tr_.tds().cells_begin(); c != tr_.tds().cells_end(); ++c, ++id) {
      c->info() = id;
      records_[std::size_t(id)].cell = c;
    }
    for (std::size_t c = 0; c < n; ++c)
      for (int i = 0; i < 4; ++i) {
        const Cell_handle cell = records_[c].cell;
        const Cell_handle neighbor = cell->neighbor(i);
        flows_[c].neighbor[i] = neighbor->info();
        flows_[c].mirror[i] = std::uint8_t(neighbor->index(cell));
      }
  }

  float& terminal_weight(Cell_handle c) { return records_[std::size_t(c->info())].w; }
  float& facet_weight(Cell_handle c, int i) { return records_[std::size_t(c->info())].facet[i]; }
  // The same facet seen from the neighbour across it.
  float& opposite_facet_weight(Cell_handle c, int i) {
    const Labeler_flow_record& r = flows_[std::size_t(c->info())];
    return records_[std::size_t(r.neighbor[i])].facet[r.mirror[i]];
  }

  // Runs the maximum flow and keeps the labels; returns the flow (the cost of the cut).
  float compute_labels() {
    if (records_.empty()) return 0;
    const std::size_t vertices = records_.size() + 2;
    std::vector<Labeler_edge> predecessors(vertices);
    std::vector<long> distances(vertices, 0);
    const Index index;
    return boost::boykov_kolmogorov_max_flow(
        *this, Capacity{this}, Residual{this}, Reverse{this},
        boost::make_iterator_property_map(predecessors.begin(), index), Colors{this},
        boost::make_iterator_property_map(distances.begin(), index), index, kLabelerSource,
        kLabelerSink);
  }

  bool is_inside(Cell_handle c) const {
    return labels_[std::size_t(c->info())] == boost::black_color;
  }
  bool operator()(Cell_handle c) const { return is_inside(c); }
  // Drops the weights; labels and cell ids stay.
  void release_weights() {
    records_.clear();
    records_.shrink_to_fit();
    flows_.clear();
    flows_.shrink_to_fit();
  }

  // The graph, for the maximum flow and for tests.
  std::int32_t cell_count() const { return std::int32_t(records_.size()); }
  const Labeler_cell_record& record(std::int32_t cell) const { return records_[std::size_t(cell)]; }
  static std::int32_t source_of(const Labeler_edge& e) {
    return e.kind <= 5 ? e.cell : e.kind == 6 ? kLabelerSource : kLabelerSink;
  }
  std::int32_t target_of(const Labeler_edge& e) const {
    if (e.kind < 4) return flows_[std::size_t(e.cell)].neighbor[e.kind];
    if (e.kind == 4) return kLabelerSource;
    if (e.kind == 5) return kLabelerSink;
    return e.cell;
  }
  float capacity_of(const Labeler_edge& e) const {
    const Labeler_cell_record& r = records_[std::size_t(e.cell)];
    switch (e.kind) {
      case 5:
        return std::max(r.w, 0.0f);
      case 6:
        return std::max(-r.w, 0.0f);
      case 4:
      case 7:
        return 0;
      default:
        return r.facet[e.kind];
    }
  }
  Labeler_edge reverse_of(const Labeler_edge& e) const {
    if (e.kind >= 4) return {e.cell, e.kind < 6 ? e.kind + 2 : e.kind - 2};
    const Labeler_flow_record& r = flows_[std::size_t(e.cell)];
    return {r.neighbor[e.kind], r.mirror[e.kind]};
  }
  float& residual_of(const Labeler_edge& e) { return flows_[std::size_t(e.cell)].residual[e.kind]; }
  boost::default_color_type& label_of(std::int32_t v) {
    return v == kLabelerSource ? sourceLabel_
           : v == kLabelerSink ? sinkLabel_
                               : labels_[std::size_t(v)];
  }

  // Property maps of the maximum flow.
  struct Index {
    using key_type = std::int32_t;
    using value_type = std::size_t;
    using reference = std::size_t;
    using category = boost::readable_property_map_tag;
    friend std::size_t get(const Index&, std::int32_t v) { return std::size_t(v + 2); }
  };
  struct Capacity {
    using key_type = Labeler_edge;
    using value_type = float;
    using reference = float;
    using category = boost::readable_property_map_tag;
    const Triangulation_mincut_labeler_3* labeler;
    friend float get(const Capacity& m, const Labeler_edge& e) { return m.labeler->capacity_of(e); }
  };
  struct Residual {
    using key_type = Labeler_edge;
    using value_type = float;
    using reference = float&;
    using category = boost::read_write_property_map_tag;
    Triangulation_mincut_labeler_3* labeler;
    friend float get(const Residual& m, const Labeler_edge& e) { return m.labeler->residual_of(e); }
    friend void put(const Residual& m, const Labeler_edge& e, float value) {
      m.labeler->residual_of(e) = value;
    }
  };
  struct Reverse {
    using key_type = Labeler_edge;
    using value_type = Labeler_edge;
    using reference = Labeler_edge;
    using category = boost::readable_property_map_tag;
    const Triangulation_mincut_labeler_3* labeler;
    friend Labeler_edge get(const Reverse& m, const Labeler_edge& e) {
      return m.labeler->reverse_of(e);
    }
  };
  struct Colors {
    using key_type = std::int32_t;
    using value_type = boost::default_color_type;
    using reference = boost::default_color_type&;
    using category = boost::read_write_property_map_tag;
    Triangulation_mincut_labeler_3* labeler;
    friend boost::default_color_type get(const Colors& m, std::int32_t v) {
      return m.labeler->label_of(v);
    }
    friend void put(const Colors& m, std::int32_t v, boost::default_color_type value) {
      m.labeler->label_of(v) = value;
    }
  };

 private:
  const Tr& tr_;
  std::vector<Labeler_cell_record> records_;
  std::vector<Labeler_flow_record> flows_;
  boost::default_color_type sourceLabel_ = boost::black_color;
  boost::default_color_type sinkLabel_ = boost::white_color;
  std::vector<boost::default_color_type> labels_;
};

template <class Tr>
std::pair<boost::counting_iterator<std::int32_t>, boost::counting_iterator<std::int32_t>> vertices(
    const Triangulation_mincut_labeler_3<Tr>& g) {
  return {boost::counting_iterator<std::int32_t>(kLabelerSource),
          boost::counting_iterator<std::int32_t>(g.cell_count())};
}
template <class Tr>
std::size_t num_vertices(const Triangulation_mincut_labeler_3<Tr>& g) {
  return std::size_t(g.cell_count()) + 2;
}
template <class Tr>
std::pair<Labeler_edge_iterator, Labeler_edge_iterator> edges(
    const Triangulation_mincut_labeler_3<Tr>& g) {
  return {Labeler_edge_iterator(0), Labeler_edge_iterator(std::int64_t(g.cell_count()) * 8)};
}
template <class Tr>
std::size_t num_edges(const Triangulation_mincut_labeler_3<Tr>& g) {
  return std::size_t(g.cell_count()) * 8;
}
template <class Tr>
std::pair<Labeler_out_edge_iterator, Labeler_out_edge_iterator> out_edges(
    std::int32_t v, const Triangulation_mincut_labeler_3<Tr>& g) {
  const std::int32_t count = v >= 0 ? 6 : g.cell_count();
  return {Labeler_out_edge_iterator(v, 0), Labeler_out_edge_iterator(v, count)};
}
template <class Tr>
std::size_t out_degree(std::int32_t v, const Triangulation_mincut_labeler_3<Tr>& g) {
  return v >= 0 ? 6 : std::size_t(g.cell_count());
}
template <class Tr>
std::int32_t source(const Labeler_edge& e, const Triangulation_mincut_labeler_3<Tr>&) {
  return Triangulation_mincut_labeler_3<Tr>::source_of(e);
}
template <class Tr>
std::int32_t target(const Labeler_edge& e, const Triangulation_mincut_labeler_3<Tr>& g) {
  return g.target_of(e);
}

}  // namespace lvx::reconstruction
