#pragma once

// Polyhedron files: the untextured triangle meshes the mesh tools hand to each other, a container
// of type "ply" (extension "kvt") around the PLY form of data/polyhedron_ply.h. Each tool has its
// own mesh type, made by PolyhedronFactory from its per-vertex record; the file fills and receives
// the record's `accuracy` and `type` fields when it has them.
//
// Reading is strict: a body that ends early or cannot be read, a property or element that cannot
// be skipped, or a construction error (a vertex number out of range) makes the load fail with a
// message and an empty mesh, never a partial one. Faces the halfedge structure cannot hold (fewer
// than three corners, a repeated vertex, a directed edge used twice, a non-manifold fan) are
// dropped and counted. Progress and counts go to the standard output, messages to the error
// stream.

#include <CGAL/Modifier_base.h>
#include <CGAL/Polyhedron_incremental_builder_3.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/ply_stream.h"
#include "data/polyhedron_items.h"
#include "data/polyhedron_ply.h"

namespace KVT {

template <class T, class = void>
struct HasAccuracyField : std::false_type {};
template <class T>
struct HasAccuracyField<T, std::void_t<decltype(std::declval<T&>().accuracy)>> : std::true_type {};
template <class T, class = void>
struct HasTypeField : std::false_type {};
template <class T>
struct HasTypeField<T, std::void_t<decltype(std::declval<T&>().type)>> : std::true_type {};

// The file's value of "accuracy" for a "pixel_factor" p: 1/p, or the largest float when p is not
// positive (a vertex no view constrains).
float accuracyOfPixelFactor(double pixelFactor);

// Why a body could not be read; printed once by the reader.
void printPolyhedronReadError(const std::string& what, const std::string& name);

// What a file variant reads beyond the plain mesh (the texture side of textured files). Each
// read returns false after printing why, which fails the whole read.
template <class HDS>
class PolyhedronPlyExtension {
 public:
  virtual ~PolyhedronPlyExtension() = default;
  // Called before anything is read.
  virtual void begin() {}
  // An element other than "vertex" and "face": sets `taken` when this variant reads it.
  virtual bool readElement(PlyStream& ply, const PlyElement& element, bool& taken) = 0;
  virtual void beginFace() {}
  // A face property other than the vertex list: sets `taken` when this variant reads it.
  virtual bool readFaceProperty(PlyStream& ply, const PlyProperty& property, bool& taken) = 0;
  // After each face's properties; `facet` is a halfedge of the facet added, or nothing when the
  // face was left out.
  virtual void endFace(std::optional<typename HDS::Halfedge_handle> facet) = 0;
  // After the build; `failed` when the mesh was emptied.
  virtual void finish(bool failed) = 0;
};

// Builds the mesh from the body of an opened PLY stream (header already read): clears the
// structure first; on any failure leaves it empty and failed() true. Vertex tables are reserved
// for at most `reserveLimit` vertices, whatever the header claims. An extension, when given,
// reads what a file variant adds.
template <class HDS>
class ReadPolyhedronPLY : public CGAL::Modifier_base<HDS> {
 public:
  ReadPolyhedronPLY(PlyStream& ply, std::uint64_t reserveLimit,
                    PolyhedronPlyExtension<HDS>* extension = nullptr)
      : ply_(ply), reserveLimit_(reserveLimit), extension_(extension) {}

  void operator()(HDS& hds) override;
  bool failed() const { return failed_; }

 private:
  using Builder = CGAL::Polyhedron_incremental_builder_3<HDS>;
  using Vertex = typename HDS::Vertex;
  using Point = typename HDS::Traits::Point_3;

  bool readVertices(const PlyElement& element, Builder& builder);
  bool readFaces(const PlyElement& element, Builder& builder);
  bool skip(const PlyProperty& property) {
    if (ply_.skipProperty(property)) return true;
    printPolyhedronReadError("Cannot skip property ", property.name);
    return false;
  }
  bool fail(const PlyElement& element) {
    printPolyhedronReadError("Cannot read element ", element.name);
    return false;
  }

  PlyStream& ply_;
  std::uint64_t reserveLimit_;
  PolyhedronPlyExtension<HDS>* extension_;
  std::uint64_t vertexCount_ = 0;
  std::uint64_t omitted_ = 0;
  bool failed_ = false;
};

template <class HDS>
void ReadPolyhedronPLY<HDS>::operator()(HDS& hds) {
  hds.clear();
  if (extension_ != nullptr) extension_->begin();
  std::uint64_t vertices = 0;
  std::uint64_t faces = 0;
  for (const PlyElement& element : ply_.elements()) {
    if (element.name == "vertex") vertices = element.count;
    if (element.name == "face") faces = element.count;
  }
  Builder builder(hds, true);
  builder.begin_surface(std::size_t(std::min(vertices, reserveLimit_)),
                        std::size_t(std::min(faces, reserveLimit_)), 0, Builder::RELATIVE_INDEXING);
  bool read = true;
  for (const PlyElement& element : ply_.elements()) {
    if (element.name == "vertex") {
      read = readVertices(element, builder);
    } else if (element.name == "face") {
      read = readFaces(element, builder);
    } else {
      bool taken = false;
      if (extension_ != nullptr) read = extension_->readElement(ply_, element, taken);
      if (read && !taken && !ply_.skipElement(element)) {
        printPolyhedronReadError("Cannot skip element ", element.name);
        read = false;
      }
    }
    if (!read || builder.error()) break;
  }
  if (omitted_ > 0)
    std::cerr << "Warning: " << omitted_ << " facets were omitted to ensure manifoldness"
              << std::endl;
  if (read && builder.error()) std::cerr << "Error during polyhedron construction" << std::endl;
  failed_ = !read || builder.error();
  if (failed_)
    builder.rollback();
  else
    builder.remove_unconnected_vertices();
  builder.end_surface();
  if (failed_) hds.clear();
  if (extension_ != nullptr) extension_->finish(failed_);
}

template <class HDS>
bool ReadPolyhedronPLY<HDS>::readVertices(const PlyElement& element, Builder& builder) {
  const int coordinates = (element.property("x") != nullptr) + (element.property("y") != nullptr) +
                          (element.property("z") != nullptr);
  if (element.count > 0 && coordinates != 3) {
    std::cerr << "Vertices need the properties \"x\", \"y\" and \"z\"" << std::endl;
    return false;
  }
  for (std::uint64_t i = 0; i < element.count; ++i) {
    if (!ply_.beginElement(element)) return fail(element);
    double xyz[3] = {0, 0, 0};
    float accuracy = 0;
    unsigned char type = 0;
    for (const PlyProperty& property : element.properties) {
      const std::string& name = property.name;
      bool ok = true;
      if (name.size() == 1 && name[0] >= 'x' && name[0] <= 'z') {
        ok = ply_.readValue(property, xyz[name[0] - 'x']);
      } else if (name == "accuracy") {
        ok = ply_.readValue(property, accuracy);
      } else if (name == "pixel_factor") {
        double factor = 0;
        ok = ply_.readValue(property, factor);
        accuracy = accuracyOfPixelFactor(factor);
      } else if (name == "type") {
        ok = ply_.readValue(property, type);
      } else {
        if (!skip(property)) return false;
        continue;
      }
      if (!ok) return fail(element);
    }
    if (!ply_.finishElement()) return fail(element);
    auto vertex = builder.add_vertex(Point(xyz[0], xyz[1], xyz[2]));
    if constexpr (HasAccuracyField<Vertex>::value) vertex->accuracy = accuracy;
    if constexpr (HasTypeField<Vertex>::value) vertex->type = type;
    ++vertexCount_;
  }
  return true;
}

template <class HDS>
bool ReadPolyhedronPLY<HDS>::readFaces(const PlyElement& element, Builder& builder) {
  std::vector<std::size_t> corners;
  for (std::uint64_t i = 0; i < element.count; ++i) {
    if (!ply_.beginElement(element)) return fail(element);
    corners.clear();
    bool outOfRange = false;
    if (extension_ != nullptr) extension_->beginFace();
    for (const PlyProperty& property : element.properties) {
      if (property.name != "vertex_indices" && property.name != "vertex_index") {
        bool taken = false;
        if (extension_ != nullptr && !extension_->readFaceProperty(ply_, property, taken))
          return false;
        if (!taken && !skip(property)) return false;
        continue;
      }
      std::uint64_t count = 0;
      if (!property.isList() || !ply_.readListCount(property, count)) return fail(element);
      corners.clear();
      for (std::uint64_t k = 0; k < count; ++k) {
        std::int32_t corner = 0;
        if (!ply_.readListValue(property, corner)) return fail(element);
        if (corner < 0 || std::uint64_t(corner) >= vertexCount_) outOfRange = true;
        corners.push_back(std::size_t(corner));
      }
    }
    if (!ply_.finishElement()) return fail(element);
    if (outOfRange) {
      std::cerr << "A face names a vertex that does not exist" << std::endl;
      std::cerr << "Error during polyhedron construction" << std::endl;
      return false;
    }
    if (corners.empty() || !builder.test_facet(corners.begin(), corners.end())) {
      if (!corners.empty()) ++omitted_;
      if (extension_ != nullptr) extension_->endFace(std::nullopt);
      continue;
    }
    builder.begin_facet();
    for (const std::size_t corner : corners) builder.add_vertex_to_facet(corner);
    const auto added = builder.end_facet();
    if (builder.error()) return true;
    if (extension_ != nullptr) extension_->endFace(added);
  }
  return true;
}

// Reads a polyhedron from a PLY stream (the deciphered payload of a polyhedron file): the mesh
// must pass the halfedge validity test ("Invalid polyhedron") and hold only triangles ("Only pure
// triangle meshes are supported"); its border halfedges are then put last. On success prints
// "<n> vertices, <m> facets" (a file variant read through `extension` prints its own summary);
// on failure the mesh is empty.
template <class Polyhedron>
bool readPolyhedron(Polyhedron& polyhedron, std::istream& in,
                    std::uint64_t remainingBytes = UINT64_MAX,
                    PolyhedronPlyExtension<typename Polyhedron::HalfedgeDS>* extension = nullptr) {
  PlyStream ply;
  ply.setNativeLittleEndian();
  if (!ply.readHeader(in)) {
    polyhedron.clear();
    return false;
  }
  // A vertex takes at least 6 bytes ("0 0 0\n"); more cannot be in the stream.
  ReadPolyhedronPLY<typename Polyhedron::HalfedgeDS> reader(ply, remainingBytes / 6, extension);
  polyhedron.delegate(reader);
  if (reader.failed()) return false;
  if (!polyhedron.is_valid()) {
    std::cerr << "Invalid polyhedron" << std::endl;
    polyhedron.clear();
    return false;
  }
  if (!polyhedron.is_pure_triangle()) {
    std::cerr << "Only pure triangle meshes are supported" << std::endl;
    polyhedron.clear();
    return false;
  }
  polyhedron.normalize_border();
  if (extension == nullptr)
    std::cout << polyhedron.size_of_vertices() << " vertices, " << polyhedron.size_of_facets()
              << " facets" << std::endl;
  return true;
}

// Opens a polyhedron file and runs `read` on its payload with the file's size: prints "Loading
// polyhedron from \"<path>\"... "; "Bad file extension" unless the extension is "kvt" in any case,
// "Cannot open \"<path>\"", "Bad file type" unless the container holds "ply".
bool readPolyhedronFile(const std::filesystem::path& path,
                        const std::function<bool(std::istream&, std::uint64_t)>& read);

template <class Polyhedron>
bool loadPolyhedron(Polyhedron& polyhedron, const std::filesystem::path& path) {
  const bool loaded = readPolyhedronFile(path, [&](std::istream& in, std::uint64_t size) {
    return readPolyhedron(polyhedron, in, size);
  });
  if (!loaded) polyhedron.clear();
  return loaded;
}

// The fields a mesh type's vertices give the file: `accuracy` always (0 without the field),
// `type` when its record has one.
template <class Polyhedron>
constexpr bool polyhedronFileHasType() {
  return HasTypeField<typename Polyhedron::Vertex>::value;
}

template <class Polyhedron>
bool writePolyhedronPLY(const Polyhedron& polyhedron, std::ostream& out, bool withAccuracy,
                        bool withType, bool binary, bool doublePrecision) {
  using Vertex = typename Polyhedron::Vertex;
  return writePolyhedronPly(polyhedron, out, {withAccuracy, withType, binary, doublePrecision},
                            [](const auto& v) {
                              PolyhedronPlyVertexFields fields;
                              if constexpr (HasAccuracyField<Vertex>::value)
                                fields.accuracy = v->accuracy;
                              if constexpr (HasTypeField<Vertex>::value)
                                fields.type = static_cast<std::uint8_t>(v->type);
                              return fields;
                            });
}

// Writes the polyhedron file with "accuracy", and "type" when the mesh type has it.
template <class Polyhedron>
bool savePolyhedron(const Polyhedron& polyhedron, const std::filesystem::path& path, bool binary,
                    bool doublePrecision) {
  return savePolyhedronFile(path, [&](std::ostream& out) {
    return writePolyhedronPLY(polyhedron, out, true, polyhedronFileHasType<Polyhedron>(), binary,
                              doublePrecision);
  });
}

}  // namespace KVT
