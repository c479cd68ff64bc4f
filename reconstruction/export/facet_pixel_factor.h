#pragma once

// How finely the photos see each facet of a mesh, measured on the GPU: the pixel factor of a
// facet is the largest focal length in pixels over depth among the pixels where some view sees
// the facet as the nearest surface (0 when none does); a tolerance in pixels divided by it is a
// length. Needs the GPU context current on the calling thread. Progress goes to the standard
// output, failures to the error stream.

#include <epoxy/gl.h>

#include <cfloat>
#include <cmath>
#include <iostream>
#include <optional>
#include <vector>

#include "data/views.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/export/facet_tolerance.h"

namespace lvx::reconstruction {

// Appends the facet's three corners (corner order) as floats.
template <class Halfedge>
void appendFacetCorners(Halfedge h, std::vector<float>& corners) {
  for (int k = 0; k < 3; ++k, h = h->next())
    for (int axis = 0; axis < 3; ++axis) corners.push_back(float(h->vertex()->point()[axis]));
}

template <class Polyhedron>
std::vector<float> facetTriangleCorners(const Polyhedron& mesh) {
  std::vector<float> corners;
  corners.reserve(mesh.size_of_facets() * 9);
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f)
    appendFacetCorners(f->halfedge(), corners);
  return corners;
}

template <class FacetHandle>
std::vector<float> facetTriangleCorners(const std::vector<FacetHandle>& facets) {
  std::vector<float> corners;
  corners.reserve(facets.size() * 9);
  for (const FacetHandle& f : facets) appendFacetCorners(f->halfedge(), corners);
  return corners;
}

// Uploads the corners (three floats a vertex, three vertices a facet) into the buffer, whose name
// the caller generated; for no facet only the count is set to 0. Messages of GLBuffer::setData.
bool uploadFacetTriangles(const std::vector<float>& corners, KVT::GLBuffer& buffer, GLenum usage);

// One pixel factor per facet of the corner list (9 floats a facet). Prints "Estimating facet
// pixel factor... " and, after the GPU pass, "OK". None when a program does not build or a
// framebuffer, allocation or read-back fails (after its message).
std::optional<std::vector<float>> estimateFacetPixelFactor(const KVT::Views& views,
                                                           const std::vector<float>& corners);

template <class Polyhedron>
std::optional<std::vector<float>> estimateFacetPixelFactor(const KVT::Views& views,
                                                           const Polyhedron& mesh) {
  return estimateFacetPixelFactor(views, facetTriangleCorners(mesh));
}

// Per facet its triangle and tolerance / pixel factor (clamped to at least one pixel in
// `clampedTolerance`); the largest float for a facet no view sees. None for a tolerance that is
// not a positive finite number (with a message) or when the pixel factors fail.
template <class Polyhedron>
std::optional<std::vector<KVT::FacetTolerance>> estimateFacetTolerances(const KVT::Views& views,
                                                                        const Polyhedron& mesh,
                                                                        double tolerance) {
  if (!(tolerance > 0) || !std::isfinite(tolerance)) {
    std::cerr << "Error: the export tolerance must be a positive number" << std::endl;
    return std::nullopt;
  }
  const std::optional<std::vector<float>> factors = estimateFacetPixelFactor(views, mesh);
  if (!factors) return std::nullopt;
  std::vector<KVT::FacetTolerance> records;
  records.reserve(factors->size());
  const float x = float(tolerance);
  std::size_t i = 0;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f, ++i) {
    KVT::FacetTolerance record;
    auto h = f->halfedge();
    for (int k = 0; k < 3; ++k, h = h->next()) record.triangle[k] = h->vertex()->point();
    const float p = (*factors)[i];
    record.tolerance = p > 0 ? x / p : FLT_MAX;
    record.clampedTolerance = p > 0 ? std::max(x, 1.0f) / p : FLT_MAX;
    records.push_back(record);
  }
  return records;
}

}  // namespace lvx::reconstruction
