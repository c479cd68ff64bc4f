#pragma once

// Numbered JPEG captures of what the viewer shows, written beside the opened project.

#include <osgViewer/ViewerEventHandlers>

#include <filesystem>
#include <string>
#include <vector>

namespace lvx::viewer {

class LVXViewerScene;

// Writes "<base>_<context>_<n>.<extension>"; with sequential numbering n continues after the
// files that already exist, so that no capture replaces an earlier one. A failed write is
// reported on the error stream.
class SequentialWriteToFileCaptureOperation
    : public osgViewer::ScreenCaptureHandler::CaptureOperation {
 public:
  enum SavePolicy { OVERWRITE, SEQUENTIAL_NUMBER };
  SequentialWriteToFileCaptureOperation(std::string baseName, std::string extension,
                                        SavePolicy policy);

  void operator()(const osg::Image& image, unsigned int contextId) override;
  // The file the next capture of the context writes.
  std::string nextFileName(unsigned contextId);
  const std::vector<unsigned>& counters() const { return counters_; }

 private:
  std::string fileName(unsigned contextId, unsigned number) const;
  std::string baseName_;
  std::string extension_;
  SavePolicy policy_;
  std::vector<unsigned> counters_;
};

// Gives the scene's capture handler an operation writing "screen_shot_*.jpg" into its base
// folder (the current folder without one), and returns it.
SequentialWriteToFileCaptureOperation* installScreenshotOperation(LVXViewerScene& scene);

}  // namespace lvx::viewer
