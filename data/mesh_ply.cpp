// The PLY form of the textured mesh.

#include <algorithm>
#include <iostream>
#include <limits>

#include "data/mesh.h"
#include "data/ply_stream.h"

namespace KVT {

namespace {

// Stands for a face without a material when the file has no material element; with one, 255 is an
// index like the others and checkConsistency tests it.
constexpr uint8_t kNoMaterial = 255;

// Pairs a property name with a small code; two names may share a code, as "material" and "map" do.
struct Role {
  const char* name;
  int role;
};

// The role of each property of an element, looked up once rather than per instance; -1 for
// properties that are skipped.
std::vector<int> rolesOf(const PlyElement& element, std::initializer_list<Role> roles) {
  // Entry i belongs to property i of the element: properties x, nx, y give 0, -1, 1 with the
  // vertex roles. Names compare exactly, so "X" is skipped.
  std::vector<int> result;
  for (const PlyProperty& p : element.properties) {
    int role = -1;
    for (const Role& r : roles)
      if (p.name == r.name) role = r.role;
    result.push_back(role);
  }
  return result;
}

// Reads one element's instances. Counts come from the header and may be absurd: lists grow as
// instances are read and the walk stops at the first value that cannot be read.
class PlyMeshReader {
 public:
  // Holds references only: all three must outlive the reader, and `in` must be the stream whose
  // header `ply` has read, because endInstance looks at its state.
  PlyMeshReader(PlyStream& ply, std::istream& in, Mesh& mesh) : ply_(ply), in_(in), mesh_(mesh) {}

  // Call it once for each element in header order, since the body has no markers and every reader
  // starts where the previous one stopped. Unknown elements are still walked over for the same
  // reason.
  bool readElement(const PlyElement& element) {
    if (element.name == "vertex") return readVertices(element);
    if (element.name == "texcoord" || element.name == "uv") return readUVs(element);
    if (element.name == "face") return readFaces(element);
    if (element.name == "material") return readMaterials(element);
    if (!ply_.skipElement(element)) {
      std::cerr << "Cannot skip element \"" << element.name << "\"" << std::endl;
      return false;
    }
    return true;
  }

 private:
  bool skip(const PlyProperty& property) {
    if (ply_.skipProperty(property)) return true;
    std::cerr << "Cannot skip property \"" << property.name << "\"" << std::endl;
    return false;
  }

  // Ends an instance: the cursor messages are printed and reading goes on, unless the input
  // itself has failed.
  bool endInstance() {
    ply_.finishElement();
    return !in_.fail();
  }

  template <class T>
  bool readList(const PlyProperty& property, std::vector<T>& list) {
    uint32_t count = 0;
    if (!ply_.readListCount(property, count)) return false;
    // The count is not yet backed by data: reserving 4294967295 indices would ask for 16 GiB at
    // once. At most 1024 are reserved, and longer lists grow as values arrive.
    list.reserve(std::min<uint32_t>(count, 1024));
    for (uint32_t j = 0; j < count; ++j) {
      uint32_t value = 0;
      if (!ply_.readListValue(property, value)) return false;
      list.push_back(value);
    }
    return true;
  }

  bool readVertices(const PlyElement& element) {
    // Taken from the header rather than from each vertex, so one element adds either no pixel
    // factors or exactly one per vertex.
    const bool withPixelFactor = element.property("pixel_factor") != nullptr;
    const std::vector<int> roles =
        rolesOf(element, {{"x", 0}, {"y", 1}, {"z", 2}, {"pixel_factor", 3}});
    for (uint64_t k = 0; k < element.count; ++k) {
      if (!ply_.beginElement(element)) return false;
      std::array<double, 3> position{0, 0, 0};
      float pixelFactor = 0;
      for (size_t i = 0; i < roles.size(); ++i) {
        const PlyProperty& p = element.properties[i];
        // The test for a negative role comes first, because the last branch uses the role as an
        // index into position: 0, 1, 2 for x, y, z.
        const bool ok = roles[i] < 0    ? skip(p)
                        : roles[i] == 3 ? ply_.readValue(p, pixelFactor)
                                        : ply_.readValue(p, position[roles[i]]);
        if (!ok) return false;
      }
      if (!endInstance()) return false;
      // Stored only once the whole instance has been read, so the two lists grow in step.
      mesh_.positions.push_back(position);
      if (withPixelFactor) mesh_.pixelFactors.push_back(pixelFactor);
    }
    return true;
  }

  bool readUVs(const PlyElement& element) {
    const std::vector<int> roles = rolesOf(element, {{"u", 0}, {"v", 1}});
    for (uint64_t k = 0; k < element.count; ++k) {
      if (!ply_.beginElement(element)) return false;
      std::array<float, 2> uv{0, 0};
      for (size_t i = 0; i < roles.size(); ++i) {
        const PlyProperty& p = element.properties[i];
        if (!(roles[i] < 0 ? skip(p) : ply_.readValue(p, uv[roles[i]]))) return false;
      }
      if (!endInstance()) return false;
      mesh_.uvs.push_back(uv);
    }
    return true;
  }

  bool readFaces(const PlyElement& element) {
    // A declared UV list gets an entry for every face, if only an empty one, and an undeclared one
    // adds none; checkConsistency demands this all-or-nothing length. The same holds for
    // materials.
    const bool withUVs = element.property("uv_indices") != nullptr ||
                         element.property("texcoord_indices") != nullptr;
    const bool withMaterial =
        element.property("material") != nullptr || element.property("map") != nullptr;
    const std::vector<int> roles = rolesOf(element, {{"vertex_index", 0},
                                                     {"vertex_indices", 0},
                                                     {"material", 1},
                                                     {"map", 1},
                                                     {"uv_indices", 2},
                                                     {"texcoord_indices", 2}});
    for (uint64_t k = 0; k < element.count; ++k) {
      if (!ply_.beginElement(element)) return false;
      std::vector<uint32_t> face, faceUV;
      uint8_t material = kNoMaterial;
      for (size_t i = 0; i < roles.size(); ++i) {
        const PlyProperty& p = element.properties[i];
        const bool ok = roles[i] == 0   ? readList(p, face)
                        : roles[i] == 1 ? ply_.readValue(p, material)
                        : roles[i] == 2 ? readList(p, faceUV)
                                        : skip(p);
        if (!ok) return false;
      }
      if (!endInstance()) return false;
      mesh_.faces.push_back(std::move(face));
      if (withUVs) mesh_.faceUVs.push_back(std::move(faceUV));
      if (withMaterial) mesh_.faceMaterials.push_back(material);
    }
    return true;
  }

  // Only colour and size come from here; a nonzero size makes loadTextures fetch the pixels
  // afterwards.
  bool readMaterials(const PlyElement& element) {
    const std::vector<int> roles =
        rolesOf(element, {{"r", 0}, {"g", 1}, {"b", 2}, {"w", 3}, {"h", 4}});
    for (uint64_t k = 0; k < element.count; ++k) {
      if (!ply_.beginElement(element)) return false;
      Mesh::Material material;
      for (size_t i = 0; i < roles.size(); ++i) {
        const PlyProperty& p = element.properties[i];
        bool ok;
        // The fields have different types, 8-bit colours and 32-bit sizes, so the role cannot
        // serve as an array index here.
        switch (roles[i]) {
          case 0:
            ok = ply_.readValue(p, material.colour.r);
            break;
          case 1:
            ok = ply_.readValue(p, material.colour.g);
            break;
          case 2:
            ok = ply_.readValue(p, material.colour.b);
            break;
          case 3:
            ok = ply_.readValue(p, material.textureWidth);
            break;
          case 4:
            ok = ply_.readValue(p, material.textureHeight);
            break;
          default:
            ok = skip(p);
        }
        if (!ok) return false;
      }
      if (!endInstance()) return false;
      mesh_.materials.push_back(material);
    }
    return true;
  }

  PlyStream& ply_;
  std::istream& in_;
  Mesh& mesh_;
};

// Without a material element, materials are made from the face indices: white placeholders
// whose texture files are looked for, and a black material for the faces without one.
void makeMaterialsFromFaces(Mesh& mesh) {
  // Example: face materials 0, 2 and 255 give largest 2; the 255 becomes 3, and four materials
  // result, 0 to 2 white and 3 black. If all are 255, largest stays 0, the faces get 1, and
  // material 0 is a placeholder no face uses.
  uint8_t largest = 0;
  for (uint8_t m : mesh.faceMaterials)
    if (m != kNoMaterial) largest = std::max(largest, m);
  bool changed = false;
  for (uint8_t& m : mesh.faceMaterials) {
    if (m == kNoMaterial) {
      // `largest` is at most 254, as 255 was left out above, so the sum still fits 8 bits.
      m = static_cast<uint8_t>(largest + 1);
      changed = true;
    }
  }
  mesh.materials.assign(static_cast<size_t>(largest) + (changed ? 2 : 1), Mesh::Material());
  for (int i = 0; i <= largest; ++i) {
    mesh.materials[i].colour = {255, 255, 255};
    // Any nonzero size makes loadTextures look for the file; it then stores the real size. A
    // placeholder whose file cannot be loaded fails the load.
    mesh.materials[i].textureWidth = 1;
    mesh.materials[i].textureHeight = 1;
  }
}

}  // namespace

// Appends to the lists and does not check indices: load() clears before and runs checkConsistency
// after.
bool Mesh::readPly(std::istream& in) {
  PlyStream ply;
  if (!ply.readHeader(in)) {
    std::cerr << "Input error" << std::endl;
    return false;
  }
  PlyMeshReader reader(ply, in, *this);
  for (const PlyElement& element : ply.elements()) {
    if (!reader.readElement(element) || in.fail()) {
      std::cerr << "Input error" << std::endl;
      return false;
    }
  }
  // Has to wait until all elements are read, as the faces supply the indices. A material element
  // with no instances counts as present, so face materials then refer to nothing and
  // checkConsistency refuses the mesh.
  if (ply.element("material") == nullptr && !faceMaterials.empty()) makeMaterialsFromFaces(*this);
  return true;
}

// The counts of the PLY layout limit what can be written: refuse rather than write a file that
// reads back as something else.
bool Mesh::checkWritable() const {
  if (!checkConsistency(&std::cerr)) return false;
  for (size_t i = 0; i < faces.size(); ++i) {
    // List counts are written as PlyUChar, so 255 corners fit and 256 do not.
    if (faces[i].size() > 255) {
      std::cerr << "Output error: in face " << i << ", the number of vertex indices exceeds 255"
                << std::endl;
      return false;
    }
    if (withTextures && !faceUVs.empty() && faceUVs[i].size() > 255) {
      std::cerr << "Output error: in face " << i << ", the number of UV indices exceeds 255"
                << std::endl;
      return false;
    }
  }
  if (withTextures) {
    for (size_t i = 0; i < materials.size(); ++i) {
      const Material& m = materials[i];
      // The size of the pixels counts when there are any, else the recorded size; writePly makes
      // the same choice, so the value tested is the one written as a 16-bit PlyUShort.
      const int w = m.texture.empty() ? m.textureWidth : m.texture.width();
      const int h = m.texture.empty() ? m.textureHeight : m.texture.height();
      if (w < 0 || h < 0 || w > 65535 || h > 65535) {
        std::cerr << "Output error: the texture size of material " << i << " is outside 0 to 65535"
                  << std::endl;
        return false;
      }
    }
  }
  return true;
}

bool Mesh::writePly(std::ostream& out, bool binary) const {
  // Done before the first byte, so a refused mesh writes nothing to `out`.
  if (!checkWritable()) return false;
  // These four flags shape both the header and the body; a different test in either would put them
  // out of step. With withTextures cleared all are false, and positions, pixel factors and faces
  // remain.
  const bool withUVs = withTextures && !uvs.empty();
  const bool withFaceMaterials = withTextures && !faceMaterials.empty();
  const bool withFaceUVs = withTextures && !faceUVs.empty();
  const bool withMaterials = withTextures && !materials.empty();
  const int32_t coordinateType = doublePrecision ? PlyDouble : PlyFloat;

  std::vector<PlyElement> elements;
  PlyElement vertex{"vertex", positions.size(), {}};
  vertex.properties = {PlyProperty::scalar("x", coordinateType),
                       PlyProperty::scalar("y", coordinateType),
                       PlyProperty::scalar("z", coordinateType)};
  // Comes fourth, as property 3, which the vertex loop counts on.
  if (!pixelFactors.empty())
    vertex.properties.push_back(PlyProperty::scalar("pixel_factor", PlyFloat));
  elements.push_back(vertex);
  if (withUVs)
    elements.push_back(
        PlyElement{"uv",
                   uvs.size(),
                   {PlyProperty::scalar("u", PlyFloat), PlyProperty::scalar("v", PlyFloat)}});
  // The order here, indices, then material, then UV indices, is the order in which the face loop
  // must write.
  PlyElement face{"face", faces.size(), {PlyProperty::list("vertex_indices", PlyUChar, PlyInt)}};
  if (withFaceMaterials) face.properties.push_back(PlyProperty::scalar("material", PlyUChar));
  if (withFaceUVs) face.properties.push_back(PlyProperty::list("uv_indices", PlyUChar, PlyInt));
  elements.push_back(face);
  if (withMaterials)
    elements.push_back(
        PlyElement{"material",
                   materials.size(),
                   {PlyProperty::scalar("r", PlyUChar), PlyProperty::scalar("g", PlyUChar),
                    PlyProperty::scalar("b", PlyUChar), PlyProperty::scalar("w", PlyUShort),
                    PlyProperty::scalar("h", PlyUShort)}});

  PlyStream ply;
  if (!ply.writeHeader(out, elements, binary ? PlyUnknownFormat : PlyAscii)) {
    std::cerr << "Output error" << std::endl;
    return false;
  }
  // Ascii numbers keep every bit of what the binary form would hold.
  const std::streamsize oldPrecision =
      out.precision(doublePrecision ? std::numeric_limits<double>::max_digits10
                                    : std::numeric_limits<float>::max_digits10);
  // Puts the caller's precision back on each of the early returns below. Until then ascii output
  // uses 17 significant digits for double and 9 for float.
  struct RestorePrecision {
    std::ostream& out;
    std::streamsize precision;
    ~RestorePrecision() { out.precision(precision); }
  } restore{out, oldPrecision};

  // The elements as the stream holds them after writeHeader; `e` steps through them in header
  // order, so the faces are at index 2 with UVs and 1 without.
  const std::vector<PlyElement>& written = ply.elements();
  size_t e = 0;
  const PlyElement& v = written[e++];
  for (size_t i = 0; i < positions.size(); ++i) {
    if (!ply.beginElement(v)) return false;
    for (int c = 0; c < 3; ++c)
      if (!ply.writeValue(v.properties[c], positions[i][c])) return false;
    if (!pixelFactors.empty() && !ply.writeValue(v.properties[3], pixelFactors[i])) return false;
    if (!ply.endWrittenElement()) return false;
  }
  if (withUVs) {
    const PlyElement& u = written[e++];
    for (const auto& uv : uvs) {
      if (!ply.beginElement(u) || !ply.writeValue(u.properties[0], uv[0]) ||
          !ply.writeValue(u.properties[1], uv[1]) || !ply.endWrittenElement())
        return false;
    }
  }
  const PlyElement& f = written[e++];
  for (size_t i = 0; i < faces.size(); ++i) {
    if (!ply.beginElement(f)) return false;
    // `p` moves only past properties that were declared: UV indices are property 2 beside a
    // material and 1 without.
    size_t p = 0;
    const PlyProperty& indices = f.properties[p++];
    if (!ply.writeListCount(indices, faces[i].size())) return false;
    for (uint32_t index : faces[i])
      if (!ply.writeListValue(indices, index)) return false;
    if (withFaceMaterials && !ply.writeValue(f.properties[p++], faceMaterials[i])) return false;
    if (withFaceUVs) {
      const PlyProperty& uvIndices = f.properties[p++];
      if (!ply.writeListCount(uvIndices, faceUVs[i].size())) return false;
      for (uint32_t index : faceUVs[i])
        if (!ply.writeListValue(uvIndices, index)) return false;
    }
    if (!ply.endWrittenElement()) return false;
  }
  if (withMaterials) {
    const PlyElement& m = written[e++];
    for (const Material& material : materials) {
      const int w = material.texture.empty() ? material.textureWidth : material.texture.width();
      const int h = material.texture.empty() ? material.textureHeight : material.texture.height();
      if (!ply.beginElement(m) || !ply.writeValue(m.properties[0], material.colour.r) ||
          !ply.writeValue(m.properties[1], material.colour.g) ||
          !ply.writeValue(m.properties[2], material.colour.b) ||
          !ply.writeValue(m.properties[3], w) || !ply.writeValue(m.properties[4], h) ||
          !ply.endWrittenElement())
        return false;
    }
  }
  // Catches a stream error that no single write reported; nothing is flushed here, so later errors
  // are the caller's to notice.
  return out.good();
}

}  // namespace KVT
