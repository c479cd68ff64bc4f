#pragma once

// Reading of the parts of binary scene streams that the library's own serializers read without
// bounds: a count from a damaged stream makes them reserve gigabytes (vectors, arrays, an image's
// data), a list of primitive sets may come back with null entries that the geometry then uses,
// an enumeration may get a value that is none of its kind, and an array or image being read when
// the stream ends is leaked. Here every count is bounded by the bytes left (on streams read through
// KVT::MemoryInputIterator, whose bytes are all in memory), nothing read is held by a plain
// pointer, and a null primitive set is refused. On a memory stream a refusal raises StreamDamage
// (binary_iterators.h), which stops the read as a read past its end does; on another stream it
// is the stream's exception. Internal to the model file formats: the serializers that
// installOctmGeometrySerializers installs call it.

#include <osg/Geometry>
#include <osgDB/InputStream>
#include <osgDB/Serializer>

#include <string>

namespace KVT {

class MemoryInputIterator;

// The stream's iterator when it reads binary bytes from memory through ours; null otherwise.
MemoryInputIterator* memoryIterator(osgDB::InputStream& is);

// The geometry's "PrimitiveSetList" on a binary stream of any version: refuses a null entry, and
// on a memory stream a count beyond the bytes left.
bool readPrimitiveSetList(osgDB::InputStream& is, osg::Geometry& geometry);

// The geometry's array serializers of streams before version 112 ("VertexData", "NormalData",
// "ColorData", "SecondaryColorData", "FogCoordData", "TexCoordData", "VertexAttribData") on a
// memory stream. False for another name: the library's serializer reads it.
bool readArrayData(osgDB::InputStream& is, const std::string& name, osg::Geometry& geometry);

// A vector serializer's read on a memory stream: refused when the count it would reserve for is
// beyond the bytes left, else the serializer's own.
bool readBoundedVector(osgDB::VectorBaseSerializer& serializer, osgDB::InputStream& is,
                       osg::Object& object);

// Breaks every cycle among the groups the stream has read, the objects of a failed read
// included: a damaged stream can name a group among its own descendants by its id, which would
// make traversals endless and keep the objects alive by themselves. Each child through which a
// group leads back to itself is removed. Answers whether there was one.
bool breakNodeCycles(osgDB::InputStream& is);

// Breaks the stream's node cycles when it goes out of scope, however the read ends.
class NodeCycleBreaker {
 public:
  explicit NodeCycleBreaker(osgDB::InputStream& is) : is_(is) {}
  ~NodeCycleBreaker() { breakNodeCycles(is_); }
  NodeCycleBreaker(const NodeCycleBreaker&) = delete;
  NodeCycleBreaker& operator=(const NodeCycleBreaker&) = delete;

 private:
  osgDB::InputStream& is_;
};

// Puts a bounded or checking proxy in front of every vector, image and enumeration serializer of
// the wrappers known now, except those of "osg::Geometry" (installOctmGeometrySerializers handles
// them). Once per process.
void installReadingBounds();

}  // namespace KVT
