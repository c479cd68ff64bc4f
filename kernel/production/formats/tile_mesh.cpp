/*
 * Converts a tile node's facets into an indexed mesh, either with vertices shared by address or
 * with one vertex per texture coordinate. TileModel::toMesh picks the route by whether the node
 * has images and, for a textured node, appends the materials after the conversion. Both
 * conversions first clear the mesh, so materials added earlier would be lost. The face material
 * numbers and the material list have to agree: 0 is the plain material and k + 1 belongs to image
 * k.
 */
#include "kernel/production/formats/tile_mesh.h"

#include <iostream>
#include <unordered_map>

namespace KVT {

namespace {

// A fresh mesh that keeps the caller's settings.
void reset(Mesh& mesh) {
  // Only these four settings survive; positions, faces, materials and the rest start empty. A
  // setting added to Mesh has to be copied here too, or each conversion puts it back to its
  // default.
  Mesh fresh;
  fresh.binaryPly = mesh.binaryPly;
  fresh.doublePrecision = mesh.doublePrecision;
  fresh.jpegQuality = mesh.jpegQuality;
  fresh.withTextures = mesh.withTextures;
  mesh = std::move(fresh);
}

std::array<double, 3> positionOf(TileVertexHandle v) {
  return {v->point().x(), v->point().y(), v->point().z()};
}

std::array<float, 3> normalOf(TileVertexHandle v) {
  return {static_cast<float>(v->normal.x()), static_cast<float>(v->normal.y()),
          static_cast<float>(v->normal.z())};
}

}  // namespace

bool facetsToMesh(const std::vector<TileFacet>& facets, Mesh& mesh, bool vertexNormals) {
  reset(mesh);
  // Keyed by the address of the polyhedron vertex, so facets that meet at a vertex get the same
  // number, while distinct vertices at equal positions stay apart.
  std::unordered_map<const void*, std::uint32_t> index;
  mesh.faces.reserve(facets.size());
  for (TileFacet facet : facets) {
    std::vector<std::uint32_t> face;
    for (TileVertexHandle v : facetCorners(facet)) {
      // The size before the push is the number the new vertex will have. A first triangle gets 0,
      // 1, 2, and a neighbour across one edge adds only 3.
      auto [at, added] = index.emplace(&*v, static_cast<std::uint32_t>(mesh.positions.size()));
      if (added) {
        mesh.positions.push_back(positionOf(v));
        if (vertexNormals) mesh.normals.push_back(normalOf(v));
      }
      face.push_back(at->second);
    }
    mesh.faces.push_back(std::move(face));
  }
  // There is nothing to refuse here: no facets simply give an empty mesh.
  return true;
}

bool texturedPolyhedronToMesh(const TexturedPolyhedron& polyhedron,
                              const std::optional<RGB<std::uint8_t>>& untexturedColour, Mesh& mesh,
                              bool vertexNormals) {
  // Cleared before the checks, so a refused polyhedron leaves an empty mesh behind and not the
  // caller's earlier content.
  reset(mesh);
  if (polyhedron.textureCount() > kMaxMeshTextures) {
    std::cerr << "Error: " << polyhedron.textureCount()
              << " textures are more than a mesh can hold (" << kMaxMeshTextures << ")"
              << std::endl;
    return false;
  }
  const std::size_t uvCount = polyhedron.uvs.size();
  for (const FacetTexture& record : polyhedron.facetTextures) {
    // Must come before the cast below: a negative number marks a facet without texture, and as an
    // unsigned value it would look like a texture out of range. The coordinates of such facets are
    // not checked, as they are not used.
    if (record.texture < 0) continue;
    if (static_cast<std::size_t>(record.texture) >= polyhedron.textureCount() ||
        record.uvs[0] >= uvCount || record.uvs[1] >= uvCount || record.uvs[2] >= uvCount) {
      std::cerr << "Error: a facet refers to a texture or texture coordinate that does not exist"
                << std::endl;
      return false;
    }
  }

  // Vertex numbers equal texture coordinate numbers, so a polyhedron vertex with two coordinates,
  // as on a texture border, becomes two mesh vertices.
  mesh.positions.assign(uvCount, {0, 0, 0});
  if (vertexNormals) mesh.normals.assign(uvCount, {0, 0, 0});
  for (const FacetTexture& record : polyhedron.facetTextures) {
    if (record.texture < 0) continue;
    const auto corners = facetCorners(record.facet);
    for (int c = 0; c < 3; ++c) {
      mesh.positions[record.uvs[c]] = positionOf(corners[c]);
      if (vertexNormals) mesh.normals[record.uvs[c]] = normalOf(corners[c]);
    }
  }
  // Untextured faces get vertices of their own, after those of the texture coordinates.
  std::vector<std::array<std::uint32_t, 3>> plain;
  // Without a colour the untextured faces are left out of the mesh.
  if (untexturedColour) {
    std::unordered_map<const void*, std::uint32_t> index;
    for (const FacetTexture& record : polyhedron.facetTextures) {
      if (record.texture >= 0) continue;
      std::array<std::uint32_t, 3> face{};
      const auto corners = facetCorners(record.facet);
      for (int c = 0; c < 3; ++c) {
        // Numbering continues after the coordinate vertices: with 10 coordinates the first plain
        // vertex is 10. Plain faces share vertices among themselves but not with textured ones.
        auto [at, added] =
            index.emplace(&*corners[c], static_cast<std::uint32_t>(mesh.positions.size()));
        if (added) {
          mesh.positions.push_back(positionOf(corners[c]));
          if (vertexNormals) mesh.normals.push_back(normalOf(corners[c]));
        }
        face[c] = at->second;
      }
      plain.push_back(face);
    }
  }
  mesh.uvs = polyhedron.uvs;
  // One scan of the records per texture groups the faces and keeps their order within a group.
  for (std::size_t k = 0; k < polyhedron.textureCount(); ++k)
    for (const FacetTexture& record : polyhedron.facetTextures) {
      if (record.texture != static_cast<std::int32_t>(k)) continue;
      mesh.faces.push_back({record.uvs[0], record.uvs[1], record.uvs[2]});
      mesh.faceUVs.push_back({record.uvs[0], record.uvs[1], record.uvs[2]});
      // The count check above keeps k + 1 at 254 or less, so it fits into 8 bits.
      mesh.faceMaterials.push_back(static_cast<std::uint8_t>(k + 1));
    }
  for (const auto& face : plain) {
    mesh.faces.push_back({face[0], face[1], face[2]});
    // Keeps this list as long as the face list; material 0 has no texture for these indices to
    // look up.
    mesh.faceUVs.push_back({0, 0, 0});
    mesh.faceMaterials.push_back(0);
  }
  return true;
}

bool TileModel::toMesh(Mesh& mesh) const {
  if (textureImages.empty()) return facetsToMesh(facets, mesh, options.vertexNormals);
  if (!texturedPolyhedronToMesh(texturedPolyhedron, options.untexturedColor(), mesh,
                                options.vertexNormals))
    return false;
  // The images are a separate list from the polyhedron's textures, so their number is checked as
  // well.
  if (textureImages.size() > kMaxMeshTextures) {
    std::cerr << "Error: " << textureImages.size() << " textures are more than a mesh can hold ("
              << kMaxMeshTextures << ")" << std::endl;
    return false;
  }
  // Has to be pushed first, because faces without texture refer to index 0.
  Mesh::Material plain;
  plain.colour = kDefaultTileColour;
  mesh.materials.push_back(plain);
  for (const auto& image : textureImages) {
    Mesh::Material material;
    material.colour = kDefaultTileColour;
    material.texture = image;  // shares the pixels
    material.textureWidth = image.width();
    material.textureHeight = image.height();
    mesh.materials.push_back(material);
  }
  return true;
}

}  // namespace KVT
