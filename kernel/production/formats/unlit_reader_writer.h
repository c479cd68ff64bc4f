#pragma once

// A pseudo-loader of the scene-graph library for the viewer stand-in: "<model file>.unlit" reads
// the model file through the library (any format it reads, ours included) and returns it under a
// group that switches lighting off for all below it, paged levels included. The suite's viewer
// draws textured models so, in their photos' colours; lit by a viewer's head light, a model
// written without normals would show nearly black. Registered only by the library module
// (osgdb_kvt_main.cpp), which the plug-in folder also holds as "osgdb_unlit.so".

#include <osgDB/ReaderWriter>

#include <string>

namespace KVT {

class UnlitReaderWriter : public osgDB::ReaderWriter {
 public:
  UnlitReaderWriter();

  const char* className() const override { return "Unlit model pseudo-loader"; }
  // "unlit", any letter case.
  bool acceptsExtension(const std::string& extension) const override;
  // FILE_NOT_HANDLED for another extension; the model file's own result when it cannot be read.
  ReadResult readNode(const std::string& fileName, const Options* options) const override;
};

}  // namespace KVT
