#pragma once

// Writes a tile's scene graph to a model file through the reader/writer registered for the file's
// extension: the library's native binary format ("osgb"), the suite's model files ("kvt", "lvx",
// kvt_reader_writer.h) or COLLADA ("dae"). Texture images are named by file, stored beside the
// target; model files copy their bytes in.

#include <osg/Node>
#include <osg/NodeVisitor>

#include <filesystem>
#include <string>

namespace KVT {

// Flags of the library's optimizer run on every written scene; writes without compression also
// reorder triangles for the vertex cache.
constexpr unsigned int kSceneOptimizations = 0x110FF;
constexpr unsigned int kUncompressedSceneOptimizations = 0x910FF;

// Notes whether a texture image on unit 0 of a state set of the scene (on nodes, geodes and
// drawables) has no file in the directory.
class ImagesFilesVisitor : public osg::NodeVisitor {
 public:
  explicit ImagesFilesVisitor(std::filesystem::path directory);
  void apply(osg::Geode& geode) override;
  void apply(osg::Node& node) override;
  void checkStateSet(const osg::StateSet* stateSet);

  std::filesystem::path directory;
  bool missing = false;
};

// Checks that the scene's texture files lie in the target's folder ("Some texture file is
// missing"), finds the writer ("Unsupported output format"), optimizes the scene in place and
// writes it. Compression 0 none, 1 lossless, 2 lossy reaches the model files as
// "compression_method"; images go in as their files ("WriteImageHint" "IncludeFile"), found
// through the write options' database path (the target's folder), not through the library's
// process-wide list; an ".osgb" file (exactly that extension) carries stream version 91. Native
// files and model files are written through a ".part" file, so a failed write leaves the previous
// file whole. Writes run one at a time in the process. Messages go to the error stream.
bool writeSceneFile(osg::Node& scene, const std::filesystem::path& path, int compression);

// The three steps of writeSceneFile, for a caller that optimizes several scenes side by side:
// the checks with their messages (false stops), the optimizer (safe on separate scenes at once)
// and the write, which runs one at a time in the process.
bool checkSceneFile(osg::Node& scene, const std::filesystem::path& path);
void optimizeScene(osg::Node& scene, int compression);
bool writeOptimizedSceneFile(osg::Node& scene, const std::filesystem::path& path, int compression);

}  // namespace KVT
