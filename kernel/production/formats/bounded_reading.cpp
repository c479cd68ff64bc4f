#include "kernel/production/formats/bounded_reading.h"

#include <osg/Array>
#include <osg/Image>
#include <osg/PrimitiveSet>
#include <osgDB/ObjectWrapper>
#include <osgDB/Registry>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/production/formats/binary_iterators.h"

namespace KVT {

namespace {

// The stream's members that reading here shares with the library: its iterator and the table of
// arrays read so far, which later references to an array by id look up.
struct StreamAccess : osgDB::InputStream {
  static osgDB::InputIterator* iterator(osgDB::InputStream& is) {
    return (is.*(&StreamAccess::_in)).get();
  }
  static ArrayMap& arrays(osgDB::InputStream& is) { return is.*(&StreamAccess::_arrayMap); }
  static IdentifierMap& objects(osgDB::InputStream& is) {
    return is.*(&StreamAccess::_identifierMap);
  }
};

// The first version whose arrays and primitive sets are objects of their own.
constexpr int kObjectArraysVersion = 112;

// Refuses `count` elements of at least `bytes` bytes each when they do not fit in what is left.
// The read stops there: the library's serializers would go on after a failed one.
void checkFits(const MemoryInputIterator& in, std::uint64_t count, std::uint64_t bytes,
               const std::string& what) {
  if (count * bytes > in.remaining())
    throw StreamDamage(what + ": the stream holds fewer elements than it counts");
}

std::int32_t readMapped(osgDB::InputStream& is, const char* name) {
  osgDB::ObjectProperty property(name, 0, true);
  is >> property;
  return property.get();
}

// An array of the streams before version 112, as the library writes it: its id, then (the first
// time) its type, its size and its components.
osg::ref_ptr<osg::Array> readArray(osgDB::InputStream& is, const MemoryInputIterator& in) {
  unsigned int id = 0;
  is >> is.PROPERTY("ArrayID") >> id;
  osgDB::InputStream::ArrayMap& known = StreamAccess::arrays(is);
  if (const auto found = known.find(id); found != known.end()) return found->second;

  struct Kind {
    std::int32_t id;
    std::function<osg::Array*()> make;
    unsigned int components;
    unsigned int componentBytes;
  };
  static const Kind kinds[] = {
      {osgDB::ID_BYTE_ARRAY, [] { return new osg::ByteArray; }, 1, 1},
      {osgDB::ID_UBYTE_ARRAY, [] { return new osg::UByteArray; }, 1, 1},
      {osgDB::ID_SHORT_ARRAY, [] { return new osg::ShortArray; }, 1, 2},
      {osgDB::ID_USHORT_ARRAY, [] { return new osg::UShortArray; }, 1, 2},
      {osgDB::ID_INT_ARRAY, [] { return new osg::IntArray; }, 1, 4},
      {osgDB::ID_UINT_ARRAY, [] { return new osg::UIntArray; }, 1, 4},
      {osgDB::ID_FLOAT_ARRAY, [] { return new osg::FloatArray; }, 1, 4},
      {osgDB::ID_DOUBLE_ARRAY, [] { return new osg::DoubleArray; }, 1, 8},
      {osgDB::ID_VEC2B_ARRAY, [] { return new osg::Vec2bArray; }, 2, 1},
      {osgDB::ID_VEC3B_ARRAY, [] { return new osg::Vec3bArray; }, 3, 1},
      {osgDB::ID_VEC4B_ARRAY, [] { return new osg::Vec4bArray; }, 4, 1},
      {osgDB::ID_VEC4UB_ARRAY, [] { return new osg::Vec4ubArray; }, 4, 1},
      {osgDB::ID_VEC2S_ARRAY, [] { return new osg::Vec2sArray; }, 2, 2},
      {osgDB::ID_VEC3S_ARRAY, [] { return new osg::Vec3sArray; }, 3, 2},
      {osgDB::ID_VEC4S_ARRAY, [] { return new osg::Vec4sArray; }, 4, 2},
      {osgDB::ID_VEC2_ARRAY, [] { return new osg::Vec2Array; }, 2, 4},
      {osgDB::ID_VEC3_ARRAY, [] { return new osg::Vec3Array; }, 3, 4},
      {osgDB::ID_VEC4_ARRAY, [] { return new osg::Vec4Array; }, 4, 4},
      {osgDB::ID_VEC2D_ARRAY, [] { return new osg::Vec2dArray; }, 2, 8},
      {osgDB::ID_VEC3D_ARRAY, [] { return new osg::Vec3dArray; }, 3, 8},
      {osgDB::ID_VEC4D_ARRAY, [] { return new osg::Vec4dArray; }, 4, 8},
  };
  const std::int32_t type = readMapped(is, "ArrayType");
  const Kind* kind =
      std::find_if(std::begin(kinds), std::end(kinds), [&](const Kind& k) { return k.id == type; });
  if (kind == std::end(kinds)) {
    is.throwException("InputStream::readArray(): Unsupported array type.");
    return nullptr;
  }
  osg::ref_ptr<osg::Array> array = kind->make();
  std::int32_t size = 0;
  is >> size >> is.BEGIN_BRACKET;
  if (size < 0) {
    is.throwException("InputStream::readArray(): negative array size.");
    return nullptr;
  }
  if (size > 0) {
    checkFits(in, std::uint64_t(size), kind->components * kind->componentBytes, "Array");
    array->resizeArray(static_cast<unsigned int>(size));
    is.readComponentArray(static_cast<char*>(const_cast<GLvoid*>(array->getDataPointer())),
                          static_cast<unsigned int>(size), kind->components, kind->componentBytes);
  }
  is >> is.END_BRACKET;
  if (is.getException()) return nullptr;
  known[id] = array;
  return array;
}

// One array of a geometry with its indices, binding and normalization, as the geometry's
// serializers of the streams before version 112 write it.
osg::ref_ptr<osg::Array> readArrayEntry(osgDB::InputStream& is, const MemoryInputIterator& in) {
  osg::ref_ptr<osg::Array> array;
  bool hasArray = false;
  is >> is.PROPERTY("Array") >> hasArray;
  if (hasArray) array = readArray(is, in);
  bool hasIndices = false;
  is >> is.PROPERTY("Indices") >> hasIndices;
  if (hasIndices) {
    const osg::ref_ptr<osg::Array> indices = readArray(is, in);
    if (auto* list = dynamic_cast<osg::IndexArray*>(indices.get()); list && array) {
      // Arrays are shared by id: indices that are the array, or whose own indices lead back to
      // it, would make it hold itself and never be freed.
      for (auto* link = dynamic_cast<const osg::Array*>(list); link;
           link = dynamic_cast<const osg::Array*>(link->getUserData()))
        if (link == array.get()) throw StreamDamage("Array: its indices refer back to it");
      array->setUserData(list);
    }
  }
  std::int32_t binding = 0;
  is >> is.PROPERTY("Binding") >> binding;
  if (array && binding >= osg::Array::BIND_OFF && binding <= osg::Array::BIND_PER_VERTEX)
    array->setBinding(static_cast<osg::Array::Binding>(binding));
  std::int32_t normalize = 0;
  is >> is.PROPERTY("Normalize") >> normalize;
  if (array) array->setNormalize(normalize != 0);
  return array;
}

// The bytes of an array entry with no array: two flags and two numbers.
constexpr std::uint64_t kMinArrayEntryBytes = 10;

// A primitive set of the streams before version 112, as the library writes it.
template <class Elements, class Value>
osg::ref_ptr<osg::PrimitiveSet> readElements(osgDB::InputStream& is, const MemoryInputIterator& in,
                                             GLenum mode, Elements* made) {
  osg::ref_ptr<Elements> elements = made;
  elements->setMode(mode);
  unsigned int size = 0;
  is >> size >> is.BEGIN_BRACKET;
  checkFits(in, size, sizeof(Value), "PrimitiveSet");
  elements->reserve(size);
  for (unsigned int i = 0; i < size; ++i) {
    Value value = 0;
    is >> value;
    elements->push_back(value);
  }
  is >> is.END_BRACKET;
  return elements;
}

osg::ref_ptr<osg::PrimitiveSet> readPrimitiveSet(osgDB::InputStream& is,
                                                 const MemoryInputIterator& in) {
  const std::int32_t type = readMapped(is, "PrimitiveType");
  const GLenum mode = static_cast<GLenum>(readMapped(is, "PrimitiveType"));
  unsigned int instances = 0;
  if (is.getFileVersion() > 96) is >> instances;
  osg::ref_ptr<osg::PrimitiveSet> primitive;
  switch (type) {
    case osgDB::ID_DRAWARRAYS: {
      std::int32_t first = 0, count = 0;
      is >> first >> count;
      primitive = new osg::DrawArrays(mode, first, count);
      break;
    }
    case osgDB::ID_DRAWARRAY_LENGTH: {
      std::int32_t first = 0;
      unsigned int size = 0;
      is >> first >> size >> is.BEGIN_BRACKET;
      checkFits(in, size, 4, "PrimitiveSet");
      osg::ref_ptr<osg::DrawArrayLengths> lengths = new osg::DrawArrayLengths(mode, first);
      lengths->reserve(size);
      for (unsigned int i = 0; i < size; ++i) {
        std::int32_t value = 0;
        is >> value;
        lengths->push_back(value);
      }
      is >> is.END_BRACKET;
      primitive = lengths;
      break;
    }
    case osgDB::ID_DRAWELEMENTS_UBYTE:
      primitive = readElements<osg::DrawElementsUByte, unsigned char>(is, in, mode,
                                                                      new osg::DrawElementsUByte);
      break;
    case osgDB::ID_DRAWELEMENTS_USHORT:
      primitive = readElements<osg::DrawElementsUShort, unsigned short>(
          is, in, mode, new osg::DrawElementsUShort);
      break;
    case osgDB::ID_DRAWELEMENTS_UINT:
      primitive = readElements<osg::DrawElementsUInt, unsigned int>(is, in, mode,
                                                                    new osg::DrawElementsUInt);
      break;
    default:
      is.throwException("InputStream::readPrimitiveSet(): Unsupported array type.");
      return nullptr;
  }
  if (is.getException() || !primitive) return nullptr;
  primitive->setNumInstances(static_cast<int>(instances));
  return primitive;
}

using GeometryArraySetter = void (*)(osg::Geometry&, osg::Array*);

// Values ahead of a memory stream's position, read without moving it.
class Lookahead {
 public:
  Lookahead(const MemoryInputIterator& in)
      : data_(in.current()), size_(in.remaining()), swap_(in.getByteSwap() != 0) {}
  std::optional<std::uint32_t> word() {
    if (size_ - at_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, data_ + at_, 4);
    if (swap_) value = __builtin_bswap32(value);
    at_ += 4;
    return value;
  }
  bool skip(std::uint64_t n) {
    if (n > size_ - at_) return false;
    at_ += static_cast<std::size_t>(n);
    return true;
  }
  bool skipString() {
    const std::optional<std::uint32_t> length = word();
    return length && skip(*length);
  }
  std::size_t left() const { return size_ - at_; }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool swap_;
};

// An image as the library's stream holds it ahead of the position (its flag first): refused when
// the bytes it would allocate for its data or its mipmap levels are more than are left, or when
// its id names an object read before that is no image. What cannot be looked at is left to the
// reading, which ends at the stream's end.
void checkImage(osgDB::InputStream& is, const MemoryInputIterator& in) {
  Lookahead ahead(in);
  if (!ahead.skip(1) || in.current()[0] == 0) return;           // no image
  if (is.getFileVersion() > 94 && !ahead.skipString()) return;  // its class name
  const std::optional<std::uint32_t> id = ahead.word();
  if (!id) return;
  // Read before: no data follows, and the library takes what the id names for an image.
  const auto& known = StreamAccess::objects(is);
  if (const auto found = known.find(*id); found != known.end()) {
    if (!dynamic_cast<const osg::Image*>(found->second.get()))
      throw StreamDamage("Image: its id names an object that is no image");
    return;
  }
  if (!ahead.skipString() || !ahead.skip(4)) return;  // file name, write hint
  const std::optional<std::uint32_t> decision = ahead.word();
  if (!decision) return;
  if (*decision == static_cast<std::uint32_t>(osgDB::IMAGE_INLINE_DATA) && !ahead.skip(9 * 4))
    return;
  if (*decision != static_cast<std::uint32_t>(osgDB::IMAGE_INLINE_DATA) &&
      *decision != static_cast<std::uint32_t>(osgDB::IMAGE_INLINE_FILE))
    return;
  const std::optional<std::uint32_t> size = ahead.word();
  if (!size) return;
  if (*size > ahead.left())
    throw StreamDamage("Image: the stream holds fewer bytes than it counts");
  if (*decision != static_cast<std::uint32_t>(osgDB::IMAGE_INLINE_DATA) || !ahead.skip(*size))
    return;
  if (const std::optional<std::uint32_t> levels = ahead.word();
      levels && *levels > ahead.left() / 4)
    throw StreamDamage("Image: the stream holds fewer mipmap levels than it counts");
}

// An enumeration's value ahead of a memory stream's position: refused when its kind cannot hold
// it. The library stores any number it reads, but a kind holds only the values of the smallest
// bit-field that holds all its enumerators (flags may combine into values it does not list).
void checkEnum(osgDB::BaseSerializer& serializer, const MemoryInputIterator& in) {
  const std::optional<std::uint32_t> word = in.peekUInt();
  osgDB::IntLookup* lookup = serializer.getIntLookup();
  if (!word || !lookup || lookup->getValueToString().empty()) return;
  const auto& values = lookup->getValueToString();
  const std::int64_t lowest = values.begin()->first;
  const std::int64_t highest = values.rbegin()->first;
  std::int64_t bound = 1;
  while (bound <= highest || -bound > lowest) bound <<= 1;
  const std::int64_t value = static_cast<std::int32_t>(*word);
  if (value >= bound || value < (lowest < 0 ? -bound : 0))
    throw StreamDamage(serializer.getName() + ": no value of its kind");
}

// A serializer that checks, on a memory stream, what it is about to read (an image's counts, an
// enumeration's value) before the library's own reads it.
class CheckedSerializer : public osgDB::BaseSerializer {
 public:
  using Check = void (*)(osgDB::InputStream&, osgDB::BaseSerializer&, const MemoryInputIterator&);
  CheckedSerializer(osgDB::BaseSerializer* stock, Check check)
      : osgDB::BaseSerializer(stock->getUsage()), stock_(stock), check_(check) {
    _firstVersion = stock->*(&CheckedSerializer::_firstVersion);
    _lastVersion = stock->*(&CheckedSerializer::_lastVersion);
  }
  bool read(osgDB::InputStream& is, osg::Object& object) override {
    if (is.isBinary())
      if (const MemoryInputIterator* in = memoryIterator(is)) check_(is, *stock_, *in);
    return stock_->read(is, object);
  }
  bool write(osgDB::OutputStream& os, const osg::Object& object) override {
    return stock_->write(os, object);
  }
  const std::string& getName() const override { return stock_->getName(); }
  osgDB::IntLookup* getIntLookup() override { return stock_->getIntLookup(); }
  bool set(osg::Object& object, void* value) override { return stock_->set(object, value); }
  bool get(const osg::Object& object, void* value) override { return stock_->get(object, value); }

 private:
  osg::ref_ptr<osgDB::BaseSerializer> stock_;
  Check check_;
};

// A serializer that only bounds its vector's count, the rest being the library's own.
class BoundedVectorSerializer : public osgDB::VectorBaseSerializer {
 public:
  explicit BoundedVectorSerializer(osgDB::VectorBaseSerializer* stock)
      : osgDB::VectorBaseSerializer(stock->getElementType(), stock->getElementSize()),
        stock_(stock) {
    setUsage(stock->getUsage());
    _firstVersion = stock->*(&BoundedVectorSerializer::_firstVersion);
    _lastVersion = stock->*(&BoundedVectorSerializer::_lastVersion);
  }
  bool read(osgDB::InputStream& is, osg::Object& object) override {
    return readBoundedVector(*stock_, is, object);
  }
  bool write(osgDB::OutputStream& os, const osg::Object& object) override {
    return stock_->write(os, object);
  }
  const std::string& getName() const override { return stock_->getName(); }
  osgDB::IntLookup* getIntLookup() override { return stock_->getIntLookup(); }
  bool set(osg::Object& object, void* value) override { return stock_->set(object, value); }
  bool get(const osg::Object& object, void* value) override { return stock_->get(object, value); }
  unsigned int size(const osg::Object& object) const override { return stock_->size(object); }
  void resize(osg::Object& object, unsigned int n) const override { stock_->resize(object, n); }
  void reserve(osg::Object& object, unsigned int n) const override { stock_->reserve(object, n); }
  void clear(osg::Object& object) const override { stock_->clear(object); }
  void addElement(osg::Object& object, void* value) const override {
    stock_->addElement(object, value);
  }
  void insertElement(osg::Object& object, unsigned int index, void* value) const override {
    stock_->insertElement(object, index, value);
  }
  void setElement(osg::Object& object, unsigned int index, void* value) const override {
    stock_->setElement(object, index, value);
  }
  void* getElement(osg::Object& object, unsigned int index) const override {
    return stock_->getElement(object, index);
  }
  const void* getElement(const osg::Object& object, unsigned int index) const override {
    return stock_->getElement(static_cast<const osg::Object&>(object), index);
  }

 private:
  osg::ref_ptr<osgDB::VectorBaseSerializer> stock_;
};

}  // namespace

MemoryInputIterator* memoryIterator(osgDB::InputStream& is) {
  return dynamic_cast<MemoryInputIterator*>(StreamAccess::iterator(is));
}

bool readPrimitiveSetList(osgDB::InputStream& is, osg::Geometry& geometry) {
  MemoryInputIterator* in = memoryIterator(is);
  unsigned int size = 0;
  is >> size;
  // At least a class name's length, or a type and a mode, per entry.
  if (in) checkFits(*in, size, 4, "PrimitiveSetList");
  osg::Geometry::PrimitiveSetList list;
  for (unsigned int i = 0; i < size; ++i) {
    osg::ref_ptr<osg::PrimitiveSet> primitive;
    if (is.getFileVersion() >= kObjectArraysVersion)
      primitive = is.readObjectOfType<osg::PrimitiveSet>();
    else if (in)
      primitive = readPrimitiveSet(is, *in);
    else
      primitive = is.readPrimitiveSet();
    if (is.getException()) return false;
    if (!primitive) {
      const char* missing = "A primitive set of the geometry is missing";
      if (in) throw StreamDamage(missing);
      is.throwException(missing);
      return false;
    }
    list.push_back(primitive);
  }
  if (size > 0) geometry.setPrimitiveSetList(list);
  return true;
}

bool readArrayData(osgDB::InputStream& is, const std::string& name, osg::Geometry& geometry) {
  MemoryInputIterator* in = memoryIterator(is);
  if (!in) return false;
  const bool texCoords = name == "TexCoordData";
  const bool list = texCoords || name == "VertexAttribData";
  static const std::pair<const char*, GeometryArraySetter> single[] = {
      {"VertexData", [](osg::Geometry& g, osg::Array* a) { g.setVertexArray(a); }},
      {"NormalData", [](osg::Geometry& g, osg::Array* a) { g.setNormalArray(a); }},
      {"ColorData", [](osg::Geometry& g, osg::Array* a) { g.setColorArray(a); }},
      {"SecondaryColorData", [](osg::Geometry& g, osg::Array* a) { g.setSecondaryColorArray(a); }},
      {"FogCoordData", [](osg::Geometry& g, osg::Array* a) { g.setFogCoordArray(a); }},
  };
  const auto setter = std::find_if(std::begin(single), std::end(single),
                                   [&](const auto& s) { return name == s.first; });
  if (!list && setter == std::end(single)) return false;
  // The user serializer's own flag: whether the geometry has the property.
  bool present = false;
  is >> present;
  if (!present) return true;
  if (!list) {
    const GeometryArraySetter set = setter->second;
    is >> is.BEGIN_BRACKET;
    const osg::ref_ptr<osg::Array> array = readArrayEntry(is, *in);
    if (is.getException()) return true;
    set(geometry, array.get());
    is >> is.END_BRACKET;
    return true;
  }
  const unsigned int size = is.readSize();
  checkFits(*in, size, kMinArrayEntryBytes, name);
  is >> is.BEGIN_BRACKET;
  for (unsigned int i = 0; i < size; ++i) {
    is >> is.PROPERTY("Data") >> is.BEGIN_BRACKET;
    const osg::ref_ptr<osg::Array> array = readArrayEntry(is, *in);
    if (is.getException()) return true;
    if (texCoords)
      geometry.setTexCoordArray(i, array.get());
    else
      geometry.setVertexAttribArray(i, array.get());
    is >> is.END_BRACKET;
  }
  is >> is.END_BRACKET;
  return true;
}

bool readBoundedVector(osgDB::VectorBaseSerializer& serializer, osgDB::InputStream& is,
                       osg::Object& object) {
  if (const MemoryInputIterator* in = memoryIterator(is)) {
    // A count, then its elements: a plain value takes its own bytes; a string, an object or an
    // enumeration at least a four-byte length or value.
    using Type = osgDB::BaseSerializer::Type;
    const Type type = serializer.getElementType();
    const bool plain = type >= Type::RW_BOOL && type <= Type::RW_BOUNDINGSPHERED &&
                       type != Type::RW_GLENUM && type != Type::RW_STRING && type != Type::RW_ENUM;
    const std::uint64_t size = serializer.getElementSize();
    const std::uint64_t bytes =
        std::max<std::uint64_t>(1, plain ? size : std::min<std::uint64_t>(size, 4));
    const std::optional<std::uint32_t> count = in->peekUInt();
    if (count) checkFits(*in, *count, bytes, serializer.getName());
  }
  return serializer.read(is, object);
}

bool breakNodeCycles(osgDB::InputStream& is) {
  // Depth first from every group read: a child met again while its own subtree is walked closes
  // a cycle. Colours: absent not yet met, 1 on the current path, 2 done.
  std::unordered_map<const osg::Node*, char> colour;
  std::vector<std::pair<osg::ref_ptr<osg::Group>, osg::ref_ptr<osg::Node>>> closing;
  for (const auto& entry : StreamAccess::objects(is)) {
    auto* root = dynamic_cast<osg::Group*>(entry.second.get());
    if (!root || colour.count(root)) continue;
    std::vector<std::pair<osg::Group*, unsigned int>> path = {{root, 0}};
    colour[root] = 1;
    while (!path.empty()) {
      auto& [group, next] = path.back();
      if (next == group->getNumChildren()) {
        colour[group] = 2;
        path.pop_back();
        continue;
      }
      osg::Node* child = group->getChild(next++);
      const char seen = colour.count(child) ? colour[child] : 0;
      if (seen == 1) {
        closing.emplace_back(group, child);
      } else if (seen == 0) {
        if (auto* inner = child->asGroup()) {
          colour[inner] = 1;
          path.emplace_back(inner, 0);
        } else {
          colour[child] = 2;
        }
      }
    }
  }
  for (const auto& [group, child] : closing)
    while (group->containsNode(child.get()) && group->removeChild(child.get())) {
    }
  return !closing.empty();
}

void installReadingBounds() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept for the life of the process, so that the library never destroys them after this code
    // (a loadable module) is gone.
    static auto* kept = new std::vector<osg::ref_ptr<osgDB::BaseSerializer>>;
    for (auto& [name, wrapper] :
         osgDB::Registry::instance()->getObjectWrapperManager()->getWrapperMap()) {
      if (name == "osg::Geometry") continue;
      osgDB::ObjectWrapper::SerializerList& serializers = wrapper->getSerializerList();
      const osgDB::ObjectWrapper::TypeList& types = wrapper->getTypeList();
      for (std::size_t i = 0; i < serializers.size(); ++i) {
        osg::ref_ptr<osgDB::BaseSerializer>& serializer = serializers[i];
        const int type = i < types.size() ? types[i] : osgDB::BaseSerializer::RW_UNDEFINED;
        if (auto* vector = dynamic_cast<osgDB::VectorBaseSerializer*>(serializer.get()))
          serializer = new BoundedVectorSerializer(vector);
        else if (type == osgDB::BaseSerializer::RW_IMAGE)
          serializer = new CheckedSerializer(
              serializer.get(), [](osgDB::InputStream& is, osgDB::BaseSerializer&,
                                   const MemoryInputIterator& in) { checkImage(is, in); });
        else if (type == osgDB::BaseSerializer::RW_ENUM)
          serializer = new CheckedSerializer(
              serializer.get(), [](osgDB::InputStream&, osgDB::BaseSerializer& enumeration,
                                   const MemoryInputIterator& in) { checkEnum(enumeration, in); });
        else
          continue;
        kept->push_back(serializer);
      }
    }
  });
}

}  // namespace KVT
