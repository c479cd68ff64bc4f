/*
 * Turns the argument list of a paged scene into one root model and a new scene file that names it
 * first. The arguments are walked once: options and unpaged models are copied through, while each
 * paged tile goes to a TileWalk, which descends the tile's files to the requested level and hands
 * the nodes there to addTilePlaceholder. Those nodes collect in one root group shared by the
 * walks, and a shared extent grows to the largest tile side for the motion constraints. Output
 * comes last and in a fixed order: check the argument text, write the root model, write the scene
 * file.
 */
#include "scenecomposer/instant_loading.h"

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <cfloat>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/child_process.h"
#include "core/kvt_stream.h"
#include "core/number_text.h"
#include "core/path_utils.h"
#include "kernel/production/formats/lvx_scene_file.h"

namespace lvx::scenecomposer {

namespace {

namespace fs = std::filesystem;

// Strings are UTF-8 throughout, so paths are built through u8path instead of the platform's narrow
// encoding.
fs::path u8(const std::string& path) { return fs::u8path(path); }

// The viewer's options: a text stream's default six significant digits, whatever the locale.
std::string number(float value) { return KVT::numberText(value, 6); }

// Any "<scheme>://" names a server: such a tile cannot be rewritten where it lies.
bool isRemote(const std::string& path) { return path.find("://") != std::string::npos; }

// Passes default options of its own in place of the registry-wide ones. The result is null when
// the file cannot be read, and callers test for that.
osg::ref_ptr<osg::Node> readModel(const fs::path& path) {
  return osgDB::readRefNodeFile(path.string(), new osgDB::Options);
}

// Rewrites every paged node the tile file `name` holds when it reaches the level; otherwise
// queues the files of its finer levels. False when the file is not a model or a group holds
// something other than paged nodes.
class TileWalk {
 public:
  // `top` is the tile's top file, already read.
  TileWalk(std::ostream& log, osg::Group& root, const fs::path& outputDirectory,
           const std::string& model, osg::ref_ptr<osg::Node> top, const std::string& lowestLevel,
           float switchDistance, float& maxExtent)
      : top_(std::move(top)),
        log_(log),
        root_(root),
        switchDistance_(switchDistance),
        maxExtent_(maxExtent),
        model_(model) {
    // With model "Data/Tile_3/Tile_3.lvx" and level "L16", the tile directory is "Data/Tile_3",
    // the folder is the same path below the output directory, the prefix is "Tile_3_L16" and the
    // queue starts with "Tile_3.lvx".
    const fs::path path = u8(model);
    tileDirectory_ = path.parent_path().string();
    folder_ = outputDirectory / path.parent_path();
    // With an empty level the prefix is the bare stem, which the top file itself matches, so no
    // finer file is opened.
    prefix_ = path.stem().string() + (lowestLevel.empty() ? "" : "_" + lowestLevel);
    queue_.push_back(path.filename().string());
  }

  // Breadth-first over file names. A matching file queues nothing, so files below the requested
  // level are never read. The queue is used up, so a walk runs once; after a failure, nodes
  // already added stay in the root group and the caller must drop it.
  bool run() {
    while (!queue_.empty()) {
      const std::string name = queue_.front();
      queue_.pop_front();
      // The node read by the caller stands for the first queued name only. Without the reset
      // below, every later name would yield the top node again.
      const osg::ref_ptr<osg::Node> node = top_ ? top_ : readModel(folder_ / u8(name));
      top_ = nullptr;
      if (!node) {
        log_ << "Fatal: invalid file " << name << "." << std::endl;
        return false;
      }
      // Only the start of the name is compared, so "Tile_3_L16_0.lvx" and "Tile_3_L16_1.lvx" both
      // match the prefix "Tile_3_L16".
      const bool matches = name.compare(0, prefix_.size(), prefix_) == 0;
      const std::string className = node->className();
      if (className == "PagedLOD") {
        handle(*static_cast<osg::PagedLOD*>(node.get()), matches);
      } else if (className == "Group") {
        osg::Group& group = *node->asGroup();
        // The children are gathered first: rewriting moves them into the root group.
        std::vector<osg::ref_ptr<osg::PagedLOD>> paged;
        // The whole group is checked before any child is rewritten, so a bad child fails the walk
        // with none of this group's nodes added.
        for (unsigned i = 0; i < group.getNumChildren(); ++i) {
          auto* child = dynamic_cast<osg::PagedLOD*>(group.getChild(i));
          if (!child || std::string(group.getChild(i)->className()) != "PagedLOD") {
            log_ << "Fatal: bad child node type " << name << "." << std::endl;
            return false;
          }
          paged.push_back(child);
        }
        for (const auto& child : paged) handle(*child, matches);
      }
    }
    // Reached when the queue runs dry above the level, for example when "L16" is asked of a tile
    // whose top file names no finer files.
    if (!found_) {
      log_ << "Fatal: required lod_skip_level not found in tile " << model_ << "." << std::endl;
      return false;
    }
    return true;
  }

 private:
  // Child 0 is the node's own geometry, so the names of finer files start at index 1. An empty
  // name means that child has no file to follow.
  void handle(osg::PagedLOD& node, bool matches) {
    if (matches) {
      addTilePlaceholder(log_, root_, node, tileDirectory_, switchDistance_, maxExtent_);
      // Set even when addTilePlaceholder left the node out with a warning: the level was reached,
      // so the walk succeeds.
      found_ = true;
      return;
    }
    for (unsigned i = 1; i < node.getNumFileNames(); ++i) {
      if (!node.getFileName(i).empty()) queue_.push_back(node.getFileName(i));
    }
  }

  osg::ref_ptr<osg::Node> top_;
  std::ostream& log_;
  // The log, the root group and the extent belong to the caller and are shared by successive
  // walks, so a walk must not outlive them.
  osg::Group& root_;
  float switchDistance_;
  float& maxExtent_;
  std::string model_;
  std::string tileDirectory_;
  fs::path folder_;
  std::string prefix_;
  std::deque<std::string> queue_;
  bool found_ = false;
};

// These options are dropped from the copy together with their values; the only height it can carry
// is the --min_height taken from InstantLoadingOptions.
bool isHeightOption(const std::string& argument) {
  return argument == "--min_height" || argument == "--min_height_relative" ||
         argument == "--max_height" || argument == "--max_height_relative" ||
         argument == "--max_vertical_deviation";
}

}  // namespace

void addTilePlaceholder(std::ostream& log, osg::Group& root, osg::PagedLOD& node,
                        const std::string& tileDirectory, float switchDistance, float& maxExtent) {
  if (node.getNumChildren() == 0) {
    log << "Warning: paged node without children ignored in tile " << tileDirectory << std::endl;
    return;
  }
  osg::Geode* coarsest = node.getChild(0)->asGeode();
  if (!coarsest || std::string(node.getChild(0)->className()) != "Geode") {
    log << "Warning: non geode node ignored in tile " << tileDirectory << std::endl;
    return;
  }
  // The box and the height are taken from the original child, so both must be read before setChild
  // replaces it.
  const osg::BoundingBox box = coarsest->getBoundingBox();
  const bool userCenter =
      node.getCenterMode() == osg::LOD::USER_DEFINED_CENTER ||
      node.getCenterMode() == osg::LOD::UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED;
  // A user-defined centre wins over the bounding sphere, so the placeholder lies at the height the
  // tile declares, even where its geometry lies elsewhere.
  const double z = userCenter ? node.getCenter().z() : node.getBound().center().z();
  const double xMin = box.xMin(), xMax = box.xMax(), yMin = box.yMin(), yMax = box.yMax();
  // Only the horizontal sides count; a tall, narrow tile does not raise the extent.
  maxExtent = std::max(maxExtent, static_cast<float>(std::max(xMax - xMin, yMax - yMin)));

  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  // Moves a fifth of the way from a to b, leaving the central 60 % of each side: for x from 90 to
  // 110, at(90, 110) is 72 + 22 = 94 and at(110, 90) is 106.
  const auto at = [](double a, double b) { return static_cast<float>(0.8 * a + 0.2 * b); };
  vertices->push_back(osg::Vec3(at(xMin, xMax), at(yMin, yMax), static_cast<float>(z)));
  vertices->push_back(osg::Vec3(at(xMax, xMin), at(yMin, yMax), static_cast<float>(z)));
  vertices->push_back(osg::Vec3(at(xMax, xMin), at(yMax, yMin), static_cast<float>(z)));
  vertices->push_back(osg::Vec3(at(xMin, xMax), at(yMax, yMin), static_cast<float>(z)));
  osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
  geometry->setVertexArray(vertices.get());
  osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
  // Two triangles share the diagonal from corner 0 to corner 2. The corners run counter-clockwise
  // seen from above, so both faces point up.
  for (unsigned index : {0u, 1u, 2u, 0u, 2u, 3u}) triangles->push_back(index);
  geometry->addPrimitiveSet(triangles.get());
  // One colour serves the single primitive set. Its alpha of 0.1 only shows as faint because
  // blending is switched on below.
  osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(osg::Array::BIND_PER_PRIMITIVE_SET);
  colours->push_back(osg::Vec4(0.7f, 0.7f, 0.7f, 0.1f));
  geometry->setColorArray(colours.get());
  geometry->getOrCreateStateSet()->setMode(GL_BLEND, osg::StateAttribute::ON);
  osg::ref_ptr<osg::Geode> placeholder = new osg::Geode;
  placeholder->addDrawable(geometry.get());
  node.setChild(0, placeholder.get());

  // The root model lies in the output folder, while the finer names are relative to the tile, as
  // in "Tile_1_L15.lvx". The database path is put before them when the viewer loads them.
  node.setDatabasePath(tileDirectory);
  // The ranges below are distances, so the mode has to change with them; a tile may arrive with
  // ranges in pixels, where larger numbers mean nearer.
  node.setRangeMode(osg::LOD::DISTANCE_FROM_EYE_POINT);
  if (node.getNumRanges() > 2) {
    log << "Warning: node with more than two children in tile " << tileDirectory << std::endl;
  }
  // With a switch distance of 8000 the placeholder covers 8000 and beyond, the finer child 0 to
  // 8000. With FLT_MAX the placeholder's range is empty and the finer child is wanted at every
  // distance.
  node.setRange(0, switchDistance, FLT_MAX);
  node.setRange(1, 0.0f, switchDistance);
  // The root now shares ownership, so the node outlives the file tree it was read from.
  root.addChild(&node);
}

// Everything up to the scene check and the test of the existing root file happens in memory, so a
// cancel or a failed tile leaves the disk untouched.
bool writeInstantLoadingScene(const std::vector<std::string>& sceneArguments,
                              const std::string& outputPath, const InstantLoadingOptions& options,
                              std::ostream& log, const ExportProgress& progress) {
  const fs::path output = u8(outputPath);
  // "site_opt.lvx" gives "site_opt.kvt". The bare name is enough because a scene's models are
  // relative to its own folder, and it goes first in the arguments.
  const std::string rootName = fs::path(output.filename()).replace_extension(".kvt").string();
  const fs::path directory = output.parent_path();
  std::vector<std::string> arguments{rootName};
  osg::ref_ptr<osg::Group> root = new osg::Group;
  std::set<std::string> handled;
  float maxExtent = 0.0f;
  const float switchDistance = options.constraintsEnabled ? options.maxViewingDistance : FLT_MAX;

  bool valueNext = false;
  // An existing file counts as found even if it cannot be read. A scene that names no such model
  // leaves both at zero and is not refused for missing models.
  std::size_t found = 0, missing = 0;  // ".lvx" models
  for (std::size_t i = 0; i < sceneArguments.size(); ++i) {
    // Positions count from 1 and include option values, except the value of a dropped height
    // option, which is stepped over below.
    if (progress && !progress(static_cast<std::uint32_t>(i + 1))) return false;
    const std::string& argument = sceneArguments[i];
    // An option's value is the option's, whatever its extension: a title may end in ".lvx".
    if (valueNext) {
      arguments.push_back(argument);
      valueNext = false;
      continue;
    }
    if (KVT::lowerCaseExtension(u8(argument)) != "lvx") {
      if (isHeightOption(argument)) {
        ++i;  // and its value
      } else {
        arguments.push_back(argument);
        // The option table decides whether the next argument is a value. For an unknown argument
        // the lookup gives null, and the next one is judged on its own.
        const KVT::SceneOption* option = KVT::findSceneOption(argument);
        valueNext = option && option->takesValue;
      }
      continue;
    }
    if (isRemote(argument)) {
      log << "Fatal: cannot handle remote file " << argument << "." << std::endl;
      return false;
    }
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined is treated as
    // missing.
    if (!fs::exists(directory / u8(argument), error)) {
      log << "Warning: " << argument << " not found." << std::endl;
      ++missing;
      continue;
    }
    if (handled.count(argument)) {
      log << "Warning: " << argument << " duplicated." << std::endl;
      continue;
    }
    // A model that is not paged (or cannot be read) stays a model of the new scene. The top file
    // read here starts the walk, so that it is read once.
    osg::ref_ptr<osg::Node> top = readModel(directory / u8(argument));
    ++found;
    if (!top || std::string(top->className()) != "PagedLOD") {
      arguments.push_back(argument);
      continue;
    }
    // Only paged models are remembered, so an unpaged model listed twice is kept twice.
    handled.insert(argument);
    TileWalk walk(log, *root, directory, argument, std::move(top), options.lowestLevel,
                  switchDistance, maxExtent);
    if (!walk.run()) return false;
  }
  // Every model gone (moved or deleted since the scene was written): a copy would show nothing.
  if (found == 0 && missing > 0) {
    log << "Fatal: none of the scene's models was found." << std::endl;
    return false;
  }

  arguments.push_back("--instant_loading");
  if (options.minHeight)
    arguments.insert(arguments.end(), {"--min_height", number(*options.minHeight)});
  if (options.constraintsEnabled) {
    // The constraint numbers form one argument with spaces, which the command line text puts in
    // quotes. With the default options and a largest tile side of 40 it reads "0 0 40 8000".
    arguments.insert(arguments.end(),
                     {"--fov", "15", "--lod_scale", "1", "--motion_constraints",
                      "0 " + number(options.minSceneHeight) + " " + number(maxExtent) + " " +
                          number(options.maxViewingDistance)});
  }
  // Built and checked before the root model is written, so text that cannot be stored leaves no
  // stray model behind.
  const KVT::LVXSceneFile scene{KVT::commandLineText(arguments) + "\n"};
  switch (scene.check()) {
    case KVT::SceneFileWrite::NotLatin1:
      log << "Fatal: the scene holds characters a scene file cannot store (Latin-1 only)."
          << std::endl;
      return false;
    case KVT::SceneFileWrite::TooLarge:
      log << "Fatal: the scene is too large for a scene file." << std::endl;
      return false;
    default:
      break;
  }

  // The root model may only replace an earlier model file, never a logo or another container.
  const fs::path rootPath = directory / u8(rootName);
  std::error_code error;
  if (fs::exists(rootPath, error)) {
    std::ifstream existing(rootPath, std::ios::binary);
    // A file that yields no container information is refused just like one of another type: only a
    // recognised model is overwritten.
    const std::optional<KVT::KVTInfo> info = KVT::readKVTInfo(existing);
    if (!info || !info->FileType || (*info->FileType != "osgb" && *info->FileType != "octm")) {
      log << "Fatal: " << rootName << " exists and is not a model file." << std::endl;
      return false;
    }
  }
  // The writer is chosen by the "lvx" extension and called directly, so the ".kvt" ending of the
  // root file does not affect which format is used.
  osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension("lvx");
  if (!writer) {
    log << "Fatal: lvx unsupported output format." << std::endl;
    return false;
  }
  if (writer->writeNode(*root, rootPath.string()).status() !=
      osgDB::ReaderWriter::WriteResult::FILE_SAVED) {
    log << "Fatal: writing to " << rootName << " failed." << std::endl;
    return false;
  }
  log << rootName << " successfully written." << std::endl;

  // Written after the model, so that a new scene file never names a root model that failed to
  // save.
  const KVT::SceneFileWrite written = scene.write(output);
  if (written == KVT::SceneFileWrite::CannotOpen) {
    log << "Fatal: cannot write " << outputPath << "." << std::endl;
    return false;
  }
  if (written != KVT::SceneFileWrite::Done) {
    log << "Fatal: bad output file" << outputPath << std::endl;
    return false;
  }
  log << outputPath << " successfully written." << std::endl;
  return true;
}

}  // namespace lvx::scenecomposer
