#include "reconstruction/dense/globalmesh/surface_reconstruction.h"

#include <CGAL/Kd_tree.h>
#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Search_traits_3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/upright_vertical.h"
#include "reconstruction/core/thread_pool.h"
#include "reconstruction/dense/globalmesh/mincut_labeler.h"
#include "reconstruction/dense/globalmesh/open_sights.h"
#include "reconstruction/dense/globalmesh/surface_extraction.h"
#include "reconstruction/dense/globalmesh/visibility.h"

namespace lvx::reconstruction {

namespace {

using Tr = GlobalMeshTriangulation;
using Point = Tr::Point;
using Labeler = Triangulation_mincut_labeler_3<Tr>;
using SearchTraits = CGAL::Search_traits_3<GlobalMeshKernel>;
using Search = CGAL::Orthogonal_k_neighbor_search<SearchTraits>;
using Tree = Search::Tree;

constexpr int kNeighbours = 25;
// Tracks go to the pool in runs: a task per track made the threads queue on the pool's lock.
constexpr std::size_t kTracksPerTask = 64;
constexpr std::size_t kScheduleBatch = 1000;  // tasks scheduled between waits
constexpr std::size_t kScheduleKeep = 500;    // tasks left when scheduling resumes

// Runs `work(i)` for every track index on the pool, kTracksPerTask at a time.
template <class Work>
void forEachTrack(ThreadPool& pool, std::size_t count, Work work) {
  for (std::size_t first = 0, task = 0; first < count; first += kTracksPerTask, ++task) {
    pool.schedule([&work, first, count] {
      for (std::size_t i = first; i < std::min(first + kTracksPerTask, count); ++i) work(i);
    });
    if (task % kScheduleBatch == kScheduleBatch - 1) pool.waitUntilAtMost(kScheduleKeep);
  }
  pool.waitUntilAtMost(0);
}

struct PointHash {
  std::size_t operator()(const Point& p) const {
    const std::hash<double> h;
    return h(p.x()) ^ (h(p.y()) * 0x9e3779b97f4a7c15ULL) ^ (h(p.z()) * 0xc2b2ae3d27d4eb4fULL);
  }
};

Point pointOf(const KVT::Track& t) { return Point(t.position[0], t.position[1], t.position[2]); }

bool inRegion(const KVT::Region& region, const KVT::Track& t) {
  return region.contains(KVT::Point3(t.position[0], t.position[1], t.position[2]));
}

// The area per point of the disc that holds a track's 25 nearest positions, 0 outside the region.
std::vector<double> localCharacteristics(const KVT::Tracks& tracks, const KVT::Region& region,
                                         int threads) {
  std::vector<double> result(tracks.size(), 0.0);
  std::vector<Point> points;
  points.reserve(tracks.size());
  for (const KVT::Track& t : tracks) points.push_back(pointOf(t));
  Tree tree(points.begin(), points.end(), Tree::Splitter(3));
  tree.build();  // before any query: a tree built on first use would race
  ThreadPool pool(threads);
  forEachTrack(pool, tracks.size(), [&](std::size_t i) {
    if (!inRegion(region, tracks[i])) return;
    const Search search(tree, points[i], kNeighbours);
    double farthest = 0;
    for (const auto& [p, squared] : search) farthest = std::max(farthest, squared);
    result[i] = M_PI * farthest / kNeighbours;
  });
  return result;
}

// The quality cost of facet e of c, paid whichever side ends inside.
double qualityCost(const Tr& tr, Tr::Cell_handle c, int e, const std::vector<double>& local,
                   double floor, const SurfaceReconstructionOptions& options) {
  const auto x0 = c->vertex(Tr::vertex_triple_index(e, 0));
  const auto x1 = c->vertex(Tr::vertex_triple_index(e, 1));
  const auto x2 = c->vertex(Tr::vertex_triple_index(e, 2));
  if (options.old) {
    auto n = CGAL::cross_product(x0->point() - x2->point(), x1->point() - x2->point());
    n = n / std::sqrt(n.squared_length());
    double k = 1;
    if (!tr.is_infinite(c)) {
      const Point o = CGAL::circumcenter(tr.tetrahedron(c));
      const auto r = o - x0->point();
      k = std::min(k, (r * n) / std::sqrt(r.squared_length()));
    }
    const auto other = c->neighbor(e);
    if (!tr.is_infinite(other)) {
      const Point o = CGAL::circumcenter(tr.tetrahedron(other));
      const auto r = o - x0->point();
      k = std::min(k, -(r * n) / std::sqrt(r.squared_length()));
    }
    return (1 - k) * options.smooth;
  }
  if (x0->info() < 0 || x1->info() < 0 || x2->info() < 0) return 2;
  const double area =
      std::sqrt(CGAL::cross_product(x1->point() - x0->point(), x2->point() - x0->point())
                    .squared_length()) /
      2;
  const double smallest = std::min({local[std::size_t(x0->info())], local[std::size_t(x1->info())],
                                    local[std::size_t(x2->info())]});
  return area / std::max(smallest, floor);
}

// Every line of sight that meets no point (open_sights.h) empties the space it crosses, out to
// beyond the triangulation: without them nothing says that the space the photos see through
// between the points is empty, and the cut closes such gaps with the smallest surface.
// A track stands for the area its local characteristic gives (the spacing of a sparse cloud is
// far wider than its sampling distance), and at least for its sampling distance.
void addOpenSights(const KVT::Views& views, const KVT::Tracks& tracks,
                   const std::vector<double>& local, const Tr& tr, ThreadPool& pool,
                   std::mutex& triangulationMutex, Labeler& labeler, std::mutex& weightsMutex) {
  // Without a vertical (photos not taken upright) nothing tells the sky from the ground.
  std::vector<KVT::Matrix_3> rotations;
  for (const KVT::View& view : views) rotations.push_back(view.camera.rotation);
  const std::optional<KVT::Vec3> up = lvx::data::uprightVertical(rotations);
  if (!up) return;
  std::vector<double> sizes(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i)
    sizes[i] = std::max(double(tracks[i].sampling), std::sqrt(local[i]));
  std::vector<OpenSights> sights(views.size());
  for (std::size_t k = 0; k < views.size(); ++k)
    pool.schedule([&, k] { sights[k] = openSights(views[k], tracks, sizes, *up); });
  pool.waitUntilAtMost(0);
  CGAL::Bbox_3 bounds;
  for (auto v = tr.finite_vertices_begin(); v != tr.finite_vertices_end(); ++v)
    bounds += v->point().bbox();
  const Point middle((bounds.xmin() + bounds.xmax()) / 2, (bounds.ymin() + bounds.ymax()) / 2,
                     (bounds.zmin() + bounds.zmax()) / 2);
  const double diagonal =
      std::sqrt(CGAL::squared_distance(Point(bounds.xmin(), bounds.ymin(), bounds.zmin()),
                                       Point(bounds.xmax(), bounds.ymax(), bounds.zmax())));
  for (std::size_t k = 0; k < views.size(); ++k) {
    const KVT::Vec3& c = views[k].camera.center;
    const Point z(c[0], c[1], c[2]);
    // Beyond the box of the triangulation in every direction.
    const double reach = std::sqrt(CGAL::squared_distance(z, middle)) + diagonal;
    if (!std::isfinite(reach)) continue;
    const Tr::Cell_handle camera = tr.locate(z);
    const std::vector<KVT::Vec3>& directions = sights[k].directions;
    const float w = sights[k].weight;
    forEachTrack(pool, directions.size(), [&, camera, w](std::size_t i) {
      thread_local std::vector<CrossedFacet<Tr>> crossed;
      const KVT::Vec3& d = directions[i];
      const Point far(z.x() + reach * d[0], z.y() + reach * d[1], z.z() + reach * d[2]);
      addOpenSightVisibility(z, far, w, tr, camera, triangulationMutex, labeler, weightsMutex,
                             crossed);
    });
    sights[k] = OpenSights();
  }
}

void clearOutputs(GlobalMeshAPI::Polyhedron& mesh, KVT::VertexTrackMap& trackOf) {
  mesh.clear();
  trackOf.clear();
}

}  // namespace

std::vector<Tr::Vertex_handle> tetrahedralize(const KVT::Tracks& tracks, const KVT::Region& region,
                                              Tr& tr) {
  std::vector<Tr::Vertex_handle> vertexOf(tracks.size());
  std::vector<std::pair<Point, std::int32_t>> inside;
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (inRegion(region, tracks[i])) inside.emplace_back(pointOf(tracks[i]), std::int32_t(i));
  tr.insert(inside.begin(), inside.end());
  std::unordered_map<Point, Tr::Vertex_handle, PointHash> vertexAt;
  vertexAt.reserve(tr.number_of_vertices());
  for (auto v = tr.finite_vertices_begin(); v != tr.finite_vertices_end(); ++v)
    vertexAt.emplace(v->point(), v);
  for (const auto& [point, id] : inside) {
    const Tr::Vertex_handle v = vertexAt.at(point);
    v->info() = id;  // ascending ids: the last one stays
    vertexOf[std::size_t(id)] = v;
  }
  return vertexOf;
}

void reconstructSurface(const KVT::Views& views, const KVT::Tracks& tracks,
                        const KVT::Region& region, const SurfaceReconstructionOptions& options,
                        GlobalMeshAPI::Polyhedron& mesh, KVT::VertexTrackMap& trackOf) {
  if (tracks.size() <= 2) return clearOutputs(mesh, trackOf);

  std::cout << "Computing local characteristics at each track position... " << std::flush;
  const std::vector<double> local = localCharacteristics(tracks, region, options.threads);
  // Positions shared by 25 tracks or more have no spread: their facets take the smallest
  // characteristic of the cloud instead of a division by zero.
  double floor = DBL_MAX;
  for (const double value : local)
    if (value > 0) floor = std::min(floor, value);
  if (floor == DBL_MAX) floor = 1;
  std::cout << "OK" << std::endl;

  std::cout << "Computing Delaunay triangulation... " << std::flush;
  Tr tr;
  const std::vector<Tr::Vertex_handle> vertexOf = tetrahedralize(tracks, region, tr);
  if (tr.number_of_vertices() == 0) return clearOutputs(mesh, trackOf);
  std::vector<Point> corners;
  if (const auto box = region.box3D()) {
    for (int k = 0; k < 8; ++k) {
      const KVT::Point3 corner = region.transformToTargetSRS(box->vertex(k));
      corners.emplace_back(corner.x(), corner.y(), corner.z());
    }
  } else {
    CGAL::Bbox_3 bounds;
    for (auto v = tr.finite_vertices_begin(); v != tr.finite_vertices_end(); ++v)
      bounds += v->point().bbox();
    for (int k = 0; k < 8; ++k)
      corners.emplace_back(k & 1 ? bounds.xmax() : bounds.xmin(),
                           k & 2 ? bounds.ymax() : bounds.ymin(),
                           k & 4 ? bounds.zmax() : bounds.zmin());
  }
  for (const Point& corner : corners) tr.insert(corner)->info() = -1;
  const std::size_t cells = tr.dimension() == 3 ? tr.tds().number_of_cells() : 0;
  std::cout << tr.number_of_vertices() << " vertices, " << tr.number_of_finite_facets()
            << " finite facets, " << cells << " cells" << std::endl;

  Labeler labeler(tr);
  labeler.init();

  std::cout << "Computing quality costs... " << std::flush;
  if (tr.dimension() == 3) {
    for (auto f = tr.finite_facets_begin(); f != tr.finite_facets_end(); ++f) {
      const float cost = float(
          std::min(qualityCost(tr, f->first, f->second, local, floor, options), double(FLT_MAX)));
      labeler.facet_weight(f->first, f->second) += cost;
      labeler.opposite_facet_weight(f->first, f->second) += cost;
    }
  }
  std::cout << "OK" << std::endl;

  std::cout << "Computing visibility costs... " << std::flush;
  if (tr.dimension() == 3) {
    std::mutex triangulationMutex, weightsMutex;
    ThreadPool pool(options.threads);
    forEachTrack(pool, tracks.size(), [&](std::size_t i) {
      addTrackVisibility(tracks[i], vertexOf[i], views, tr, triangulationMutex, labeler,
                         weightsMutex);
    });
    addOpenSights(views, tracks, local, tr, pool, triangulationMutex, labeler, weightsMutex);
  }
  std::cout << "OK" << std::endl;

  std::cout << "Computing optimal labeling... " << std::flush;
  labeler.compute_labels();
  labeler.release_weights();
  std::size_t inside = 0;
  if (tr.dimension() == 3)
    for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c) inside += labeler(c);
  std::cout << inside << " cells out of " << cells << " were labeled as inside" << std::endl;

  std::cout << "Extracting mesh... " << std::flush;
  Restricted_triangulation_to_polyhedron_3<Tr, GlobalMeshAPI::Polyhedron, Labeler> extraction(
      tr, labeler);
  mesh.delegate(extraction);
  trackOf.clear();
  for (const auto& [key, slots] : extraction.facet_halfedges) {
    for (int k = 0; k < 3; ++k) {
      const std::int32_t id = decltype(extraction)::facetVertex(key.first, key.second, k)->info();
      // Slots the edge split changed are empty and skipped.
      if (id >= 0 && slots[k] != GlobalMeshAPI::Polyhedron::Halfedge_handle())
        trackOf[&*slots[k]->vertex()] = std::size_t(id);
    }
  }
  for (auto f = mesh.facets_begin(); f != mesh.facets_end();) {
    const auto facet = f++;
    auto h = facet->facet_begin();
    bool mapped = true;
    do {
      mapped = mapped && trackOf.count(&*h->vertex()) > 0;
    } while (++h != facet->facet_begin());
    if (!mapped) mesh.erase_facet(facet->halfedge());
  }
  // Only the vertices left keep their entry (an erased vertex's address may be used again).
  KVT::VertexTrackMap kept;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    const std::size_t id = trackOf.at(&*v);
    kept[&*v] = id;
    v->accuracy = tracks[id].accuracy;
    v->type = std::uint8_t(tracks[id].type);
  }
  trackOf = std::move(kept);
  std::cout << "OK" << std::endl;
}

}  // namespace lvx::reconstruction
