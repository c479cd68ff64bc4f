/*
 * Stores the mesh of an osg::Geometry as an OpenCTM block inside an OSG object stream and reads it
 * back. Installing the serializers puts a proxy in front of each stock serializer of
 * osg::Geometry; on the OCTM streams one proxy carries the whole record, the Drawable part and
 * then the mesh, and the others do nothing. On reading, a walker first measures the block from its
 * own headers, so the library is given exactly that many bytes and the stream can step past them.
 * Since the mesh writer refuses geometries without triangles, withoutEmptyGeometries offers a copy
 * of a scene that lacks them. Failures travel as exceptions recorded in the stream, which callers
 * must test.
 */
#include "kernel/production/formats/octm_stream.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture>
#include <osg/TriangleIndexFunctor>
#include <osgDB/FileUtils>
#include <osgDB/ObjectWrapper>
#include <osgDB/Registry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "data/image_file.h"
#include "kernel/production/formats/binary_iterators.h"
#include "kernel/production/formats/bounded_reading.h"
#include "kernel/production/formats/octm_stream_internal.h"

namespace KVT {

// Any value other than exactly "lossy" selects the lossless MG1, so a misspelt option costs size
// and not accuracy.
unsigned int octmCompressionMethod(const std::string& compressionMethod) {
  return compressionMethod == "lossy" ? CTM_METHOD_MG2 : CTM_METHOD_MG1;
}

// ctmGetError also resets the error it returns. Each OpenCTM call is therefore followed by its own
// check; an error left unread would be reported under the name of a later call. Zero means
// success.
int checkOctmError(CTMcontext context, const char* call) {
  const CTMenum error = ctmGetError(context);
  if (error != CTM_NONE)
    std::cerr << "OpenCTM error: " << ctmErrorString(error) << " [" << call << "]" << std::endl;
  return static_cast<int>(error);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Structure of an OpenCTM file (format version 5): a header of counts and a comment, then named
// chunks whose data is raw or packed (a 32-bit packed size, 5 bytes of LZMA properties, the
// packed bytes).

class CtmWalker {
 public:
  // The bytes are borrowed and must outlive the walker.
  CtmWalker(const char* data, std::size_t size) : data_(data), size_(size) {}

  bool u32(std::uint32_t& value) {
    // at_ never exceeds size_, so this difference cannot wrap around; every advance below keeps
    // that true by checking first.
    if (size_ - at_ < 4) return fail("the mesh is cut");
    const auto* b = reinterpret_cast<const unsigned char*>(data_ + at_);
    // Built byte by byte, so the result is the little-endian value on any host and the data needs
    // no alignment: 05 00 00 00 gives 5.
    value = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
            std::uint32_t(b[3]) << 24;
    at_ += 4;
    return true;
  }
  bool tag(const char* expected) {
    if (size_ - at_ < 4) return fail("the mesh is cut");
    if (std::memcmp(data_ + at_, expected, 4) != 0)
      return fail(std::string("chunk \"") + expected + "\" expected");
    at_ += 4;
    return true;
  }
  bool skip(std::uint64_t n) {
    // Compared in 64 bits before the narrowing below, so a huge claimed length is refused and not
    // shortened into a plausible one.
    if (n > size_ - at_) return fail("the mesh is cut");
    at_ += static_cast<std::size_t>(n);
    return true;
  }
  bool string() {
    std::uint32_t length = 0;
    return u32(length) && skip(length);
  }
  // A packed block of `values` 32-bit values.
  bool packed(std::uint64_t values) {
    // The size field counts the packed bytes alone; the 5 property bytes come on top, hence two
    // skips.
    std::uint32_t packedSize = 0;
    if (!u32(packedSize) || !skip(5) || !skip(packedSize)) return false;
    // Cannot overflow: the largest caller passes four values for each of fewer than 2^32 vertices,
    // which is below 2^36 bytes.
    const std::uint64_t unpacked = values * 4;
    // A tiny block could otherwise announce billions of values and make the library allocate for
    // them. The limit is multiplied out rather than divided, so a packed size of zero needs no
    // special case.
    if (unpacked > (std::uint64_t(packedSize) + 5) * kMaxOctmUnpackRatio)
      return fail("a packed block claims more data than it can hold");
    return true;
  }
  bool raw(std::uint64_t values) { return skip(values * 4); }
  bool fail(const std::string& reason) {
    // The first reason wins, because it is the one nearest the cause. The false result lets
    // callers fail and return in one expression.
    if (reason_.empty()) reason_ = reason;
    return false;
  }

  std::size_t position() const { return at_; }
  const std::string& reason() const { return reason_; }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::string reason_;
};

// Follows the file in order, relying on || to stop at the first failed step. No array states its
// own unpacked length: all of them follow from the header counts, so the chunks must be visited
// exactly in the order of their method.
bool walkCtm(CtmWalker& w) {
  std::uint32_t version = 0, method = 0, vertices = 0, triangles = 0, uvMaps = 0, attribMaps = 0,
                flags = 0;
  if (!w.tag("OCTM")) return false;
  if (!w.u32(version)) return false;
  if (version != 5) return w.fail("unknown OpenCTM format version");
  if (!w.u32(method) || !w.u32(vertices) || !w.u32(triangles) || !w.u32(uvMaps) ||
      !w.u32(attribMaps) || !w.u32(flags) || !w.string())
    return false;
  // A mesh with no vertices or no triangles is refused here, so later code may assume at least one
  // of each.
  if (vertices == 0 || triangles == 0) return w.fail("empty mesh");
  if (uvMaps > 8 || attribMaps > 8) return w.fail("too many maps");
  const bool normals = (flags & 1) != 0;
  // Widened before multiplying: 2,000,000,000 triangles have 6,000,000,000 indices, which in 32
  // bits would wrap to 1,705,032,704 and pass for a smaller array.
  const std::uint64_t vc = vertices, tc = triangles;
  // Packs the characters in the same byte order as u32, so the results compare directly: "MG1" and
  // its zero byte give 0x0031474D.
  auto fourcc = [](const char* text) {
    return std::uint32_t(static_cast<unsigned char>(text[0])) |
           std::uint32_t(static_cast<unsigned char>(text[1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(text[2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(text[3])) << 24;
  };
  if (method == fourcc("RAW\0")) {
    if (!w.tag("INDX") || !w.raw(tc * 3) || !w.tag("VERT") || !w.raw(vc * 3)) return false;
    if (normals && (!w.tag("NORM") || !w.raw(vc * 3))) return false;
    // A texture coordinate map has two strings ahead of its data and an attribute map one;
    // forgetting either would put the walker out of step with the next tag.
    for (std::uint32_t i = 0; i < uvMaps; ++i)
      if (!w.tag("TEXC") || !w.string() || !w.string() || !w.raw(vc * 2)) return false;
    for (std::uint32_t i = 0; i < attribMaps; ++i)
      if (!w.tag("ATTR") || !w.string() || !w.raw(vc * 4)) return false;
    return true;
  }
  if (method == fourcc("MG1\0")) {
    // The same chunks in the same order as the raw method, each array packed.
    if (!w.tag("INDX") || !w.packed(tc * 3) || !w.tag("VERT") || !w.packed(vc * 3)) return false;
    if (normals && (!w.tag("NORM") || !w.packed(vc * 3))) return false;
    for (std::uint32_t i = 0; i < uvMaps; ++i)
      if (!w.tag("TEXC") || !w.string() || !w.string() || !w.packed(vc * 2)) return false;
    for (std::uint32_t i = 0; i < attribMaps; ++i)
      if (!w.tag("ATTR") || !w.string() || !w.packed(vc * 4)) return false;
    return true;
  }
  if (method == fourcc("MG2\0")) {
    // Precisions, bounds and grid divisions: 11 values.
    if (!w.tag("MG2H") || !w.skip(11 * 4)) return false;
    // Here the vertices come before the triangle indices, with one grid index per vertex between
    // them.
    if (!w.tag("VERT") || !w.packed(vc * 3) || !w.tag("GIDX") || !w.packed(vc) || !w.tag("INDX") ||
        !w.packed(tc * 3))
      return false;
    if (normals && (!w.tag("NORM") || !w.packed(vc * 3))) return false;
    // Unlike in the other methods, 4 more bytes stand between a map's strings and its packed
    // block.
    for (std::uint32_t i = 0; i < uvMaps; ++i)
      if (!w.tag("TEXC") || !w.string() || !w.string() || !w.skip(4) || !w.packed(vc * 2))
        return false;
    for (std::uint32_t i = 0; i < attribMaps; ++i)
      if (!w.tag("ATTR") || !w.string() || !w.skip(4) || !w.packed(vc * 4)) return false;
    return true;
  }
  return w.fail("unknown OpenCTM compression method");
}

// ---------------------------------------------------------------------------------------------
// OpenCTM's custom streams.

CTMuint CTMCALL writeToStream(const void* buffer, CTMuint count, void* userData) {
  // The stream records a failure instead of throwing it through the C library. Returning 0 tells
  // OpenCTM that nothing was stored, so it stops with an error that writeMesh sees.
  auto& stream = *static_cast<osgDB::OutputStream*>(userData);
  stream.writeCharArray(static_cast<const char*>(buffer), count);
  return stream.getException() ? 0 : count;
}

struct MemoryReader {
  const char* data;
  std::size_t size;
  std::size_t at = 0;
};

CTMuint CTMCALL readFromMemory(void* buffer, CTMuint count, void* userData) {
  auto& reader = *static_cast<MemoryReader*>(userData);
  // At the end of the data fewer bytes than asked for are copied, down to 0, and the count tells
  // OpenCTM so. Because at never passes size, the subtraction cannot wrap.
  const std::size_t n = std::min<std::size_t>(count, reader.size - reader.at);
  std::memcpy(buffer, reader.data + reader.at, n);
  reader.at += n;
  return static_cast<CTMuint>(n);
}

// One context per mesh, released whatever happens.
class CtmContext {
 public:
  // The context may be null when the library cannot make one; users test get() before the first
  // call.
  explicit CtmContext(CTMenum mode) : context_(ctmNewContext(mode)) {}
  ~CtmContext() {
    if (context_) ctmFreeContext(context_);
  }
  // A copy would free the same context twice.
  CtmContext(const CtmContext&) = delete;
  CtmContext& operator=(const CtmContext&) = delete;
  CTMcontext get() const { return context_; }

 private:
  CTMcontext context_;
};

// ---------------------------------------------------------------------------------------------
// The geometry's mesh as OpenCTM takes it.

struct TriangleCollector {
  // A pointer and not a reference, because osg::TriangleIndexFunctor constructs its base class
  // without arguments; it must be set before the geometry is visited.
  std::vector<CTMuint>* indices = nullptr;
  void operator()(unsigned int a, unsigned int b, unsigned int c) {
    indices->push_back(a);
    indices->push_back(b);
    indices->push_back(c);
  }
};

// All triangles of the geometry as one list; the usual single 32-bit triangle list as it is.
const CTMuint* triangleIndices(const osg::Geometry& geometry, std::vector<CTMuint>& storage,
                               std::size_t& count) {
  // In this case the result points into the geometry's own index array and storage stays empty, so
  // a large mesh is not copied. The geometry must stay alive and unchanged while the pointer is in
  // use.
  if (geometry.getNumPrimitiveSets() == 1) {
    const auto* elements = dynamic_cast<const osg::DrawElementsUInt*>(geometry.getPrimitiveSet(0));
    if (elements && elements->getMode() == GL_TRIANGLES && !elements->empty()) {
      // Leftover indices are dropped: 7 give 2 triangles. With 1 or 2 indices the count is 0
      // although the pointer is not null, so callers must test the count.
      count = elements->size() / 3;
      return reinterpret_cast<const CTMuint*>(&elements->front());
    }
  }
  // Strips, fans, quads and several primitive sets are broken into separate triangles here; points
  // and lines add nothing.
  osg::TriangleIndexFunctor<TriangleCollector> collector;
  collector.indices = &storage;
  geometry.accept(collector);
  count = storage.size() / 3;
  return storage.empty() ? nullptr : storage.data();
}

// An empty array counts as none, which lets callers use front() on a non-null result.
const osg::Array* vertexArrayOf(const osg::Geometry& geometry) {
  const osg::Array* vertices = geometry.getVertexArray();
  return vertices && vertices->getNumElements() > 0 ? vertices : nullptr;
}

bool hasTriangles(const osg::Geometry& geometry) {
  if (!vertexArrayOf(geometry)) return false;
  std::vector<CTMuint> storage;
  std::size_t count = 0;
  triangleIndices(geometry, storage, count);
  return count > 0;
}

// Larger side of the image file of the texture on unit 0 of the geometry's own state set.
int textureSize(const osg::Geometry& geometry, const osgDB::Options* options) {
  const osg::StateSet* state = geometry.getStateSet();
  const auto* texture = state ? dynamic_cast<const osg::Texture*>(
                                    state->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                              : nullptr;
  const osg::Image* image = texture ? texture->getImage(0) : nullptr;
  if (!image || image->getFileName().empty()) return kDefaultOctmTextureSize;
  const std::string path = osgDB::findDataFile(image->getFileName(), options);
  int width = 0, height = 0;
  // The image file's dimensions are asked for, so the image need not be loaded. Each failure ends
  // in the default, since writeMesh divides by the result and needs it above zero.
  if (path.empty() || !readImageDimensions(std::filesystem::u8path(path), width, height) ||
      std::max(width, height) <= 0)
    return kDefaultOctmTextureSize;
  return std::max(width, height);
}

// ---------------------------------------------------------------------------------------------
// The serializers of "osg::Geometry": each stock serializer behind a proxy that steps aside on
// OCTM streams; the first also carries the OCTM record.

// Reads the version range the library keeps protected in every serializer.
struct SerializerVersions : osgDB::BaseSerializer {
  static std::pair<int, int> of(const osgDB::BaseSerializer& s) {
    // A protected member may be named only through the derived class, but the resulting member
    // pointer belongs to the base and so applies to any serializer.
    return {s.*(&SerializerVersions::_firstVersion), s.*(&SerializerVersions::_lastVersion)};
  }
};

class OctmGeometrySerializer : public osgDB::BaseSerializer {
 public:
  OctmGeometrySerializer(osgDB::BaseSerializer* stock, bool carriesRecord)
      : osgDB::BaseSerializer(stock->getUsage()), stock_(stock), carriesRecord_(carriesRecord) {
    // The stock range is remembered because the range this proxy shows to the library may be
    // wider.
    std::tie(stockFirst_, stockLast_) = SerializerVersions::of(*stock);
    // The carrier must run for OCTM streams of any version; for the others it applies the stock
    // range itself.
    _firstVersion = carriesRecord ? 0 : stockFirst_;
    _lastVersion = carriesRecord ? std::numeric_limits<int>::max() : stockLast_;
  }

  bool read(osgDB::InputStream& is, osg::Object& object) override {
    if (auto* octm = dynamic_cast<InputStreamOCTM*>(&is)) {
      // True means "carry on": the contents of this serializer are already covered by the
      // carrier's record.
      if (!carriesRecord_) return true;
      auto* geometry = dynamic_cast<osg::Geometry*>(&object);
      if (!geometry) return false;
      octm->readGeometryRecord(*geometry);
      return true;
    }
    // Outside its range the stock serializer has nothing in the stream, so nothing may be
    // consumed. This matters for the carrier, which the library calls for every version.
    if (!inStockRange(is.getFileVersion())) return true;
    // The parts the library reads without bounds are read by bounded_reading.h on binary streams.
    auto* geometry = dynamic_cast<osg::Geometry*>(&object);
    if (geometry && is.isBinary()) {
      const std::string& name = stock_->getName();
      if (name == "PrimitiveSetList") return readPrimitiveSetList(is, *geometry);
      // A true result means the array was taken over, not that it was read well; success is judged
      // by the stream's exception.
      if (readArrayData(is, name, *geometry)) return !is.getException();
      if (auto* vector = dynamic_cast<osgDB::VectorBaseSerializer*>(stock_.get()))
        return readBoundedVector(*vector, is, object);
    }
    return stock_->read(is, object);
  }

  bool write(osgDB::OutputStream& os, const osg::Object& object) override {
    if (auto* octm = dynamic_cast<OutputStreamOCTM*>(&os)) {
      // Must skip in the same cases as read, or the two sides would disagree about the bytes in
      // the record.
      if (!carriesRecord_) return true;
      const auto* geometry = dynamic_cast<const osg::Geometry*>(&object);
      if (!geometry) return false;
      octm->writeGeometryRecord(*geometry);
      return true;
    }
    if (!inStockRange(os.getFileVersion())) return true;
    return stock_->write(os, object);
  }

  // Name, lookup and property access pass straight through, so code that finds a property by name
  // sees the stock serializer's answers.
  const std::string& getName() const override { return stock_->getName(); }
  osgDB::IntLookup* getIntLookup() override { return stock_->getIntLookup(); }
  bool set(osg::Object& object, void* value) override { return stock_->set(object, value); }
  bool get(const osg::Object& object, void* value) override { return stock_->get(object, value); }

 private:
  bool inStockRange(int version) const { return stockFirst_ <= version && version <= stockLast_; }

  // Owns the stock serializer, whose place in the library's list is taken by this proxy.
  osg::ref_ptr<osgDB::BaseSerializer> stock_;
  bool carriesRecord_;
  int stockFirst_ = 0;
  int stockLast_ = 0;
};

// The proxies stay referenced for the life of the process, so that the library never destroys
// them after this code (a loadable module) is gone.
std::vector<osg::ref_ptr<osgDB::BaseSerializer>>& keptSerializers() {
  // Allocated and never deleted, so no static destructor drops the references at exit.
  static auto* kept = new std::vector<osg::ref_ptr<osgDB::BaseSerializer>>;
  return *kept;
}

osgDB::ObjectWrapper* findWrapper(const char* name) {
  return osgDB::Registry::instance()->getObjectWrapperManager()->findWrapper(name);
}

// ---------------------------------------------------------------------------------------------
// Leaving out geometries without triangles.

class EmptyGeometryRemoval {
 public:
  // The replacement of the node: itself, a changed copy, or null for a geometry to leave out.
  osg::Node* rewrite(osg::Node* node) {
    // A node reached through several parents is rewritten once and its replacement stays shared. A
    // stored null is an answer as well, which is why the test is against end() and not against
    // null.
    const auto known = done_.find(node);
    if (known != done_.end()) return known->second.get();
    osg::ref_ptr<osg::Node> result = node;
    if (osg::Geometry* geometry = node->asGeometry()) {
      if (!hasTriangles(*geometry)) result = nullptr;
    } else if (osg::Group* group = node->asGroup()) {
      result = rewriteGroup(group);
    }
    // The map's reference keeps the replacement alive once the local one is gone; the raw pointer
    // returned is good only as long as this object.
    done_[node] = result;
    return result.get();
  }

 private:
  osg::Node* rewriteGroup(osg::Group* group) {
    std::vector<osg::ref_ptr<osg::Node>> children;
    bool changed = false;
    for (unsigned int i = 0; i < group->getNumChildren(); ++i) {
      osg::Node* child = group->getChild(i);
      // A null child maps to null, which equals the child and therefore does not count as a
      // change.
      osg::Node* replacement = child ? rewrite(child) : nullptr;
      changed = changed || replacement != child;
      children.push_back(replacement);
    }
    // An untouched group is returned itself, so only the groups on the way to a removed geometry
    // are copied.
    if (!changed) return group;
    // The shallow copy has its own child list over the same children, so the edits below leave the
    // caller's scene as it was.
    osg::ref_ptr<osg::Group> copy =
        static_cast<osg::Group*>(group->clone(osg::CopyOp::SHALLOW_COPY));
    const bool geode = copy->asGeode() != nullptr;
    // Goes backwards because removeChild moves later children down: after removing child 1 of
    // four, the old child 2 would answer to index 1 and the next step would hit the wrong one.
    for (unsigned int i = static_cast<unsigned int>(children.size()); i-- > 0;) {
      if (children[i] == group->getChild(i)) continue;
      if (children[i]) {
        copy->setChild(i, children[i].get());
      } else if (geode) {
        copy->removeChild(i);
      } else {
        // In place, so that per-child LOD ranges and file names stay with their children.
        copy->setChild(i, new osg::Node);
      }
    }
    // Without this reference the copy would be destroyed on return, before rewrite can store it.
    keep_.push_back(copy);
    return copy.get();
  }

  std::map<const osg::Node*, osg::ref_ptr<osg::Node>> done_;
  std::vector<osg::ref_ptr<osg::Group>> keep_;
};

class FindEmptyGeometry : public osg::NodeVisitor {
 public:
  // All children, so that geometries under switched-off or out-of-range branches are found too;
  // they would be written like the others.
  FindEmptyGeometry() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
  void apply(osg::Geometry& geometry) override {
    if (!hasTriangles(geometry)) found = true;
  }
  void apply(osg::Node& node) override {
    // One find is enough, so no further subtree is entered after it.
    if (!found) traverse(node);
  }
  bool found = false;
};

}  // namespace

// Runs once per process, and concurrent callers wait for it. A missing wrapper also counts as
// done: the message appears once and later calls do not try again. Wrapping twice would put
// proxies around proxies.
void installOctmGeometrySerializers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Finding it loads the library's serializers of its core classes.
    osgDB::ObjectWrapper* wrapper = findWrapper("osg::Geometry");
    if (!wrapper) {
      std::cerr << "No serializers of osg::Geometry: compressed scene streams are unavailable"
                << std::endl;
      return;
    }
    installReadingBounds();
    osgDB::ObjectWrapper::SerializerList& list = wrapper->getSerializerList();
    bool carrierPlaced = false;
    for (auto& serializer : list) {
      // The library skips serializers that do not support reading and writing, so the record is
      // given to the first that does. Exactly one may carry it, or the mesh would be stored
      // repeatedly.
      const bool carrier = !carrierPlaced && serializer->supportsReadWrite();
      carrierPlaced = carrierPlaced || carrier;
      osg::ref_ptr<osgDB::BaseSerializer> proxy =
          new OctmGeometrySerializer(serializer.get(), carrier);
      keptSerializers().push_back(proxy);
      // The list is changed in place; by now the proxy holds the stock serializer, so overwriting
      // this reference does not destroy it.
      serializer = proxy;
    }
  });
}

osg::ref_ptr<const osg::Node> withoutEmptyGeometries(const osg::Node& node) {
  FindEmptyGeometry finder;
  // accept is not const, but this visitor changes nothing. The common scene without empty
  // geometries is returned as it is, with no copying.
  const_cast<osg::Node&>(node).accept(finder);
  if (!finder.found) return &node;
  EmptyGeometryRemoval removal;
  // Takes its own reference, since the replacements held by the removal object go away with it at
  // the end of the function.
  osg::ref_ptr<osg::Node> result = removal.rewrite(const_cast<osg::Node*>(&node));
  // The node itself was an empty geometry; callers get an empty node and never null.
  if (!result) result = new osg::Node;
  return result;
}

// The length runs from the first tag to the end of the last chunk, so bytes after the mesh are
// allowed and not counted. Nothing is unpacked. The reason may be null and is set only on failure.
std::optional<std::size_t> measureOctmMesh(const char* data, std::size_t size,
                                           std::string* reason) {
  CtmWalker walker(data, size);
  if (walkCtm(walker)) return walker.position();
  if (reason) *reason = walker.reason();
  return std::nullopt;
}

// No value means the caller cannot go on: the block has no known end or no context could be made.
// When decompression fails after measuring, the length is still returned and the geometry stays as
// it was, so the caller can step over the damaged mesh.
std::optional<std::size_t> readOctmMesh(const char* data, std::size_t size, osg::Geometry& geometry,
                                        std::string* reason) {
  std::string why;
  const std::optional<std::size_t> length = measureOctmMesh(data, size, &why);
  if (!length) {
    if (reason) *reason = "Damaged compressed mesh: " + why;
    return std::nullopt;
  }
  // Ends at the measured length, so OpenCTM cannot read into whatever follows in the buffer.
  MemoryReader reader{data, *length};
  CtmContext context(CTM_IMPORT);
  CTMcontext ctm = context.get();
  if (!ctm) {
    if (reason) *reason = "OpenCTM cannot make a context";
    return std::nullopt;
  }
  checkOctmError(ctm, "ctmNewContext");
  ctmLoadCustom(ctm, readFromMemory, &reader);
  if (checkOctmError(ctm, "ctmLoadCustom") != 0) {
    std::cerr << "Error while decompressing mesh" << std::endl;
    return length;
  }
  const CTMuint vertexCount = ctmGetInteger(ctm, CTM_VERTEX_COUNT);
  const CTMuint triangleCount = ctmGetInteger(ctm, CTM_TRIANGLE_COUNT);
  // These arrays belong to the context and vanish with it, so everything below is copied into OSG
  // arrays.
  const CTMfloat* vertices = ctmGetFloatArray(ctm, CTM_VERTICES);
  const CTMuint* indices = ctmGetIntegerArray(ctm, CTM_INDICES);
  if (!vertices || !indices) {
    std::cerr << "Error while decompressing mesh" << std::endl;
    return length;
  }

  osg::ref_ptr<osg::Vec3Array> positions = new osg::Vec3Array(vertexCount);
  // Works because osg::Vec3 is three packed floats: 1,000 vertices are 12,000 bytes.
  std::memcpy(static_cast<void*>(positions->asVector().data()), vertices,
              sizeof(float) * 3 * vertexCount);
  geometry.setVertexArray(positions.get());
  if (ctmGetInteger(ctm, CTM_HAS_NORMALS) == CTM_TRUE) {
    if (const CTMfloat* normals = ctmGetFloatArray(ctm, CTM_NORMALS)) {
      osg::ref_ptr<osg::Vec3Array> array = new osg::Vec3Array(vertexCount);
      std::memcpy(static_cast<void*>(array->asVector().data()), normals,
                  sizeof(float) * 3 * vertexCount);
      geometry.setNormalArray(array.get(), osg::Array::BIND_PER_VERTEX);
    }
  }
  if (ctmGetInteger(ctm, CTM_UV_MAP_COUNT) == 1) {
    if (const CTMfloat* uvs = ctmGetFloatArray(ctm, CTM_UV_MAP_1)) {
      osg::ref_ptr<osg::Vec2Array> array = new osg::Vec2Array(vertexCount);
      std::memcpy(static_cast<void*>(array->asVector().data()), uvs,
                  sizeof(float) * 2 * vertexCount);
      geometry.setTexCoordArray(0, array.get(), osg::Array::BIND_PER_VERTEX);
    }
  }
  // The cast keeps the end pointer right for large meshes: 3 times 1,500,000,000 does not fit in
  // 32 bits. The constructor copies the range.
  osg::ref_ptr<osg::DrawElementsUInt> triangles =
      new osg::DrawElementsUInt(GL_TRIANGLES, indices, indices + 3 * std::size_t(triangleCount));
  geometry.addPrimitiveSet(triangles.get());
  geometry.setDataVariance(osg::Object::STATIC);
  return length;
}

OutputStreamOCTM::OutputStreamOCTM(const osgDB::Options* options)
    : osgDB::OutputStream(options),
      method_(octmCompressionMethod(options ? options->getPluginStringData("compression_method")
                                            : std::string())) {}

// The Drawable part comes first and the mesh second, the order readGeometryRecord relies on. After
// a failed first part nothing more is written.
void OutputStreamOCTM::writeGeometryRecord(const osg::Geometry& geometry) {
  osgDB::ObjectWrapper* drawable = findWrapper("osg::Drawable");
  if (!drawable) {
    OSG_WARN << "OutputStream::writeObject(): Unsupported associated class osg::Drawable"
             << std::endl;
  } else {
    drawable->write(*this, geometry);
    if (getException()) return;
  }
  writeMesh(geometry);
}

// All checks come before ctmSaveCustom, the first call that sends mesh bytes to the stream, so a
// refused geometry leaves an exception and no partial mesh.
void OutputStreamOCTM::writeMesh(const osg::Geometry& geometry) {
  std::size_t attribArrays = 0;
  for (const auto& array : geometry.getVertexAttribArrayList())
    if (array) ++attribArrays;
  if (attribArrays > 0) {
    std::cerr << "There are " << attribArrays
              << " vertex attrib arrays in your mesh. This is not supported" << std::endl;
    throwException("Vertex attribute arrays cannot be stored in a compressed mesh");
    return;
  }

  const osg::Array* vertexArray = vertexArrayOf(geometry);
  // Declared at this level because OpenCTM keeps the pointers it is given and reads them again
  // while saving; the index storage below has to live as long.
  std::vector<CTMfloat> converted;
  const CTMfloat* vertices = nullptr;
  if (const auto* floats = dynamic_cast<const osg::Vec3Array*>(vertexArray)) {
    vertices = floats->front().ptr();
  } else if (const auto* doubles = dynamic_cast<const osg::Vec3dArray*>(vertexArray)) {
    for (const osg::Vec3d& v : *doubles)
      converted.insert(converted.end(), {static_cast<float>(v.x()), static_cast<float>(v.y()),
                                         static_cast<float>(v.z())});
    vertices = converted.data();
  } else {
    throwException(vertexArray ? "Vertices other than three coordinates cannot be compressed"
                               : "A geometry without vertices cannot be compressed");
    return;
  }
  const std::size_t vertexCount = vertexArray->getNumElements();

  std::vector<CTMuint> indexStorage;
  std::size_t triangleCount = 0;
  const CTMuint* indices = triangleIndices(geometry, indexStorage, triangleCount);
  if (triangleCount == 0) {
    throwException("A geometry without triangles cannot be compressed");
    return;
  }
  if (vertexCount > std::numeric_limits<CTMuint>::max() ||
      triangleCount > std::numeric_limits<CTMuint>::max()) {
    throwException("The mesh is too large to be compressed");
    return;
  }

  const auto* normals = dynamic_cast<const osg::Vec3Array*>(geometry.getNormalArray());
  // Normals are optional, so unsuitable ones are dropped and not treated as an error. OpenCTM
  // reads one per vertex: 8 vertices with a single overall normal would make it read past the
  // array.
  if (normals && (geometry.getNormalBinding() != osg::Geometry::BIND_PER_VERTEX ||
                  normals->size() != vertexCount))
    normals = nullptr;

  const bool lossy = method_ == CTM_METHOD_MG2;
  CtmContext context(CTM_EXPORT);
  CTMcontext ctm = context.get();
  if (!ctm) {
    throwException("OpenCTM cannot make a context");
    return;
  }
  checkOctmError(ctm, "ctmNewContext");
  if (lossy) {
    osg::BoundingBoxf box;
    for (std::size_t i = 0; i < vertexCount; ++i)
      box.expandBy(vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]);
    const float dx = box.xMax() - box.xMin(), dy = box.yMax() - box.yMin(),
                dz = box.zMax() - box.zMin();
    // This equals the box diagonal divided by 100,000. Sides of 3, 4 and 12 have the diagonal 13;
    // half of it is 6.5, and 6.5 * 2 / 100,000 = 0.00013.
    const float precision = std::sqrt(0.25f * (dx * dx + dy * dy + dz * dz)) * 2.0f / 100000.0f;
    ctmVertexPrecision(ctm, precision);
    checkOctmError(ctm, "ctmVertexPrecision");
    ctmNormalPrecision(ctm, 0.0039f);
    checkOctmError(ctm, "ctmNormalPrecision");
  }
  ctmDefineMesh(ctm, vertices, static_cast<CTMuint>(vertexCount), indices,
                static_cast<CTMuint>(triangleCount), normals ? normals->front().ptr() : nullptr);
  if (checkOctmError(ctm, "ctmDefineMesh") != 0) {
    throwException("OpenCTM refused the mesh");
    return;
  }
  ctmCompressionMethod(ctm, static_cast<CTMenum>(method_));
  checkOctmError(ctm, "ctmCompressionMethod");

  const osg::Geometry::ArrayList& uvArrays = geometry.getTexCoordArrayList();
  // A tenth of a pixel along the larger side of the texture: for 2048 pixels about 0.000049. The
  // lossless method has no use for it.
  const float uvPrecision =
      lossy ? 0.1f / static_cast<float>(textureSize(geometry, getOptions())) : 0.0f;
  static const CTMenum kUVMaps[8] = {CTM_UV_MAP_1, CTM_UV_MAP_2, CTM_UV_MAP_3, CTM_UV_MAP_4,
                                     CTM_UV_MAP_5, CTM_UV_MAP_6, CTM_UV_MAP_7, CTM_UV_MAP_8};
  // OpenCTM numbers the maps in the order they are added, which can differ from the texture unit.
  // If only unit 1 has coordinates, they become CTM_UV_MAP_1 under the name "map_1".
  int added = 0;
  for (std::size_t unit = 0; unit < uvArrays.size(); ++unit) {
    const auto* uvs = dynamic_cast<const osg::Vec2Array*>(uvArrays[unit].get());
    // OpenCTM reads one pair per vertex, so arrays of another type or length are passed over.
    if (!uvs || uvs->size() != vertexCount) continue;
    // Also keeps the index into kUVMaps within bounds, because added never exceeds unit.
    if (unit >= 8) {
      std::cerr << "Error: only 8 UV maps are allowed by mesh (" << uvArrays.size() << " selected)"
                << std::endl;
      continue;
    }
    const std::string name = "map_" + std::to_string(unit);
    ctmAddUVMap(ctm, uvs->front().ptr(), name.c_str(), nullptr);
    checkOctmError(ctm, "ctmAddUVMap");
    if (lossy) {
      ctmUVCoordPrecision(ctm, kUVMaps[added], uvPrecision);
      checkOctmError(ctm, "ctmUVCoordPrecision");
    }
    ++added;
  }

  ctmSaveCustom(ctm, writeToStream, this);
  // If the stream itself failed, writeToStream has already caused this error, and the stream's own
  // exception is kept as the more precise one.
  if (checkOctmError(ctm, "ctmSaveCustom") != 0 && !getException())
    throwException("OpenCTM could not store the mesh");
}

InputStreamOCTM::InputStreamOCTM(const osgDB::Options* options) : osgDB::InputStream(options) {}

void InputStreamOCTM::readGeometryRecord(osg::Geometry& geometry) {
  osgDB::ObjectWrapper* drawable = findWrapper("osg::Drawable");
  if (!drawable) {
    OSG_WARN << "InputStream::readObject(): Unsupported associated class osg::Drawable"
             << std::endl;
  } else {
    drawable->read(*this, geometry);
    // After a failed Drawable part the position in the stream means nothing, so no mesh is looked
    // for there.
    if (getException()) return;
  }
  readMesh(geometry);
}

void InputStreamOCTM::readMesh(osg::Geometry& geometry) {
  // Measuring needs the remaining bytes as one block, which only this iterator can give.
  auto* memory = dynamic_cast<MemoryInputIterator*>(_in.get());
  if (!memory) {
    throwException("Compressed meshes are read from memory only");
    return;
  }
  std::string reason;
  const std::optional<std::size_t> length =
      readOctmMesh(memory->current(), memory->remaining(), geometry, &reason);
  if (!length) {
    throwException(reason);
    return;
  }
  // The mesh was read from the buffer behind the stream's back, so the stream is moved on here.
  // This also happens for a mesh that was measured but not decompressed, so the next object is
  // read from its right place.
  memory->skip(*length);
}

}  // namespace KVT
