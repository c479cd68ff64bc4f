/*
 * Works on the whole textured mesh of an export: crops it to a region, brings the texture table
 * back in line with the facets that are left, and computes vertex normals. Cropping does not touch
 * the table, so pruneFacetTextures has to follow it. compactTextureCoordinates comes after that,
 * since it keeps the coordinates of any textured record still in the table, including one whose
 * facet is gone.
 */
#include "reconstruction/texture/export_mesh.h"

#include <CGAL/HalfedgeDS_decorator.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace KVT {

std::optional<MeshCompression> parseMeshCompression(const std::string& text) {
  if (text == "none") return MeshCompression::None;
  if (text == "lossless") return MeshCompression::Lossless;
  if (text == "lossy") return MeshCompression::Lossy;
  return std::nullopt;
}

void CropPolyhedron::operator()(ExportMeshPolyhedron::HalfedgeDS& hds) {
  CGAL::HalfedgeDS_decorator<ExportMeshPolyhedron::HalfedgeDS> decorator(hds);
  for (auto f = hds.faces_begin(); f != hds.faces_end();) {
    // Taken before the erase, which would leave `f` with nothing to advance from. Only three
    // corners are read, so the facets must be triangles.
    const auto next = std::next(f);
    const auto h = f->halfedge();
    const Triangle3 triangle(h->vertex()->point(), h->next()->vertex()->point(),
                             h->next()->next()->vertex()->point());
    if (!region_.intersects(triangle)) decorator.erase_face(h);
    f = next;
  }
}

bool pruneFacetTextures(TextureTable& table, const ExportMeshPolyhedron& polyhedron) {
  // Facets are recognised by address, so this must run before new facets are added: one of them
  // could take the address of an erased facet and keep its record alive.
  std::unordered_set<const void*> present;
  present.reserve(polyhedron.size_of_facets());
  for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) present.insert(&*f);
  const std::size_t before = table.facetTextures.size();
  auto& records = table.facetTextures;
  records.erase(std::remove_if(
                    records.begin(), records.end(),
                    [&](const FacetTexture& record) { return present.count(&*record.facet) == 0; }),
                records.end());
  return table.facetTextures.size() != before;
}

bool compactTextureCoordinates(TextureTable& table) {
  std::vector<std::array<float, 2>> compacted;
  std::unordered_map<std::uint32_t, std::uint32_t> renumbered;
  for (FacetTexture& record : table.facetTextures) {
    if (record.texture < 0) continue;
    for (std::uint32_t& uv : record.uvs) {
      // An index already seen gets its earlier number again: 7, 3, 7 become 0, 1, 0 with two
      // coordinates kept. An index beyond the table gets an entry of (0, 0).
      const auto [it, added] = renumbered.emplace(uv, std::uint32_t(compacted.size()));
      if (added) compacted.push_back(uv < table.uvs.size() ? table.uvs[uv] : std::array{0.f, 0.f});
      uv = it->second;
    }
  }
  // Compared before the move replaces the old table. False does not mean untouched: the
  // coordinates may have been reordered and the indices rewritten.
  const bool changed = compacted.size() != table.uvs.size();
  table.uvs = std::move(compacted);
  return changed;
}

void computeVertexNormals(ExportMeshPolyhedron& polyhedron) {
  using Vector = GeoKernel::Vector_3;
  for (auto v = polyhedron.vertices_begin(); v != polyhedron.vertices_end(); ++v)
    v->normal = CGAL::NULL_VECTOR;
  for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) {
    const auto h = f->halfedge();
    const auto a = h->vertex(), b = h->next()->vertex(), c = h->next()->next()->vertex();
    // Twice the facet's area long: larger facets weigh more.
    const Vector n = CGAL::cross_product(a->point() - c->point(), b->point() - c->point());
    a->normal = a->normal + n;
    b->normal = b->normal + n;
    c->normal = c->normal + n;
  }
  for (auto v = polyhedron.vertices_begin(); v != polyhedron.vertices_end(); ++v) {
    // A vertex without facets, or whose facet normals cancel out, keeps the zero vector instead of
    // being divided by zero.
    const double squared = v->normal.squared_length();
    if (squared > 0) v->normal = v->normal / std::sqrt(squared);
  }
}

}  // namespace KVT
