/*
 * Saves captured images under numbered names. installScreenshotOperation() hands the scene's
 * capture handler an operation, whose call operator picks a file name, writes the image and then
 * moves the context's counter on. Counters are kept per graphics context and catch up with the
 * files on disk at each capture.
 */
#include "viewer/screenshots.h"

#include <osg/Notify>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <iostream>
#include <system_error>

#include "viewer/viewer_scene.h"

namespace lvx::viewer {

SequentialWriteToFileCaptureOperation::SequentialWriteToFileCaptureOperation(std::string baseName,
                                                                             std::string extension,
                                                                             SavePolicy policy)
    : baseName_(std::move(baseName)), extension_(std::move(extension)), policy_(policy) {}

// The extension comes without its dot. Context 0 and number 3 give "base_0_3.jpg"; when
// overwriting, the number is left out and the name is "base_0.jpg".
std::string SequentialWriteToFileCaptureOperation::fileName(unsigned contextId,
                                                            unsigned number) const {
  std::string name = baseName_ + "_" + std::to_string(contextId);
  if (policy_ == SEQUENTIAL_NUMBER) name += "_" + std::to_string(number);
  return name + "." + extension_;
}

std::string SequentialWriteToFileCaptureOperation::nextFileName(unsigned contextId) {
  if (policy_ != SEQUENTIAL_NUMBER) return fileName(contextId, 0);
  // Contexts may first appear in any order; the gaps start at 0.
  if (counters_.size() <= contextId) counters_.resize(contextId + 1, 0);
  // Numbering goes on after the captures of earlier set-ups, never over them.
  std::error_code error;
  // With numbers 0 and 1 on disk the counter stops at 2. The error_code overload returns false on
  // a failure instead of throwing, which ends the search.
  while (std::filesystem::exists(fileName(contextId, counters_[contextId]), error))
    ++counters_[contextId];
  return fileName(contextId, counters_[contextId]);
}

void SequentialWriteToFileCaptureOperation::operator()(const osg::Image& image,
                                                       unsigned int contextId) {
  const std::string name = nextFileName(contextId);
  if (!osgDB::writeImageFile(image, name, osgDB::Registry::instance()->getOptions()))
    std::cerr << "Error: cannot write the screenshot '" << name << "'" << std::endl;
  else if (osg::isNotifyEnabled(osg::INFO))
    osg::notify(osg::INFO) << "ScreenCaptureHandler: Taking a screenshot, saved as '" << name << "'"
                           << std::endl;
  // The element exists because nextFileName() has grown the vector. The number advances after a
  // failed write too.
  if (policy_ == SEQUENTIAL_NUMBER) ++counters_[contextId];
}

SequentialWriteToFileCaptureOperation* installScreenshotOperation(LVXViewerScene& scene) {
  std::string base = "screen_shot";
  if (!scene.baseFolder().empty()) base = (scene.baseFolder() / "screen_shot").string();
  osg::ref_ptr<SequentialWriteToFileCaptureOperation> operation =
      new SequentialWriteToFileCaptureOperation(
          base, "jpg", SequentialWriteToFileCaptureOperation::SEQUENTIAL_NUMBER);
  if (scene.screenCaptureHandler())
    scene.screenCaptureHandler()->setCaptureOperation(operation.get());
  return operation.get();
}

}  // namespace lvx::viewer
