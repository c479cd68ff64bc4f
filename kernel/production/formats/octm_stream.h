#pragma once

// Binary scene streams in which the triangle mesh of every geometry is stored as an OpenCTM mesh
// instead of the library's arrays. In such a stream the group of fields of the class
// "osg::Geometry" holds the geometry's drawable fields a second time, followed directly by one
// OpenCTM file (no length, no marker): vertices, 32-bit triangle indices, per-vertex normals and
// the two-component texture coordinates of units 0 to 7 as UV maps "map_0" to "map_7".
// Everything else of the stream is the library's binary format.
//
// Geometries are made to fit on the way out: all their triangles (whatever primitive sets, index
// widths, strips or fans) become one 32-bit list, and double-precision vertices become floats.
// Colours, other bindings and further arrays are not stored. A geometry with vertex attribute
// arrays, or whose mesh OpenCTM refuses, fails the write; geometries without triangles must have
// been left out beforehand (withoutEmptyGeometries), since a stream cannot skip a record.
//
// The streams need installOctmGeometrySerializers() once per process (registerModelFormats does
// it). Readers take the mesh bytes from a KVT::MemoryInputIterator, check their structure before
// OpenCTM allocates anything and refuse a mesh whose sizes the bytes cannot hold. The same
// serializers read the geometries of every other binary scene stream with bounds of their own
// (bounded_reading.h).

#include <osg/Node>
#include <osg/ref_ptr>
#include <osgDB/InputStream>
#include <osgDB/Options>
#include <osgDB/OutputStream>

#include <cstddef>
#include <optional>
#include <string>

namespace osg {
class Geometry;
}

namespace KVT {

class OutputStreamOCTM : public osgDB::OutputStream {
 public:
  // The options give the plug-in string data "compression_method": exactly "lossy" selects
  // OpenCTM's lossy method MG2, anything else (absent included) the lossless MG1.
  explicit OutputStreamOCTM(const osgDB::Options* options);

  unsigned int compressionMethod() const { return method_; }

  // The geometry's record in place of the library's "osg::Geometry" fields. Prints the problem
  // on the error stream and raises the stream's exception when the mesh cannot be stored.
  void writeGeometryRecord(const osg::Geometry& geometry);

 private:
  void writeMesh(const osg::Geometry& geometry);
  unsigned int method_;
};

class InputStreamOCTM : public osgDB::InputStream {
 public:
  explicit InputStreamOCTM(const osgDB::Options* options);

  // Reads what writeGeometryRecord wrote into the geometry. A mesh that OpenCTM cannot decode
  // leaves the geometry without arrays ("Error while decompressing mesh") and reading goes on; a
  // mesh whose structure is damaged raises the stream's exception.
  void readGeometryRecord(osg::Geometry& geometry);

 private:
  void readMesh(osg::Geometry& geometry);
};

// CTM_METHOD_MG2 for exactly "lossy", else CTM_METHOD_MG1.
unsigned int octmCompressionMethod(const std::string& compressionMethod);

// Makes the library's "osg::Geometry" serializers write and read the record above on OCTM
// streams; on every other stream they write as before and read binary streams with bounds
// (bounded_reading.h), as the vector serializers of the other classes known then do. Once per
// process; thread-safe.
void installOctmGeometrySerializers();

// The node itself when no geometry below it lacks triangles; otherwise a copy of the paths that
// lead to such geometries, with those geometries removed from geodes and replaced by empty nodes
// in other groups (so that LOD ranges keep their children). Shared subgraphs stay shared.
osg::ref_ptr<const osg::Node> withoutEmptyGeometries(const osg::Node& node);

// The length of the OpenCTM file at the front of the bytes, after checking that its counts,
// strings and packed blocks fit in them and that what it would unpack stays within a bound
// proportional to its packed size. Nothing (and the reason) otherwise.
std::optional<std::size_t> measureOctmMesh(const char* data, std::size_t size,
                                           std::string* reason = nullptr);
// Reads the OpenCTM file at the front of the bytes into the geometry's vertex, normal and unit-0
// texture-coordinate arrays and one triangle list, and answers its length. Nothing (and the
// reason) when measureOctmMesh refuses it; a mesh that OpenCTM then cannot decode still takes its
// length and leaves the geometry without arrays, after "Error while decompressing mesh".
std::optional<std::size_t> readOctmMesh(const char* data, std::size_t size, osg::Geometry& geometry,
                                        std::string* reason = nullptr);

}  // namespace KVT
