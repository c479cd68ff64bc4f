/*
 * Walks a tile's hierarchy of scene-graph files recursively, saving scenes as models and recording
 * the hierarchy as nested XML. exportTile resets the tile's counters and opens its element;
 * exportNode loads one file, transforms and saves it, then calls itself for the children it
 * collected. They share the context, whose offset and branch are changed on the way down and
 * restored on the way up, and the writer, whose level is raised and lowered around nested content.
 * The tile name and output directory must be set in the context before exportTile is called.
 */
#include "kernel/reconstruction/lod_tree_export.h"

#include <osg/MatrixTransform>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "core/path_utils.h"
#include "core/text.h"
#include "kernel/production/formats/scene_graph_visitors.h"

namespace KVT {

// A negative level counts as 0, because the cast to size_t would turn it into a huge length. Level
// 2 gives 8 blanks.
void LODTreeXmlWriter::indent() { text_.append(static_cast<size_t>(std::max(level, 0)) * 4, ' '); }

void LODTreeXmlWriter::declaration() {
  indent();
  text_ += "<?xml version=\"1.0\"?>\n";
}

namespace {

std::string attributeText(const LODTreeXmlWriter::Attributes& attributes) {
  std::string text;
  // Each attribute brings its own leading blank, so an empty list leaves the tag as a bare name.
  // Values are escaped, names are written as given.
  for (const auto& [name, value] : attributes)
    text += " " + name + "=\"" + xmlEscaped(value) + "\"";
  return text;
}

}  // namespace

void LODTreeXmlWriter::startTag(const std::string& name, const Attributes& attributes) {
  indent();
  text_ += "<" + name + attributeText(attributes) + ">\n";
}

void LODTreeXmlWriter::endTag(const std::string& name) {
  indent();
  text_ += "</" + name + ">\n";
}

void LODTreeXmlWriter::textElement(const std::string& name, const std::string& text) {
  indent();
  text_ += "<" + name + ">" + xmlEscaped(text) + "</" + name + ">\n";
}

void LODTreeXmlWriter::emptyElement(const std::string& name, const Attributes& attributes) {
  indent();
  text_ += "<" + name + attributeText(attributes) + "/>\n";
}

std::string LODTreeXmlWriter::number(double value) {
  char text[64];
  // 0.5 gives "0.5" and 12345678901 gives "1.23456789e+10": from the eleventh integer digit on,
  // the exponent form is used.
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

bool LODTreeXmlWriter::save(const std::filesystem::path& path) const {
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) return false;
  file << text_;
  // Closing flushes the buffer, so a write that fails only then still shows in the state returned
  // below.
  file.close();
  return static_cast<bool>(file);
}

bool exportTile(const std::filesystem::path& tileFile, LODTreeExportContext& context,
                LODTreeXmlWriter& writer, bool noTileFolders) {
  const std::string outputDirectory = context.outputDirectory.string();
  // Only the tile's own counters start again; files, tiles, maxLevel and maxChildren go on over
  // the whole run.
  context.tileMaxLevel = 0;
  context.tileNodes = 0;
  context.tileMaxChildren = 0;
  const std::string name = osgDB::getStrippedName(tileFile.string());
  const std::string folder =
      noTileFolders ? outputDirectory : outputDirectory + "/" + context.currentTileName;
  makeDirectories(std::filesystem::u8path(folder));
  // The test is whether the folder is there now, which also accepts one that existed before. With
  // the error code a failed query counts as no folder instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::u8path(folder), error)) {
    std::cerr << "Failed to create output tile directory '" << folder << "'" << std::endl;
    return false;
  }
  ++context.tiles;
  std::cout << "Tile '" << name << "'..." << std::endl;
  writer.startTag("Tile", {{"name", name}});
  ++writer.level;
  // The result is not used: a root file that cannot be read leaves an empty Tile element, and the
  // tile still counts as exported.
  exportNode(tileFile, 0, context, writer, noTileFolders);
  --writer.level;
  writer.endTag("Tile");
  return true;
}

namespace {

// The node's file as its branch knows it: canonical when it exists.
std::string branchKey(const std::string& source) {
  std::error_code error;
  // Brings different spellings of one path, such as a/../b and b, to the same key. The weak form
  // also accepts a path whose last parts do not exist.
  const std::filesystem::path canonical =
      std::filesystem::weakly_canonical(std::filesystem::u8path(source), error);
  return error ? source : canonical.string();
}

// Writes the scene to the model path, reporting a writer that answers success without a file.
void writeModel(const osg::Node& scene, const std::string& path) {
  std::cout << "Writing '" << path << "'..." << std::endl;
  const std::string extension = osgDB::getLowerCaseFileExtension(path);
  osg::ref_ptr<osgDB::Options> options;
  // IncludeData makes the osgb writer store the texture images inside the file. Extensions other
  // than these two get no options.
  if (extension == "obj")
    options = new osgDB::Options("noRotation");
  else if (extension == "osgb")
    options = new osgDB::Options("WriteImageHint=IncludeData");
  // The library prints its own message when it fails.
  if (!osgDB::writeNodeFile(scene, path, options.get())) return;
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), error))
    std::cerr << "Failed to write '" << path << "': the writer reported success but wrote no file"
              << std::endl;
}

}  // namespace

bool exportNode(const std::filesystem::path& sourceFile, int level, LODTreeExportContext& context,
                LODTreeXmlWriter& writer, bool noTileFolders) {
  const std::string source = sourceFile.string();
  const std::string outputDirectory = context.outputDirectory.string();
  // Levels 0 to 64 are exported and level 65 is the first one cut.
  if (level > kMaxLODTreeDepth) {
    std::cerr << "Skipping '" << source << "': the tree is deeper than " << kMaxLODTreeDepth
              << " levels there" << std::endl;
    return false;
  }
  const std::string key = branchKey(source);
  // Only ancestors are compared: if a names b and b names a, the second a is skipped, but a file
  // named on two separate branches is exported on both.
  if (std::find(context.branch.begin(), context.branch.end(), key) != context.branch.end()) {
    std::cerr << "Skipping '" << source << "': the file is already on its own branch of the tree"
              << std::endl;
    return false;
  }

  // Counted before reading, so an unreadable file is included, while one skipped by the two tests
  // above is not.
  ++context.files;
  ++context.tileNodes;
  context.maxLevel = std::max(context.maxLevel, level);
  context.tileMaxLevel = std::max(context.tileMaxLevel, level);

  std::vector<PagedLodChild> children;
  std::string relativeModelPath;
  int primitiveSets = 0;
  {
    osg::ref_ptr<osg::Node> loaded =
        osgDB::readRefNodeFile(source, osgDB::Registry::instance()->getOptions());
    if (!loaded) {
      std::cerr << "Failed to read file '" << source << "'" << std::endl;
      return false;
    }
    CollectPagedLodChildVisitor collector;
    loaded->accept(collector);
    // Copied out because the collector ends with this block and the children are visited after it.
    children = collector.children;

    const std::string nodeName = osgDB::getStrippedName(source);
    const std::string modelPath = outputDirectory + "/" +
                                  (noTileFolders ? std::string() : context.currentTileName + "/") +
                                  nodeName + "." + context.formatExtension;

    // With row vectors the left factor acts first: a point is rotated, then shifted. An identity
    // product adds no transform node.
    const osg::Matrixd transform = context.rotation * context.currentOffset;
    osg::ref_ptr<osg::Node> scene = loaded;
    if (transform != osg::Matrixd::identity()) {
      osg::ref_ptr<osg::MatrixTransform> parent = new osg::MatrixTransform(transform);
      parent->addChild(loaded.get());
      scene = parent;
    }
    // Comes after the child list was taken and before the tessellation, the count and the writing,
    // which work on the changed scene.
    collector.replacePagedLodsByGroups();
    if (context.writeOnlyTriangles) {
      TriangleTessellateVisitor triangles;
      scene->accept(triangles);
    }
    CountPrimitiveSetsVisitor count;
    scene->accept(count);
    primitiveSets = count.numPrimitiveSets;
    if (context.writeModels && primitiveSets > 0) writeModel(*scene, modelPath);

    // The path is relative to where the XML document lies. For out/T/a.dae it is "a.dae" in a
    // document of the tile's own and "T/a.dae" in one shared document.
    const std::string documentFolder =
        noTileFolders ? outputDirectory
                      : (context.tileXMLTree ? outputDirectory + "/" + context.currentTileName
                                             : outputDirectory);
    relativeModelPath = osgDB::getPathRelative(documentFolder, modelPath);
  }
  // The scene is released here: only the branch's child lists stay in memory.

  if (context.includeSourcePaths) writer.textElement("OriginalModelPath", source);
  // Depends on the count alone, so the path is recorded even when writeModels is off.
  if (primitiveSets > 0) writer.textElement("ModelPath", relativeModelPath);

  // The key stays on the branch just while the children are visited. Nothing returns between this
  // push and its pop, so the list matches the current path from the root.
  context.branch.push_back(key);
  int counted = 0;
  for (const PagedLodChild& child : children) {
    ++counted;
    writer.startTag("Node");
    ++writer.level;
    writer.textElement("MinRange", LODTreeXmlWriter::number(child.minimumRange));
    writer.textElement("Radius", LODTreeXmlWriter::number(child.radius));
    writer.emptyElement("Center", {{"x", LODTreeXmlWriter::number(double(child.centre.x()))},
                                   {"y", LODTreeXmlWriter::number(double(child.centre.y()))},
                                   {"z", LODTreeXmlWriter::number(double(child.centre.z()))}});
    // The child's offset replaces this node's rather than adding to it: a centre of (10, 20, 0)
    // gives a shift of (-10, -20, 0). The kept value is put back before the next sibling.
    const osg::Matrixd kept = context.currentOffset;
    if (context.centreLeaf)
      context.currentOffset =
          osg::Matrixd::translate(-child.centre.x(), -child.centre.y(), -child.centre.z());
    // A child that fails does not stop its siblings. Its Node element keeps range, radius and
    // centre without further content, and it still counts as a child.
    exportNode(child.path, level + 1, context, writer, noTileFolders);
    --writer.level;
    writer.endTag("Node");
    context.currentOffset = kept;
  }
  context.branch.pop_back();
  context.maxChildren = std::max(context.maxChildren, counted);
  context.tileMaxChildren = std::max(context.tileMaxChildren, counted);
  return true;
}

}  // namespace KVT
