#pragma once

// Whether a point lies inside the solid a polyhedron bounds, on its surface or outside: a ray cast
// straight up sums signed crossings with the facets above the point, found through a uniform grid
// over the xy-projection. Facets must face outward (counterclockwise seen from outside); crossings
// through an edge count half for each facet, through a vertex by each facet's angle there, so
// that every crossing still counts once. The tester copies the facets' coordinates: it describes
// the polyhedron as it was when built, and must not outlive a change of its facets.

#include <CGAL/enum.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace lvx::reconstruction {

template <class Polyhedron>
class Side_of_polyhedron_3 {
 public:
  using Point = typename Polyhedron::Point_3;

  struct Facet_record {
    typename Polyhedron::Facet_const_handle facet;
    std::array<std::array<double, 3>, 3> p;  // corners from the facet's halfedge's target on
    std::array<std::array<double, 2>, 3> q;  // their x and y
    int orientation = 0;                     // +1 normal up, -1 down, 0 vertical
  };

  explicit Side_of_polyhedron_3(const Polyhedron& polyhedron);
  CGAL::Bounded_side operator()(const Point& point) const;

 private:
  std::vector<Facet_record> records_;
  const Polyhedron* polyhedron_;
  std::vector<std::vector<const Facet_record*>> buckets_;
  int n_ = 0;
  double facetsPerBucket_ = 1.0;
  double xmin_ = 0, ymin_ = 0, xmax_ = 0, ymax_ = 0, zmin_ = 0, zmax_ = 0;

  int cell(double value, double low, double high) const {
    const int c = int((value - low) / (high - low) * n_);
    return c == n_ ? n_ - 1 : c;
  }
};

// Fraction of a full turn of the angle at V of the projected triangle (U, V, W), positive when
// the triangle runs counterclockwise. The cosine is clamped: rounding may push it past 1.
inline double signed_angle_fraction(const std::array<double, 2>& u, const std::array<double, 2>& v,
                                    const std::array<double, 2>& w) {
  auto squared = [](const std::array<double, 2>& a, const std::array<double, 2>& b) {
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
  };
  const double uv = squared(u, v), vw = squared(v, w), uw = squared(u, w);
  const double cosine = std::clamp((vw + uv - uw) / std::sqrt(uv) / std::sqrt(vw) * 0.5, -1.0, 1.0);
  const double fraction = std::acos(cosine) / M_PI * 0.5;
  const double turn = (v[0] - u[0]) * (w[1] - u[1]) - (v[1] - u[1]) * (w[0] - u[0]);
  return turn > 0 ? fraction : -fraction;
}

template <class Polyhedron>
Side_of_polyhedron_3<Polyhedron>::Side_of_polyhedron_3(const Polyhedron& polyhedron)
    : polyhedron_(&polyhedron) {
  if (polyhedron.size_of_vertices() == 0) return;
  records_.reserve(polyhedron.size_of_facets());
  for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) {
    Facet_record r;
    r.facet = f;
    auto h = f->halfedge();
    for (int c = 0; c < 3; ++c, h = h->next()) {
      const auto& x = h->vertex()->point();
      r.p[size_t(c)] = {x.x(), x.y(), x.z()};
      r.q[size_t(c)] = {x.x(), x.y()};
    }
    const double area = (r.q[1][0] - r.q[0][0]) * (r.q[2][1] - r.q[0][1]) -
                        (r.q[1][1] - r.q[0][1]) * (r.q[2][0] - r.q[0][0]);
    r.orientation = area > 0 ? 1 : area < 0 ? -1 : 0;
    records_.push_back(r);
  }
  auto v = polyhedron.vertices_begin();
  xmin_ = xmax_ = v->point().x();
  ymin_ = ymax_ = v->point().y();
  zmin_ = zmax_ = v->point().z();
  for (; v != polyhedron.vertices_end(); ++v) {
    xmin_ = std::min(xmin_, v->point().x()), xmax_ = std::max(xmax_, v->point().x());
    ymin_ = std::min(ymin_, v->point().y()), ymax_ = std::max(ymax_, v->point().y());
    zmin_ = std::min(zmin_, v->point().z()), zmax_ = std::max(zmax_, v->point().z());
  }
  // A flat extent in x or y has no grid: every query answers outside.
  if (!(xmax_ > xmin_ && ymax_ > ymin_)) return;
  n_ = int(std::ceil(std::sqrt(double(records_.size()) / facetsPerBucket_)));
  buckets_.resize(size_t(n_) * size_t(n_));
  for (const Facet_record& r : records_) {
    const double xlo = std::min({r.q[0][0], r.q[1][0], r.q[2][0]});
    const double xhi = std::max({r.q[0][0], r.q[1][0], r.q[2][0]});
    const double ylo = std::min({r.q[0][1], r.q[1][1], r.q[2][1]});
    const double yhi = std::max({r.q[0][1], r.q[1][1], r.q[2][1]});
    const int c0 = cell(xlo, xmin_, xmax_), c1 = cell(xhi, xmin_, xmax_);
    const int r0 = cell(ylo, ymin_, ymax_), r1 = cell(yhi, ymin_, ymax_);
    for (int row = r0; row <= r1; ++row)
      for (int col = c0; col <= c1; ++col) buckets_[size_t(col + row * n_)].push_back(&r);
  }
}

template <class Polyhedron>
CGAL::Bounded_side Side_of_polyhedron_3<Polyhedron>::operator()(const Point& point) const {
  if (polyhedron_->size_of_vertices() == 0 || n_ == 0) return CGAL::ON_UNBOUNDED_SIDE;
  const double x = point.x(), y = point.y(), z = point.z();
  if (!(x >= xmin_ && x <= xmax_ && y >= ymin_ && y <= ymax_ && z >= zmin_ && z <= zmax_))
    return CGAL::ON_UNBOUNDED_SIDE;
  const std::array<double, 2> at{x, y};
  double sum = 0;
  for (const Facet_record* r :
       buckets_[size_t(cell(x, xmin_, xmax_) + cell(y, ymin_, ymax_) * n_)]) {
    // Where the point's xy lies against the projected triangle.
    int side[3];
    for (int e = 0; e < 3; ++e) {
      const auto& a = r->q[size_t(e)];
      const auto& b = r->q[size_t((e + 1) % 3)];
      const double o = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
      side[e] = o > 0 ? 1 : o < 0 ? -1 : 0;
    }
    const bool strictly = side[0] == side[1] && side[1] == side[2];
    bool onEdge = false;
    for (int e = 0; e < 3 && !strictly && !onEdge; ++e) {
      if (side[e] != 0) continue;
      const auto& a = r->q[size_t(e)];
      const auto& b = r->q[size_t((e + 1) % 3)];
      onEdge = x >= std::min(a[0], b[0]) && x <= std::max(a[0], b[0]) &&
               y >= std::min(a[1], b[1]) && y <= std::max(a[1], b[1]);
    }
    if (!strictly && !onEdge) continue;

    const auto& p0 = r->p[0];
    const auto& p1 = r->p[1];
    const auto& p2 = r->p[2];
    const double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double w[3] = {x - p0[0], y - p0[1], z - p0[2]};
    const double normal[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                              u[0] * v[1] - u[1] * v[0]};
    const double det = normal[0] * w[0] + normal[1] * w[1] + normal[2] * w[2];
    if (r->orientation == 0) {
      // A vertical facet: on it or not concerned.
      const double nn = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
      if (det != 0 || nn == 0) continue;
      auto coordinate = [&](const double* a, const double* b) {
        const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                             a[0] * b[1] - a[1] * b[0]};
        return (c[0] * normal[0] + c[1] * normal[1] + c[2] * normal[2]) / nn;
      };
      const double beta = coordinate(w, v);
      const double gamma = coordinate(u, w);
      const double alpha = 1 - beta - gamma;
      if (alpha >= 0 && beta >= 0 && gamma >= 0) return CGAL::ON_BOUNDARY;
      continue;
    }
    const int o = det > 0 ? 1 : det < 0 ? -1 : 0;
    if (o == 0) return CGAL::ON_BOUNDARY;
    if (o == r->orientation) continue;  // the facet lies below
    if (strictly) {
      sum += r->orientation;
    } else if (at == r->q[0]) {
      sum += signed_angle_fraction(r->q[2], r->q[0], r->q[1]);
    } else if (at == r->q[1]) {
      sum += signed_angle_fraction(r->q[0], r->q[1], r->q[2]);
    } else if (at == r->q[2]) {
      sum += signed_angle_fraction(r->q[1], r->q[2], r->q[0]);
    } else {
      sum += 0.5 * r->orientation;
    }
  }
  return sum > 0.5 ? CGAL::ON_BOUNDED_SIDE : CGAL::ON_UNBOUNDED_SIDE;
}

}  // namespace lvx::reconstruction
