#pragma once

// The scene-graph library's reader/writer of the suite's model files ".kvt" ("3D model
// intermediate file format") and ".lvx" ("3D model file format"). Both are containers (cipher
// version 8) whose FileType names the payload:
//   "osgb"  the library's native scene stream, read and written through its native plug-in;
//   "octm"  its binary scene stream with OpenCTM-compressed geometry (octm_stream.h);
//   "ply"   a KVT::Mesh PLY body, read as a node (mesh_nodes.h) or as a plain geode;
//   "jpg", "png"  an image; images are written as "jpg".
// Writing a node chooses "osgb" when the plug-in string data "compression_method" is absent,
// empty or "none", and "octm" otherwise ("lossy" selecting OpenCTM's lossy method). Payloads of
// scene streams carry stream version 97.
//
// Payloads are held whole in memory: the writer records their length and CRC-32 in the header,
// and the reader refuses a payload that does not match (ERROR_IN_READING_FILE, "Damaged 3D model
// file") before the library parses it. Payloads without the check (other writers) are read through
// our own binary iterator, which fails cleanly at their end. Writes by file name go through a
// ".part" file: a failed write leaves the previous file whole.
//
// Refusals are printed on the error stream without an "Error: " prefix: "Unsupported 3D model
// node", "... object", "... image". Every call keeps its state in locals: the library's pager may
// call it from several threads at once.

#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/ref_ptr>
#include <osgDB/Options>
#include <osgDB/ReaderWriter>

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

namespace KVT {

class KVTReaderWriter : public osgDB::ReaderWriter {
 public:
  KVTReaderWriter();

  const char* className() const override { return "3D model Reader/Writer"; }
  // "kvt" or "lvx", any letter case.
  bool acceptsExtension(const std::string& extension) const override;

  ReadResult readObject(std::istream& in, const Options* options) const override;
  ReadResult readObject(const std::string& fileName, const Options* options) const override;
  ReadResult readImage(std::istream& in, const Options* options) const override;
  // By file name only ".kvt" files hold images.
  ReadResult readImage(const std::string& fileName, const Options* options) const override;
  ReadResult readNode(std::istream& in, const Options* options) const override;
  // The local options of the read hold the file's folder as the only database path and the
  // plug-in data "fileName" (a pointer to the found path as std::string, during the read only);
  // every paged node of the result gets them as database options (KVTNodeVisitor).
  ReadResult readNode(const std::string& fileName, const Options* options) const override;

  WriteResult writeImage(const osg::Image& image, std::ostream& out,
                         const Options* options) const override;
  WriteResult writeImage(const osg::Image& image, const std::string& fileName,
                         const Options* options) const override;
  WriteResult writeNode(const osg::Node& node, std::ostream& out,
                        const Options* options) const override;
  WriteResult writeNode(const osg::Node& node, const std::string& fileName,
                        const Options* options) const override;

  // The "octm" payload: the two header words of the binary stream, then the stream.
  virtual WriteResult writeOctmNode(const osg::Node& node, std::ostream& out,
                                    const Options* options) const;
  virtual ReadResult readOctmNode(std::istream& in, const Options* options) const;

  // readOctmNode of a payload in memory.
  ReadResult readOctmPayload(const char* data, std::size_t size, const Options* options) const;

 private:
  ReadResult readOctm(const char* data, std::size_t size, const Options* options) const;
};

// Applied to the result of a file-name node read: gives every paged node it reaches the read's
// options as database options, so that its children are found beside the model file and read the
// same way. With the plug-in string data "LODRangeConversion" (a decimal factor), pixel-size
// ranges become distance ranges (factor times radius over the pixel bounds) and the visitor also
// goes below paged nodes; without it, it does not.
class KVTNodeVisitor : public osg::NodeVisitor {
 public:
  explicit KVTNodeVisitor(const osgDB::Options* options);
  void apply(osg::PagedLOD& node) override;

 private:
  osg::ref_ptr<const osgDB::Options> options_;
};

// With the plug-in string data "LODRangeConversion" (a decimal factor) in the options, a node in
// pixel-size mode gets distance ranges: factor times radius over each pixel bound (0 for an
// unbounded maximum, 1e30 for a zero minimum). False, changing nothing, without that data.
bool convertPixelSizeRanges(osg::PagedLOD& node, const osgDB::Options& options);

// Registers the plug-in with the library's registry for both extensions and with the suite's
// model reader/writer registry (core/model_io_registry.h), prepares the compressed streams and
// registers the COLLADA writer (collada_writer.h).
// Every program and test that reads or writes model files calls it once; later calls do nothing.
void registerModelFormats();

}  // namespace KVT
