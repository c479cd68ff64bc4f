#pragma once

// The models a viewer shows: lists of tiles read through the plug-in registry, each a paged
// level-of-detail tree whose finer levels the view's database pager loads and releases.

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/Group>
#include <osg/ref_ptr>
#include <osgDB/Options>
#include <osgUtil/IncrementalCompileOperation>

#include <filesystem>
#include <string>
#include <vector>

#include "viewer/open_status.h"

namespace osgViewer {
class View;
}

namespace lvx::viewer {

// One read tile: its path and its node (a transform over the read node when a matrix was given).
class LVXModelTile {
 public:
  virtual ~LVXModelTile() = default;

  // Reads the path with the options; a matrix (16 values in the library's row order) places the
  // node. Codes: 0 read, 1 a missing local file, 2 a missing file at a server address, 3 not
  // handled, 4 unreadable, 7 anything else; the reader's message is kept.
  OpenStatus load(const std::filesystem::path& path, const osgDB::Options* options,
                  const double* matrix);
  osg::Node* node() const { return node_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // The file name without its extension; empty without a path.
  std::string label() const;

 private:
  std::filesystem::path path_;
  osg::ref_ptr<osg::Node> node_;
};

// The tiles of one model under one group, which lives as long as the model.
class LVXModel {
 public:
  LVXModel();
  virtual ~LVXModel() = default;

  // Loads the tile; on success appends it and adds its node to the root.
  OpenStatus addTile(const std::filesystem::path& path, const osgDB::Options* options,
                     const double* matrix);
  // Empties the tiles and the root (the root itself stays).
  void clear();
  osg::Group* root() const { return root_.get(); }
  const std::vector<LVXModelTile>& tiles() const { return tiles_; }
  // The first tile whose node is the node; null when none.
  const LVXModelTile* findTile(const osg::Node* node) const;

  bool instantLoading = false;

 private:
  osg::ref_ptr<osg::Group> root_;
  std::vector<LVXModelTile> tiles_;
};

// The compile operation with a budget that grows with the last frame's time, so that slow frames
// still compile newly paged data, and never below half of what is left of a 60 Hz frame.
class CustomIncrementalCompileOperation : public osgUtil::IncrementalCompileOperation {
 public:
  CustomIncrementalCompileOperation() = default;

  void operator()(osg::GraphicsContext* context) override;

  // Seconds available for compiling and flushing after a frame of that many seconds.
  static double availableTime(double ratio, double targetFrameRate, double elapsedFrameTime);

  float timeRatio = 0.14f;
};

// Scales the pager's limit of paged nodes to the card's memory once, at its first draw; without
// a memory query the limit stays.
class RuntimeSettingsDrawable : public osg::Drawable {
 public:
  explicit RuntimeSettingsDrawable(osgViewer::View* view = nullptr);
  RuntimeSettingsDrawable(const RuntimeSettingsDrawable& other, const osg::CopyOp& copy);
  META_Object(lvx, RuntimeSettingsDrawable);

  void drawImplementation(osg::RenderInfo& info) const override;

  // The limit for a card of that many kilobytes (0 when unknown), the limit as it was otherwise.
  static unsigned scaledPagedLODLimit(unsigned limit, unsigned long long totalKilobytes,
                                      unsigned long long availableKilobytes);

 private:
  osgViewer::View* view_ = nullptr;
  mutable bool pending_ = true;
};

osg::ref_ptr<osg::Geode> createRuntimeSettingsGeode(osgViewer::View* view);

}  // namespace lvx::viewer
