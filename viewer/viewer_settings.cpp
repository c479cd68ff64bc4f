/*
 * Pushes one set of viewing values into process-wide library state and, when a scene is given,
 * into that scene's view. Changing a field has no effect until apply() runs again. The shared
 * instance applies itself once while it is being created, so the global part is in place before a
 * caller sees it.
 */
#include "viewer/viewer_settings.h"

#include <osg/DisplaySettings>
#include <osgDB/Registry>
#include <osgViewer/View>

#include "core/download.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "viewer/camera_manipulator.h"
#include "viewer/curl_reader_writer.h"
#include "viewer/rendering_manipulator.h"
#include "viewer/viewer_scene.h"

namespace lvx::viewer {

namespace {

// Serves both the global display settings and a scene's own. The casts check nothing: stereoMode
// must be a value of OSG's enum, and numMultiSamples must not be negative or it wraps to a huge
// count.
void applyDisplay(const ViewerSettings& s, osg::DisplaySettings& display) {
  display.setStereo(s.stereo);
  display.setStereoMode(static_cast<osg::DisplaySettings::StereoMode>(s.stereoMode));
  display.setScreenWidth(static_cast<float>(s.screenWidth));
  display.setScreenHeight(static_cast<float>(s.screenHeight));
  display.setScreenDistance(static_cast<float>(s.screenDistance));
  display.setEyeSeparation(static_cast<float>(s.eyeSeparation));
  display.setSplitStereoAutoAdjustAspectRatio(s.splitStereoAutoAdjustAspectRatio);
  display.setNumMultiSamples(static_cast<unsigned>(s.numMultiSamples));
}

}  // namespace

double verticalFieldOfView(double projectFov, double defaultFov, double aspect) {
  // Zero means the project sets no angle. With default 40, aspect 1.6 gives 25, while aspect 0.5
  // keeps 40.
  const double fov = projectFov != 0 ? projectFov : defaultFov;
  return aspect > 1 ? fov / aspect : fov;
}

ViewerSettings::ViewerSettings() : readerOptions_(new osgDB::Options("noRotation")) {}

ViewerSettings& ViewerSettings::instance() {
  static ViewerSettings* settings = [] {
    auto* made = new ViewerSettings;
    // Called on the new object directly, since going through instance() here would re-enter the
    // static's initialization.
    made->apply(nullptr);
    return made;
  }();
  return *settings;
}

void ViewerSettings::apply(LVXViewerScene* scene) {
  applyDisplay(*this, *osg::DisplaySettings::instance());
  if (dynamic_cast<KVT::KVTReaderWriter*>(
          osgDB::Registry::instance()->getReaderWriterForExtension("kvt"))) {
    // Only what the viewer sets: the process's own values, the proxy the user stored with the
    // settings tool among them, stay for every other request of the program.
    KVT::DownloadSettings& download = KVT::globalDownloadSettings();
    // An empty user skips the password too. Emptying a field later does not withdraw a value
    // already handed over.
    if (!serverUser.empty()) download.setCredentials(serverUser, serverPassword);
    if (!proxy.empty()) download.setProxy(proxy);
    if (!proxyUser.empty()) download.setProxyCredentials(proxyUser, proxyPassword);
  }
  if (osg_curl::CURLReaderWriter* http = osg_curl::CURLReaderWriter::instance())
    http->setCacheSizeLimit(cacheSizeLimit);
  if (!scene || !scene->view()) return;
  if (scene->renderingManipulator())
    scene->renderingManipulator()->setEnvironmentVisible(showEnvironment);
  osg::Camera* camera = scene->view()->getCamera();
  camera->setLODScale(static_cast<float>(scene->lodScale() != 0 ? scene->lodScale() : lodScale));
  double fovy = 30, aspect = 1, zNear = 1, zFar = 10000;
  // False for a projection that is not a perspective, which then stays as it is. The angle read
  // back is replaced, not scaled, so repeated calls do not narrow the view further.
  if (camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar))
    camera->setProjectionMatrixAsPerspective(
        verticalFieldOfView(scene->fieldOfView(), defaultFov, aspect), aspect, zNear, zFar);
  applyDisplay(*this, *scene->displaySettings());
  if (scene->cameraManipulator()) scene->cameraManipulator()->adaptiveTilt = adaptiveTilt;
}

}  // namespace lvx::viewer
