/*
 * Writes a scene graph to disk in three stages: check, optimize, write. The check walks the scene
 * with a visitor that looks up texture files beside the target and asks the registry for a writer;
 * the optimizer then changes the scene in place. The write picks between two routes by extension:
 * native formats go through a stream into writePlainFile, while other writers receive the path
 * itself. One process-wide mutex covers the write stage alone, so checks and optimizer runs can
 * overlap.
 */
#include "kernel/production/formats/scene_file.h"

#include <osg/Geode>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>
#include <osgUtil/Optimizer>

#include <iostream>
#include <mutex>
#include <system_error>

#include "core/container_file.h"

namespace KVT {

ImagesFilesVisitor::ImagesFilesVisitor(std::filesystem::path directory)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), directory(std::move(directory)) {}

void ImagesFilesVisitor::apply(osg::Geode& geode) {
  checkStateSet(geode.getStateSet());
  for (unsigned int i = 0; i < geode.getNumDrawables(); ++i)
    checkStateSet(geode.getDrawable(i)->getStateSet());
  traverse(geode);
}

void ImagesFilesVisitor::apply(osg::Node& node) {
  checkStateSet(node.getStateSet());
  traverse(node);
}

void ImagesFilesVisitor::checkStateSet(const osg::StateSet* stateSet) {
  if (!stateSet) return;
  const auto* texture = dynamic_cast<const osg::Texture2D*>(
      stateSet->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
  // A texture without an image names no file, so it does not count as missing.
  if (!texture || !texture->getImage()) return;
  const std::string& name = texture->getImage()->getFileName();
  // Joined as text: a name that is absolute still lies below the directory.
  const std::string path = directory.empty() ? name : directory.u8string() + "/" + name;
  std::error_code error;
  const auto status = std::filesystem::status(std::filesystem::u8path(path), error);
  // A failing status call, such as one denied by permissions, counts as missing too. The flag is
  // only ever raised, so each check needs a fresh visitor.
  if (error || status.type() == std::filesystem::file_type::not_found) missing = true;
}

namespace {

std::mutex& sceneWrites() {
  static std::mutex mutex;
  return mutex;
}

// The text after the last "." of the file name, case kept.
std::string extensionOf(const std::filesystem::path& path) {
  // Taking the file name first keeps dots in folders out: "a.b/tile" gives an empty text,
  // "tile.v2.kvt" gives "kvt".
  const std::string name = path.filename().u8string();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

const char* compressionMethod(int compression) {
  return compression == 1 ? "lossless" : compression == 2 ? "lossy" : "none";
}

// The native formats by extension, as the library's plug-in tells them by file name.
const char* nativeFileType(const std::string& lowerExtension) {
  if (lowerExtension == "osgb") return "Binary";
  if (lowerExtension == "osgt") return "Ascii";
  if (lowerExtension == "osgx") return "XML";
  return nullptr;
}

}  // namespace

bool checkSceneFile(osg::Node& scene, const std::filesystem::path& path) {
  ImagesFilesVisitor images(path.parent_path());
  scene.accept(images);
  if (images.missing) {
    std::cerr << "Some texture file is missing" << std::endl;
    return false;
  }
  const std::string extension = extensionOf(path);
  if (extension.empty() || !osgDB::Registry::instance()->getReaderWriterForExtension(extension)) {
    std::cerr << "Unsupported output format" << std::endl;
    return false;
  }
  return true;
}

void optimizeScene(osg::Node& scene, int compression) {
  osgUtil::Optimizer optimizer;
  // The two flag sets differ in the single bit 0x80000.
  optimizer.optimize(&scene,
                     compression == 0 ? kUncompressedSceneOptimizations : kSceneOptimizations);
}

bool writeOptimizedSceneFile(osg::Node& scene, const std::filesystem::path& path, int compression) {
  std::lock_guard<std::mutex> lock(sceneWrites());
  const std::string directory = path.parent_path().u8string();
  const std::string extension = extensionOf(path);
  // Looked up again because callers may come here without checkSceneFile.
  osgDB::ReaderWriter* writer =
      extension.empty() ? nullptr
                        : osgDB::Registry::instance()->getReaderWriterForExtension(extension);
  if (!writer) {
    std::cerr << "Unsupported output format" << std::endl;
    return false;
  }

  osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
  options->getDatabasePathList().push_back(directory);
  options->setPluginStringData("compression_method", compressionMethod(compression));
  options->setPluginStringData("WriteImageHint", "IncludeFile");
  // This compares the extension as written, whereas the native type below ignores case: "b.OSGB"
  // is written as "Binary" but without a target version.
  if (extension == "osgb") options->setPluginStringData("TargetFileVersion", "91");

  const char* nativeType = nativeFileType(osgDB::convertToLowerCase(extension));
  if (!nativeType) {
    // Model files take care of their ".part" themselves.
    return writer->writeNode(scene, path.u8string(), options.get()).status() ==
           osgDB::ReaderWriter::WriteResult::FILE_SAVED;
  }
  // The writer gets a stream and sees no file name here, so the format has to be told through the
  // options.
  options->setPluginStringData("fileType", nativeType);
  const FileWrite written = writePlainFile(path, [&](std::ostream& out) {
    return writer->writeNode(scene, out, options.get()).status() ==
           osgDB::ReaderWriter::WriteResult::FILE_SAVED;
  });
  return written == FileWrite::Done;
}

bool writeSceneFile(osg::Node& scene, const std::filesystem::path& path, int compression) {
  // Checking first means a refused scene is returned unoptimized; once past this line the scene
  // stays changed even when the write fails.
  if (!checkSceneFile(scene, path)) return false;
  optimizeScene(scene, compression);
  return writeOptimizedSceneFile(scene, path, compression);
}

}  // namespace KVT
