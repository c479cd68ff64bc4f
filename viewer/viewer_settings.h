#pragma once

#include <osg/ref_ptr>
#include <osgDB/Options>

#include <cstdint>
#include <string>

namespace lvx::viewer {

class LVXViewerScene;

// The display, network and default viewing values every viewer of the process applies.
class ViewerSettings {
 public:
  // Made with the defaults and applied without a scene on first use.
  static ViewerSettings& instance();

  // Gives the values to the library's display settings, the download settings (the network values
  // that are set: empty ones leave the process's own) and the download cache's size limit; with a
  // scene also to its view: environment, level-of-detail scale, field of view, stereo, tilt.
  void apply(LVXViewerScene* scene);
  osgDB::Options* readerOptions() const { return readerOptions_.get(); }

  bool stereo = false;
  int stereoMode = 1;
  double screenWidth = 0.5;
  double screenHeight = 0.28;
  double screenDistance = 0.9;
  double eyeSeparation = 0.06;
  bool splitStereoAutoAdjustAspectRatio = false;
  double defaultFov = 40.0;
  int numMultiSamples = 0;
  std::int64_t cacheSizeLimit = 2147483648LL;
  std::string serverUser, serverPassword;
  std::string proxy, proxyUser, proxyPassword;
  bool showEnvironment = true;
  double lodScale = 1.0;
  bool adaptiveTilt = true;

 private:
  ViewerSettings();
  osg::ref_ptr<osgDB::Options> readerOptions_;
};

// The vertical field of view for a camera of that aspect ratio: fov, else the default, divided
// by the aspect when it exceeds 1.
double verticalFieldOfView(double projectFov, double defaultFov, double aspect);

}  // namespace lvx::viewer
