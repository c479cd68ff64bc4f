#include <cfloat>
#include <cmath>
#include <iostream>
#include <string>

#include "reconstruction/refine/gpu_refiner.h"

namespace lvx::reconstruction {
namespace {

using RefineMeshAPI::Vector;

bool isBorderEdge(RefinePolyhedron::Halfedge_const_handle h) {
  return h->is_border() || h->opposite()->is_border();
}

// Calls f(neighbour vertex) for the neighbours of v that the border rule keeps.
template <class F>
void forNeighbours(RefineVertex v, bool border, F&& f) {
  auto h = v->vertex_begin();
  if (h == nullptr) return;
  const auto first = h;
  do {
    if (!border || isBorderEdge(h)) f(h->opposite()->vertex());
  } while (++h != first);
}

// Mean umbrella of the neighbours that belong to the region, under the border rule.
Vector neighbourUmbrella(const std::vector<EvolutionVertex>& records, const EvolutionVertex& e) {
  Vector sum(0, 0, 0);
  int count = 0;
  forNeighbours(e.vertex, e.border != 0, [&](RefineVertex q) {
    if (q->index < 0) return;
    sum = sum + records[size_t(q->index)].umbrella;
    ++count;
  });
  return count > 0 ? sum / count : Vector(0, 0, 0);
}

double longestEdge(RefineVertex v) {
  double longest = 0;
  forNeighbours(v, false, [&](RefineVertex q) {
    longest = std::max(longest, std::sqrt(CGAL::squared_distance(v->point(), q->point())));
  });
  return longest;
}

// The unit normal of the vertex: the sum of its facets' area normals.
Vector vertexNormal(RefineVertex v) {
  Vector n(0, 0, 0);
  auto h = v->vertex_begin();
  if (h == nullptr) return n;
  const auto first = h;
  do {
    if (!h->is_border()) {
      const auto& a = h->vertex()->point();
      const auto& b = h->next()->vertex()->point();
      const auto& c = h->next()->next()->vertex()->point();
      n = n + CGAL::cross_product(b - a, c - a);
    }
  } while (++h != first);
  const double l = std::sqrt(n.squared_length());
  return l > 0 ? n / l : n;
}
}  // namespace

void GPURefiner::initEvolution() {
  const long count = long(vertices.size());
#pragma omp parallel for
  for (long i = 0; i < count; ++i) {
    EvolutionVertex& e = vertices[size_t(i)];
    e.border = 0;
    auto h = e.vertex->vertex_begin();
    if (h != nullptr) {
      const auto first = h;
      do {
        if (isBorderEdge(h)) e.border = 1;
      } while (++h != first);
    }
    e.previous = Vector(0, 0, 0);
    e.step = 2.0;
  }
}

void GPURefiner::computeUmbrella() {
  const long count = long(vertices.size());
#pragma omp parallel for
  for (long i = 0; i < count; ++i) {
    EvolutionVertex& e = vertices[size_t(i)];
    const RefineMeshAPI::Point& p = e.vertex->point();
    Vector sum(0, 0, 0);
    int terms = 0;
    forNeighbours(e.vertex, e.border != 0, [&](RefineVertex q) {
      sum = sum + (q->point() - p);
      ++terms;
    });
    if (e.vertex->type == 1) {
      sum = sum + (e.vertex->savedPosition - p);
      ++terms;
    }
    e.umbrella = terms > 0 ? sum / terms : Vector(0, 0, 0);
  }
}

void GPURefiner::evolve(double smooth) {
  const long count = long(vertices.size());
#pragma omp parallel for
  for (long i = 0; i < count; ++i) {
    vertices[size_t(i)].displacement = Vector(0, 0, 0);
    vertices[size_t(i)].area = 0;
  }

  if (!views.empty() && smooth < DBL_MAX) {
    // Without its data force the step would only smooth the mesh, and the run would end as if
    // refined.
    if (!computeFacetDerivatives()) {
      const std::string line = "Error: The photo-consistency force could not be computed";
      std::cerr << line << std::endl;
      throw KVT::GLError(line);
    }
    addDataForce();
  }
  moveVertices(smooth);
}

void GPURefiner::addDataForce() {
  const int n = integralSize;
  // One thread: facets share vertices.
  for (size_t j = 0; j < facets.size(); ++j) {
    auto h = facets[j]->halfedge();
    const RefineVertex corner[3] = {h->vertex(), h->next()->vertex(), h->next()->next()->vertex()};
    const Vector u = corner[0]->point() - corner[2]->point();
    const Vector v = corner[1]->point() - corner[2]->point();
    if (u.y() * v.z() == u.z() * v.y() && u.z() * v.x() == u.x() * v.z() &&
        u.x() * v.y() == u.y() * v.x())
      continue;
    const Vector N = 0.5 * CGAL::cross_product(u, v);
    const double area = std::sqrt(N.squared_length());
    const Vector normal = area > 0 ? N / area : N;
    const KVT::RGBA<float>& sums = integralImage(int(j % size_t(n)), int(j / size_t(n)));
    const double g[3] = {sums.r, sums.g, sums.b};
    const double d = sums.a >= 100 ? double(sums.a) : 100.0;
    for (int k = 0; k < 3; ++k) {
      if (corner[k]->index < 0 || corner[k]->type != 0) continue;
      EvolutionVertex& e = vertices[size_t(corner[k]->index)];
      e.displacement = e.displacement - normal * (g[k] / d);
      e.area += area / 3;
    }
  }
}

void GPURefiner::moveVertices(double smooth) {
  const long count = long(vertices.size());
  computeUmbrella();

#pragma omp parallel for
  for (long i = 0; i < count; ++i) {
    EvolutionVertex& e = vertices[size_t(i)];
    if (e.vertex->type != 0 && e.border != 0) continue;
    const Vector F = e.displacement * (std::sqrt(e.area) / smooth);
    // The umbrella (the membrane term) points to the neighbours' centroid. Along the normal that
    // is mean-curvature flow, which thins a pillar and fills a corner at a rate the mesh alone
    // sets. It is added whole where the photos push the same way. Where they give no force it
    // would carry the surface away unopposed, so along the normal the smoothing there is the
    // thin-plate term, which does not shrink; the membrane term's part along the surface stays,
    // keeping the facets even and an open border taut.
    const double agreement = e.border == 0 ? e.umbrella * F : -1;
    Vector D;
    if (agreement > 0) {
      D = e.umbrella + F;
    } else {
      const Vector thinPlate = 0.5 * (e.umbrella - neighbourUmbrella(vertices, e));
      if (agreement == 0) {
        const Vector n = vertexNormal(e.vertex);
        D = F + (e.umbrella - (e.umbrella * n) * n) + (thinPlate * n) * n;
      } else {
        D = F + thinPlate;
      }
    }
    const double L = std::sqrt(D.squared_length());
    if (L != 0) {
      double h = 0.25 * longestEdge(e.vertex) / L;
      if (!(h < 0.9)) h = 0.9;
      const double pixelFactor = e.vertex->pixelFactor;
      if (pixelFactor > 0) {
        const double t = e.step / pixelFactor / L;
        if (h > t) h = t;
      }
      D = h * D;
    }
    e.displacement = D;
  }

#pragma omp parallel for
  for (long i = 0; i < count; ++i) {
    EvolutionVertex& e = vertices[size_t(i)];
    e.vertex->point() = e.vertex->point() + e.displacement;
    if (e.previous * e.displacement < 0) e.step /= 2;
    e.previous = e.displacement;
  }
}

void GPURefiner::finishEvolution() {
  computeUmbrella();
  const long count = long(vertices.size());
#pragma omp parallel for
  for (long i = 0; i < count; ++i) {
    EvolutionVertex& e = vertices[size_t(i)];
    e.displacement = 0.45 * (e.umbrella - neighbourUmbrella(vertices, e));
  }
#pragma omp parallel for
  for (long i = 0; i < count; ++i) {
    EvolutionVertex& e = vertices[size_t(i)];
    e.vertex->point() = e.vertex->point() + e.displacement;
  }
}

}  // namespace lvx::reconstruction
