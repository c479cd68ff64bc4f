/*
 * Reads and writes a mesh together with its texture table as PLY. On reading, the mesh reader
 * drives TexturedPlyExtension, whose hooks gather coordinates, materials and raw face records;
 * only finish turns the raw numbers into checked map numbers, so the table is not ready before it
 * has run. On writing, the vertices used by the records are numbered first, and then vertices,
 * coordinates and facets go out in that order after a header with their counts.
 */
#include "reconstruction/texture/textured_polyhedron_file.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <unordered_map>

#include "reconstruction/core/polyhedron_file.h"

namespace KVT {

namespace {

using HDS = ExportMeshPolyhedron::HalfedgeDS;

// The texture side of a textured payload, read alongside the mesh.
class TexturedPlyExtension : public PolyhedronPlyExtension<HDS> {
 public:
  explicit TexturedPlyExtension(TextureTable& table) : table_(table) {}

  void begin() override {
    table_.clear();
    materials_.clear();
    usable_.clear();
  }

  // An element with another name leaves taken as it was, so a true result means no error, not that
  // the element was consumed.
  bool readElement(PlyStream& ply, const PlyElement& element, bool& taken) override {
    if (element.name == "uv" || element.name == "texcoord") {
      taken = true;
      return readCoordinates(ply, element);
    }
    if (element.name == "material") {
      taken = true;
      return readMaterials(ply, element);
    }
    return true;
  }

  void beginFace() override {
    texture_ = -1;
    textureSeen_ = false;
    uvSeen_ = false;
    uvCount_ = 0;
    uv_ = {0, 0, 0};
  }

  bool readFaceProperty(PlyStream& ply, const PlyProperty& property, bool& taken) override {
    const std::string& name = property.name;
    if (name == "material" || name == "map") {
      taken = true;
      if (property.isList() || !ply.readValue(property, texture_)) return fail(name);
      textureSeen_ = true;
    } else if (name == "texcoord_indices" || name == "uv_indices") {
      taken = true;
      std::uint64_t count = 0;
      if (!property.isList() || !ply.readListCount(property, count)) return fail(name);
      // The whole list is read to keep the stream in step, but only three indices are kept: 7 8 9
      // 10 leaves 7 8 9 in uv_ and 4 in uvCount_.
      for (std::uint64_t k = 0; k < count; ++k) {
        std::int32_t index = 0;
        if (!ply.readListValue(property, index)) return fail(name);
        if (k < 3) uv_[k] = index;
      }
      // Set for an empty list too, which is what writeTexturedPLY gives an untextured facet; such
      // a face still gets its record.
      uvSeen_ = true;
      uvCount_ = count;
    }
    return true;
  }

  // Adds a record only if the face became a facet and both properties were given. facetTextures
  // and usable_ grow together here, as finish reads them by the same index.
  void endFace(std::optional<HDS::Halfedge_handle> facet) override {
    if (!facet || !textureSeen_ || !uvSeen_) return;
    bool inRange = uvCount_ >= 3;
    for (const std::int32_t index : uv_) inRange &= index >= 0;
    FacetTexture record;
    record.facet = (*facet)->facet();
    record.texture = texture_;
    // A negative index wraps to a huge number here; inRange, taken from the signed value, already
    // marks the record unusable.
    for (int k = 0; k < 3; ++k) record.uvs[k] = static_cast<std::uint32_t>(uv_[k]);
    table_.facetTextures.push_back(record);
    usable_.push_back(inRange);
  }

  // Resolves the records once reading is over, so the result does not depend on whether
  // coordinates and materials came before or after the faces.
  void finish(bool failed) override {
    if (failed) {
      table_.clear();
      return;
    }
    std::size_t unusable = 0;
    std::int32_t largest = -1;
    for (std::size_t i = 0; i < table_.facetTextures.size(); ++i) {
      FacetTexture& record = table_.facetTextures[i];
      std::int32_t texture = record.texture;
      // With materials, the face's number is an index into them. For sizes 0x0, 256x128 and 64x64
      // the map numbers are -1, 0 and 1, so a face naming 2 gets map 1, one naming 0 is untextured
      // and one naming 3 is unusable. Without materials the number is the map itself.
      if (!materials_.empty())
        texture = texture < 0 ? -1
                  : std::size_t(texture) < materials_.size()
                      ? materials_[std::size_t(texture)].number
                      : kUnusable;
      if (texture >= kMaxTextureMaps) texture = kUnusable;
      if (texture >= 0 || texture == kUnusable) {
        bool usable = texture != kUnusable && usable_[i];
        for (const std::uint32_t uv : record.uvs) usable &= uv < table_.uvs.size();
        if (!usable) {
          texture = -1;
          ++unusable;
        }
      }
      record.texture = texture;
      largest = std::max(largest, record.texture);
    }
    if (unusable > 0)
      std::cerr << "Warning: " << unusable
                << " facets name a texture or texture coordinates that do not exist and are left "
                   "untextured"
                << std::endl;
    // The highest map in use sets the length: -1 gives an empty table, and maps above it are
    // dropped. Sizes stay 0 where no material gives one.
    table_.textureMaps.assign(std::size_t(largest + 1), {0, 0});
    for (const Material& material : materials_)
      if (material.number >= 0 && material.number <= largest)
        table_.textureMaps[std::size_t(material.number)] = {material.width, material.height};
  }

 private:
  struct Material {
    std::int32_t number;
    std::int32_t width;
    std::int32_t height;
  };
  // Differs from the -1 of an untextured facet so that finish can count damaged references apart
  // from intended ones.
  static constexpr std::int32_t kUnusable = INT32_MIN;
  // More maps than any atlas makes; a larger number is damage, not a texture.
  static constexpr std::int32_t kMaxTextureMaps = 1 << 16;

  static bool fail(const std::string& name) {
    printPolyhedronReadError("Cannot read property ", name);
    return false;
  }
  static bool failElement(const std::string& name) {
    printPolyhedronReadError("Cannot read element ", name);
    return false;
  }

  bool readCoordinates(PlyStream& ply, const PlyElement& element) {
    for (std::uint64_t i = 0; i < element.count; ++i) {
      if (!ply.beginElement(element)) return failElement(element.name);
      std::array<float, 2> uv{0, 0};
      for (const PlyProperty& property : element.properties) {
        // The two may come in either order, and one that is absent stays 0. Other properties still
        // have to be skipped to reach the next value.
        const bool u = property.name == "u", v = property.name == "v";
        if (u || v) {
          if (property.isList() || !ply.readValue(property, uv[v ? 1 : 0]))
            return failElement(element.name);
        } else if (!ply.skipProperty(property)) {
          printPolyhedronReadError("Cannot skip property ", property.name);
          return false;
        }
      }
      if (!ply.finishElement()) return failElement(element.name);
      table_.uvs.push_back(uv);
    }
    return true;
  }

  bool readMaterials(PlyStream& ply, const PlyElement& element) {
    std::int32_t next = 0;
    for (std::uint64_t i = 0; i < element.count; ++i) {
      if (!ply.beginElement(element)) return failElement(element.name);
      std::int32_t size[2] = {0, 0};
      for (const PlyProperty& property : element.properties) {
        const bool w = property.name == "w", h = property.name == "h";
        if (w || h) {
          if (property.isList() || !ply.readValue(property, size[h ? 1 : 0]))
            return failElement(element.name);
        } else if (!ply.skipProperty(property)) {
          printPolyhedronReadError("Cannot skip property ", property.name);
          return false;
        }
      }
      if (!ply.finishElement()) return failElement(element.name);
      // A material with a zero width or height has no map and uses up no number, so the sized ones
      // are numbered without gaps.
      const bool sized = size[0] != 0 && size[1] != 0;
      materials_.push_back({sized ? next++ : -1, size[0], size[1]});
    }
    return true;
  }

  TextureTable& table_;
  std::vector<Material> materials_;
  std::vector<bool> usable_;  // per record: three non-negative coordinate indices were given
  std::int32_t texture_ = -1;
  bool textureSeen_ = false;
  bool uvSeen_ = false;
  std::uint64_t uvCount_ = 0;
  std::array<std::int32_t, 3> uv_{};
};

}  // namespace

// On failure the table is emptied but the mesh is not cleared here; loadTexturedPolyhedron does
// that.
bool readTexturedPolyhedronFromPLY(ExportMeshPolyhedron& polyhedron, TextureTable& table,
                                   std::istream& in, std::uint64_t remainingBytes) {
  TexturedPlyExtension extension(table);
  if (!readPolyhedron(polyhedron, in, remainingBytes, &extension)) {
    table.clear();
    return false;
  }
  std::cout << polyhedron.size_of_vertices() << " vertices, " << table.uvs.size()
            << " texture coordinates in " << table.textureCount() << " texture maps, "
            << polyhedron.size_of_facets() << " facets" << std::endl;
  return true;
}

bool loadTexturedPolyhedron(ExportMeshPolyhedron& polyhedron, TextureTable& table,
                            const std::filesystem::path& path) {
  const bool loaded = readPolyhedronFile(path, [&](std::istream& in, std::uint64_t size) {
    return readTexturedPolyhedronFromPLY(polyhedron, table, in, size);
  });
  if (!loaded) {
    polyhedron.clear();
    table.clear();
  }
  return loaded;
}

// With untextured set, only the mesh is read, and table and images stay empty. If the images
// cannot be loaded, the result is false although mesh and table are already filled.
bool loadExportMesh(const std::filesystem::path& path, bool untextured,
                    ExportMeshPolyhedron& polyhedron, TextureTable& table,
                    std::vector<TextureImage>& images) {
  table.clear();
  images.clear();
  if (untextured) return loadPolyhedron(polyhedron, path);
  if (!loadTexturedPolyhedron(polyhedron, table, path)) return false;
  if (!loadTextureMaps(images, table.textureCount(), path)) return false;
  for (std::size_t k = 0; k < images.size(); ++k)
    table.textureMaps[k] = {images[k].width(), images[k].height()};
  return true;
}

// Writes the facets that have a record and the vertices they use; the rest of the mesh is left
// out.
bool writeTexturedPLY(const ExportMeshPolyhedron& polyhedron, const TextureTable& table,
                      std::ostream& out, bool doublePrecision) {
  // Keyed by vertex address; -1 stands until the vertex is met in the mesh.
  std::unordered_map<const void*, std::int32_t> numbers;
  bool wideMaterial = false;
  for (const FacetTexture& record : table.facetTextures) {
    // A single map number above 127 calls for the wide form in the whole file.
    wideMaterial |= record.texture > INT8_MAX || record.texture < INT8_MIN;
    for (const auto& corner : facetCorners(record.facet)) numbers.emplace(&*corner, -1);
  }
  std::vector<ExportMeshPolyhedron::Vertex_const_handle> vertices;
  vertices.reserve(numbers.size());
  // Numbers follow mesh order, not hash order: if only vertices 0, 2 and 3 are used, they become
  // 0, 1 and 2.
  for (auto v = polyhedron.vertices_begin(); v != polyhedron.vertices_end(); ++v) {
    const auto found = numbers.find(&*v);
    if (found == numbers.end()) continue;
    found->second = std::int32_t(vertices.size());
    vertices.push_back(v);
  }
  // Fewer vertices found than collected means that some corner is not a vertex of this mesh.
  if (vertices.size() != numbers.size()) {
    std::cerr << "A texture record names a facet that is not in the mesh" << std::endl;
    return false;
  }
  PolyhedronPlyFormat format;
  format.doublePrecision = doublePrecision;
  format.textured = true;
  format.wideMaterial = wideMaterial;
  PolyhedronPlyWriter writer(out, format);
  if (!writer.writeHeader(vertices.size(), table.facetTextures.size(), table.uvs.size()))
    return false;
  for (const auto& v : vertices) writer.vertex(v->point().x(), v->point().y(), v->point().z(), {});
  for (const auto& uv : table.uvs) writer.uv(uv[0], uv[1]);
  for (const FacetTexture& record : table.facetTextures) {
    std::array<std::int32_t, 3> corners{};
    const auto handles = facetCorners(record.facet);
    // Each corner was entered in the first loop, so this lookup never inserts.
    for (int k = 0; k < 3; ++k) corners[k] = numbers[&*handles[k]];
    std::array<std::int32_t, 3> uvs{};
    for (int k = 0; k < 3; ++k) uvs[k] = static_cast<std::int32_t>(record.uvs[k]);
    writer.texturedFacet(corners.data(), 3, record.texture, uvs.data(), record.texture < 0 ? 0 : 3);
  }
  if (!writer.finish()) return false;
  std::cout << vertices.size() << " vertices, " << table.uvs.size() << " UV coordinates in "
            << table.textureCount() << " texture maps, " << table.facetTextures.size() << " facets"
            << std::endl;
  return true;
}

bool saveTexturedPolyhedron(const ExportMeshPolyhedron& polyhedron, const TextureTable& table,
                            const std::filesystem::path& path, bool doublePrecision) {
  return savePolyhedronFile(path, [&](std::ostream& out) {
    return writeTexturedPLY(polyhedron, table, out, doublePrecision);
  });
}

}  // namespace KVT
