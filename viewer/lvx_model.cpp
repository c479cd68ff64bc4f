/*
 * Reads tiles through the plug-in registry and keeps them both in a list and under one group, so
 * that a model can be shown and searched by node. The other classes work during drawing: one
 * divides a time budget per frame between compiling new graphics objects and deleting old ones,
 * and one adjusts the pager's node limit at its first draw. Both need a current graphics context,
 * while the tile code does not use one.
 */
#include "viewer/lvx_model.h"

#include <osg/GLExtensions>
#include <osg/GraphicsContext>
#include <osg/MatrixTransform>
#include <osg/Notify>
#include <osgDB/DatabasePager>
#include <osgDB/Registry>
#include <osgViewer/View>

#include <algorithm>
#include <iterator>

#include "viewer/scene_arguments.h"

namespace lvx::viewer {

// Path and node are assigned only after a successful read, so a failed call leaves an already
// loaded tile as it was.
OpenStatus LVXModelTile::load(const std::filesystem::path& path, const osgDB::Options* options,
                              const double* matrix) {
  const std::string name = path.string();
  const bool remote = isServerAddress(name);
  osgDB::ReaderWriter::ReadResult result =
      osgDB::Registry::instance()->readNode(name, options, true);
  osg::ref_ptr<osg::Node> read = result.getNode();
  if (!read) {
    OpenStatus status;
    status.message = result.message();
    switch (result.status()) {
      case osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED:
        status.code = OpenStatus::FILE_NOT_HANDLED;
        break;
      case osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND:
        status.code =
            remote ? OpenStatus::COULD_NOT_DOWNLOAD_FILE : OpenStatus::COULD_NOT_OPEN_FILE;
        break;
      case osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE:
        status.code = OpenStatus::ERROR_IN_READING_FILE;
        break;
      default:
        status.code = 7;
    }
    return status;
  }
  if (matrix) {
    // Vectors multiply from the left in this library, so the translation sits in values 12 to 14
    // of the sixteen. The values are copied, and the caller's array may go away afterwards.
    osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(osg::Matrixd(matrix));
    placed->addChild(read.get());
    node_ = placed;
  } else {
    node_ = read;
  }
  path_ = path;
  // A name given by the reader is kept. A new transform has none, so a placed tile is named after
  // its path.
  if (node_->getName().empty()) node_->setName(name);
  return {};
}

std::string LVXModelTile::label() const {
  if (path_.empty()) return {};
  // Only the last extension goes: "a/Tile_0.lvx" gives "Tile_0".
  return path_.stem().string();
}

LVXModel::LVXModel() : root_(new osg::Group) {}

OpenStatus LVXModel::addTile(const std::filesystem::path& path, const osgDB::Options* options,
                             const double* matrix) {
  LVXModelTile tile;
  const OpenStatus status = tile.load(path, options, matrix);
  if (status.code == OpenStatus::SUCCESS) {
    // The stored copy shares the node with the local tile by reference count, so the list and the
    // root refer to the same object.
    tiles_.push_back(tile);
    root_->addChild(tile.node());
  }
  return status;
}

void LVXModel::clear() {
  tiles_.clear();
  // Only the children go. Whoever has attached the root to a scene keeps a valid group, and later
  // tiles appear there.
  root_->removeChildren(0, root_->getNumChildren());
  instantLoading = false;
}

// Compares with the outermost node, which is the transform for a placed tile, not the node below
// it. The pointer leads into the vector, so it must not be kept across addTile or clear.
const LVXModelTile* LVXModel::findTile(const osg::Node* node) const {
  for (const LVXModelTile& tile : tiles_)
    if (tile.node() == node) return &tile;
  return nullptr;
}

// The first term makes the result the given ratio of the elapsed time plus twice the result
// itself, so the ratio must stay below 0.5. At 0.14 and 60 Hz, a frame of 10 ms gives 1.9 against
// 3.3 ms and the larger wins; at 50 ms the second term is negative and the first gives 9.7 ms.
double CustomIncrementalCompileOperation::availableTime(double ratio, double targetFrameRate,
                                                        double elapsedFrameTime) {
  return std::max(ratio * elapsedFrameTime / (1 - 2 * ratio),
                  (1 / targetFrameRate - elapsedFrameTime) * 0.5);
}

void CustomIncrementalCompileOperation::operator()(osg::GraphicsContext* context) {
  const bool log = osg::isNotifyEnabled(osg::INFO);
  const osg::FrameStamp* stamp = context->getState()->getFrameStamp();
  const double currentTime = stamp ? stamp->getReferenceTime() : 0.0;
  const double elapsed = context->getTimeSinceLastClear();
  const double available = availableTime(timeRatio, _targetFrameRate, elapsed);
  // Not const, because the flush below takes it by reference and lowers it by the time it spends.
  double flushTime = available * 0.5;
  const double compileTime = available - flushTime;
  if (log) {
    osg::notify(osg::INFO) << "IncrementalCompileOperation()\n"
                           << "    currentTime = " << currentTime << "\n"
                           << "    currentElapsedFrameTime = " << elapsed << "\n"
                           << "    availableTime = " << available * 1000.0 << "\n"
                           << "    flushTime     = " << flushTime * 1000.0 << "\n"
                           << "    compileTime   = " << compileTime * 1000.0 << std::endl;
  }
  CompileInfo info(context, this);
  info.maxNumObjectsToCompile = _maximumNumOfObjectsToCompilePerFrame;
  info.allocatedTime = compileTime;
  info.compileAll = stamp && _compileAllTillFrameNumber > stamp->getFrameNumber();
  CompileSets copy;
  {
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_toCompileMutex);
    // The list is copied under the lock and compiled outside it, so threads that add new sets do
    // not wait for the compilation. The copied references keep the sets alive meanwhile.
    std::copy(_toCompile.begin(), _toCompile.end(), std::back_inserter(copy));
  }
  if (!copy.empty()) compileSets(copy, info);
  osg::flushDeletedGLObjects(context->getState()->getContextID(), currentTime, flushTime);
  if (!copy.empty()) {
    // Compiling binds textures and buffers behind the state's back: it applies them anew.
    context->getState()->dirtyAllAttributes();
  }
  if (!copy.empty() && info.maxNumObjectsToCompile > 0) {
    // Time the flush did not need goes to a second round. Of 3.3 ms each half gets about 1.7 ms,
    // and a flush with nothing to delete passes on nearly all of its share.
    info.allocatedTime += flushTime;
    if (info.okToCompile()) {
      if (log)
        osg::notify(osg::INFO) << "    Passing on " << flushTime
                               << " to second round of compileSets(..)" << std::endl;
      compileSets(copy, info);
    }
  }
}

RuntimeSettingsDrawable::RuntimeSettingsDrawable(osgViewer::View* view) : view_(view) {
  // A display list would record the GL calls and replay them, whereas drawImplementation has to
  // run as code to query the card and reach the pager.
  setUseDisplayList(false);
}

// The pending flag is copied too, so a copy made after the first draw does not scale the limit a
// second time.
RuntimeSettingsDrawable::RuntimeSettingsDrawable(const RuntimeSettingsDrawable& other,
                                                 const osg::CopyOp& copy)
    : osg::Drawable(other, copy), view_(other.view_), pending_(other.pending_) {}

unsigned RuntimeSettingsDrawable::scaledPagedLODLimit(unsigned limit,
                                                      unsigned long long totalKilobytes,
                                                      unsigned long long availableKilobytes) {
  if (totalKilobytes == 0 || availableKilobytes == 0 || limit == 0) return limit;
  // The product is formed in 64 bits before the division, so no fraction is lost early: a limit of
  // 300 becomes 600 at 2550000 kilobytes and 150 at 637500. The available memory only has to be
  // non-zero and does not enter the result.
  return static_cast<unsigned>(totalKilobytes * limit / 1275000ull);
}

void RuntimeSettingsDrawable::drawImplementation(osg::RenderInfo& info) const {
  if (!pending_) return;
  // Cleared before anything can return early, so there is a single attempt even without a view or
  // pager. Scaling again would multiply a limit that is already scaled.
  pending_ = false;
  GLint total = 0, available = 0;
  // NVX_gpu_memory_info: total and currently available memory in kilobytes.
  if (osg::isGLExtensionSupported(info.getContextID(), "GL_NVX_gpu_memory_info")) {
    glGetIntegerv(0x9048, &total);
    glGetIntegerv(0x9049, &available);
  }
  if (!view_ || !view_->getDatabasePager()) return;
  osgDB::DatabasePager* pager = view_->getDatabasePager();
  // Negative answers are raised to 0 before the unsigned conversion, which would turn them into
  // huge sizes. A 0, also the value without the extension, leaves the limit alone.
  pager->setTargetMaximumNumberOfPageLOD(scaledPagedLODLimit(
      pager->getTargetMaximumNumberOfPageLOD(), static_cast<unsigned long long>(std::max(total, 0)),
      static_cast<unsigned long long>(std::max(available, 0))));
}

osg::ref_ptr<osg::Geode> createRuntimeSettingsGeode(osgViewer::View* view) {
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  // The drawable keeps a plain pointer to the view, so the view must still exist when the first
  // draw happens.
  osg::ref_ptr<RuntimeSettingsDrawable> drawable = new RuntimeSettingsDrawable(view);
  // It draws nothing and has no bound: never culled.
  drawable->setCullingActive(false);
  geode->setCullingActive(false);
  geode->addDrawable(drawable.get());
  return geode;
}

}  // namespace lvx::viewer
