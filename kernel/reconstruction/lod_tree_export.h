#pragma once

// What ExportTree writes: the XML documents of a LOD tree and one model file per node, walking
// each tile's hierarchy of scene-graph files depth-first (a node is one file; its children are
// the files its PagedLODs name).

#include <osg/Matrixd>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace KVT {

// The settings and counters of one export run.
struct LODTreeExportContext {
  std::string currentTileName;  // the tile's root file name without folder and extension
  std::filesystem::path outputDirectory;
  std::string formatExtension = "dae";
  bool writeModels = true;
  bool includeSourcePaths = false;
  bool centreLeaf = false;  // nodes below a tile's root are written relative to their centre
  osg::Matrixd rotation;    // applied to every model (row vectors: p * M)
  bool writeOnlyTriangles = false;
  bool tileXMLTree = false;  // one document per tile: model paths relative to its folder
  osg::Matrixd currentOffset;

  int files = 0;  // node files the run tried to read
  int tiles = 0;  // tiles whose output folder exists
  int maxLevel = 0;
  int maxChildren = 0;
  int tileMaxLevel = 0;
  int tileNodes = 0;
  int tileMaxChildren = 0;

  // The files of the node being exported and of its ancestors, canonical: a file met again on
  // its own branch is left out, so that a tree naming itself ends.
  std::vector<std::string> branch;
};

// Deepest level a node may have: a chain of files deeper than this is cut.
constexpr int kMaxLODTreeDepth = 64;

// An XML document built line by line: each line is 4 blanks per nesting level, one element, a line
// feed. Texts and attribute values are XML-escaped; numbers are written with 10 significant
// digits ("%.10g").
class LODTreeXmlWriter {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  int level = 0;

  void declaration();  // <?xml version="1.0"?>
  void startTag(const std::string& name, const Attributes& attributes = {});  // <name a="v">
  void endTag(const std::string& name);                                       // </name>
  void textElement(const std::string& name, const std::string& text);         // <name>text</name>
  void emptyElement(const std::string& name, const Attributes& attributes);   // <name a="v"/>

  static std::string number(double value);
  static std::string number(int value) { return std::to_string(value); }

  const std::string& text() const { return text_; }
  // Creates or truncates the file and writes the document; false when it cannot be written.
  // Prints nothing.
  bool save(const std::filesystem::path& path) const;

 private:
  void indent();
  std::string text_;
};

// Writes the tile's element (its whole hierarchy) into the writer and its models into the tile's
// output folder (the output directory itself with `noTileFolders`). False, with a line on the
// error stream, when that folder cannot be created; the writer then receives nothing.
bool exportTile(const std::filesystem::path& tileFile, LODTreeExportContext& context,
                LODTreeXmlWriter& writer, bool noTileFolders);

// Writes the content of the node of file `source` at `level`, and of its descendants. False when
// the file cannot be read (with a line on the error stream), or is left out because it is already
// on its own branch or too deep.
bool exportNode(const std::filesystem::path& sourceFile, int level, LODTreeExportContext& context,
                LODTreeXmlWriter& writer, bool noTileFolders);

}  // namespace KVT
