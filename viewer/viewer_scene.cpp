/*
 * Builds, fills and takes down what one view shows. The constructor ties the scene to the viewer's
 * first view; installHandlers() must follow before setup(), which relies on the head-up display
 * and the rendering manipulator made there. setup() goes through resetForProject(), logo,
 * reference system, environment, models and animation path in that order, and a false return
 * leaves ready_ false. The reference fields it fills feed reference(), from which toWGS84() builds
 * a cached mapper, while pickTile() looks its hits up in the main model.
 */
#include "viewer/viewer_scene.h"

#include <osg/Light>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/Optimizer>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/environment.h"
#include "core/identity.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "viewer/camera_manipulator.h"
#include "viewer/curl_reader_writer.h"
#include "viewer/motion_constraints.h"
#include "viewer/pick_handler.h"
#include "viewer/picking.h"
#include "viewer/rendering_manipulator.h"
#include "viewer/scene_arguments.h"
#include "viewer/scene_hud.h"
#include "viewer/screenshots.h"
#include "viewer/sky_box.h"
#include "viewer/viewer_log.h"
#include "viewer/viewer_settings.h"

namespace lvx::viewer {

namespace {

// Ignores case, so "origin.TXT" counts as a file name while "48.85 2.35" is taken as the numbers
// themselves. The lambda takes unsigned char because std::tolower is undefined for negative
// values.
bool endsWithTxt(const std::string& text) {
  if (text.size() < 4) return false;
  std::string end = text.substr(text.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".txt";
}

bool readTwoNumbers(std::istream& in, double& a, double& b) {
  // The classic locale keeps the dot as decimal separator whatever the global locale is. Both
  // numbers are required: "48.85" alone gives false.
  in.imbue(std::locale::classic());
  return static_cast<bool>(in >> a >> b);
}

// The read status of a failed image or node read as an open status.
OpenStatus statusOf(const osgDB::ReaderWriter::ReadResult& result, bool remote) {
  OpenStatus status;
  status.message = result.message();
  switch (result.status()) {
    case osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED:
      status.code = OpenStatus::FILE_NOT_HANDLED;
      break;
    case osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND:
      // The reader has one status for both cases; the caller's flag tells a failed download from a
      // missing local file.
      status.code = remote ? OpenStatus::COULD_NOT_DOWNLOAD_FILE : OpenStatus::COULD_NOT_OPEN_FILE;
      break;
    case osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE:
      status.code = OpenStatus::ERROR_IN_READING_FILE;
      break;
    default:
      // A code whose text is "Unknown error", used when the reader gave no message of its own.
      status.code = 7;
  }
  return status;
}

}  // namespace

LVXViewerScene::LVXViewerScene(osgViewer::CompositeViewer* viewer)
    : viewer_(viewer), root_(new osg::Group) {
  // Set before anything is loaded, since the registry applies the hint while reading; the KdTrees
  // speed up the intersection tests that picking makes.
  osgDB::Registry::instance()->setBuildKdTreesHint(osgDB::Options::BUILD_KDTREES);
  // Takes the first view that is not null. The scene keeps a plain pointer to it, so the view must
  // outlive the scene.
  for (unsigned i = 0; i < viewer->getNumViews() && !view_; ++i) view_ = viewer->getView(i);
  if (!view_) throw std::invalid_argument("a viewer scene needs a viewer with a view");
  view_->setSceneData(root_.get());
  osg::ref_ptr<CustomIncrementalCompileOperation> compile = new CustomIncrementalCompileOperation;
  compile->setTargetFrameRate(60.0);
  compile->timeRatio = 0.14f;
  viewer->setIncrementalCompileOperation(compile.get());
  // The cast gives null both for a missing reader and for one of another type. Either way the
  // scene is still usable for other formats, hence a warning and no exception.
  if (!dynamic_cast<KVT::KVTReaderWriter*>(
          osgDB::Registry::instance()->getReaderWriterForExtension(KVT::kvtExtension())))
    viewerLog(kViewerWarning, "Failed to initialize the reader for the native format.");
  capture_ = new osgViewer::ScreenCaptureHandler(nullptr, 1);
  view_->addEventHandler(capture_.get());
  cameraManipulator_ = new LVXViewerCameraManipulator(this);
  view_->setCameraManipulator(cameraManipulator_.get(), true);
}

LVXViewerScene::~LVXViewerScene() {
  // The head-up display was built with a pointer to this scene, so it goes first, while the view
  // and the manipulators still exist.
  hud_.reset();
  // An owner may have given the view another manipulator since; that one is left in place.
  if (view_->getCameraManipulator() == cameraManipulator_.get())
    view_->setCameraManipulator(nullptr, false);
  // The view holds references to these handlers and would go on calling them after the scene they
  // point to is gone. The last two are null when installHandlers() was never called.
  for (osgGA::EventHandler* handler :
       {static_cast<osgGA::EventHandler*>(capture_.get()),
        static_cast<osgGA::EventHandler*>(renderingManipulator_.get()),
        static_cast<osgGA::EventHandler*>(pickHandler_.get())})
    if (handler) view_->removeEventHandler(handler);
  if (osg::GraphicsContext* context = view_->getCamera()->getGraphicsContext())
    context->setResizedCallback(nullptr);
}

void LVXViewerScene::installHandlers() {
  // The callback keeps the address of the manipulator's verticalFrame, so later changes of that
  // matrix are seen without a new callback. It has to be in place before setup() hands it to
  // createSkyBox().
  cameraManipulator_->setCoordinateFrameCallback(
      new ConstantCoordinateFrameCallback(&cameraManipulator_->verticalFrame));
  root_->addChild(createRuntimeSettingsGeode(view_).get());
  renderingManipulator_ = new LVXViewerRenderingManipulator(this);
  view_->addEventHandler(renderingManipulator_.get());
  root_->addChild(renderingManipulator_->switchNode());
  view_->addEventHandler(new osgViewer::StatsHandler);
  lodScaleHandler_ = new osgViewer::LODScaleHandler;
  view_->addEventHandler(lodScaleHandler_.get());
  pickHandler_ = new ViewerPickHandler(this);
  pickHandler_->markerGeode()->setNodeMask(~kOverlayNodeMask);
  root_->addChild(pickHandler_->markerGeode());
  view_->addEventHandler(pickHandler_.get());
  if (view_->getLight()) view_->getLight()->setPosition(osg::Vec4(0, 1, 1, 0));
  ViewerSettings::instance().apply(this);
  hud_ = std::make_unique<SceneHUD>(this);
  // Without a graphics context there is nothing to resize, and no policy is installed.
  if (osg::GraphicsContext* context = view_->getCamera()->getGraphicsContext())
    context->setResizedCallback(new KeepMaxFovResizePolicy);
}

// Also called with a default project after a cancelled set-up. It overwrites state whether or not
// the project gives a value, so that limits or a title of an earlier project do not linger.
void LVXViewerScene::resetForProject(const LVXProject& project) {
  georeferenced_ = false;
  srs_.clear();
  origin_.set(0, 0, 0);
  heightFix_ = project.heightFix;
  fieldOfView_ = project.fov;
  lodScale_ = project.lodScale;
  if (lodScaleHandler_) {
    // Key code 0 disables the handler's keys: a project that fixes the level-of-detail scale keeps
    // it, while a scale of 0 means not given and leaves 'l' and 'L' to the user.
    lodScaleHandler_->setKeyEventIncreaseLODScale(lodScale_ == 0 ? 'l' : 0);
    lodScaleHandler_->setKeyEventDecreaseLODScale(lodScale_ == 0 ? 'L' : 0);
  }
  mainModel_.clear();
  secondaryModel_.clear();
  mainModel_.instantLoading = project.instantLoading;
  // Points into the project's own data without copying it, so it is usable only as long as that
  // project lives. setup() passes it to addTile() for the main and the secondary model.
  transform_ = project.transformSet ? project.transform.data() : nullptr;
  cameraManipulator_->hideMarkers();
  cameraManipulator_->clearAnimationPath();
  if (pickHandler_)
    pickHandler_->markerGeode()->removeDrawables(0, pickHandler_->markerGeode()->getNumDrawables());
  osg::Camera* camera = view_->getCamera();
  camera->setClearColor(osg::Vec4(0.2f, 0.2f, 0.6f, 1.0f));
  // Without this bit the camera keeps the colour set above instead of inheriting one from a master
  // camera.
  camera->setInheritanceMask(camera->getInheritanceMask() & ~osg::CullSettings::CLEAR_COLOR);
  // Comes after the field of view and level-of-detail scale are stored, because the settings are
  // applied to the scene that now carries them.
  ViewerSettings::instance().apply(this);
  if (osgDB::DatabasePager* pager = view_->getDatabasePager()) {
    // Zero means not given and leaves the pager's current limit alone; a negative value is raised
    // to 1.
    if (project.maxPagedLOD != 0)
      pager->setTargetMaximumNumberOfPageLOD(
          static_cast<unsigned>(std::max(1, project.maxPagedLOD)));
    // At least one thread, and none reserved for HTTP requests.
    pager->setUpThreads(static_cast<unsigned>(std::max(1, project.dbThreads)), 0);
    pager->setDoPreCompile(true);
    // Lets the pager's textures drop their image in main memory once it has been handed to the
    // graphics context.
    pager->setUnrefImageDataAfterApplyPolicy(true, true);
  }
  LVXViewerCameraManipulator& m = *cameraManipulator_;
  m.minHeightEnabled = project.minHeightSet;
  m.minHeight = project.minHeightSet ? project.minHeight : 0;
  m.minHeightRelative = project.minHeightSet && project.minHeightRelative;
  m.maxHeightEnabled = project.maxHeightSet;
  m.maxHeight = project.maxHeightSet ? project.maxHeight : 10000;
  m.maxHeightRelative = project.maxHeightSet && project.maxHeightRelative;
  m.maxVerticalDeviationEnabled = project.maxVerticalDeviationSet;
  m.maxVerticalDeviation = project.maxVerticalDeviationSet ? project.maxVerticalDeviation : 45;
  m.motionConstraintsEnabled = project.motionConstraintsSet;
  m.motionConstraints = project.motionConstraintsSet ? project.motionConstraints : "";
  // Parsed here just to test the text. This must come before constraintsEnabled is computed: a
  // project whose sole limit is an unreadable motion constraint ends with all constraints off.
  if (m.motionConstraintsEnabled) {
    bool valid = false;
    parseMotionConstraints(m.motionConstraints, valid);
    if (!valid) {
      viewerLog(kViewerWarning, "The motion constraints '" + m.motionConstraints +
                                    "' cannot be read; they are ignored.");
      m.motionConstraintsEnabled = false;
      m.motionConstraints.clear();
    }
  }
  m.constraintsEnabled = m.minHeightEnabled || m.maxHeightEnabled ||
                         m.maxVerticalDeviationEnabled || m.motionConstraintsEnabled;
  m.handNavigation = project.navigationMode == 0;
  installScreenshotOperation(*this);
  // Null when this runs before installHandlers().
  if (hud_) {
    hud_->setTitle("");
    hud_->altitudeText()->setText("");
    hud_->setMessage("");
  }
}

bool LVXViewerScene::setup(const LVXProject& project, const SceneProgress& progress) {
  // Cleared first and set again only near the end, so each early return leaves the scene not
  // ready, even after an earlier success.
  ready_ = false;
  if (progress) progress(0, "Setting up scene...");
  // Must precede resetForProject(), which installs the screenshot operation, and that operation
  // names its files in this folder.
  baseFolder_ = project.baseDirectory;
  resetForProject(project);

  // Credits logo.
  if (!project.logo.empty()) {
    const std::filesystem::path path = resolvePath(project.logo);
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setPluginStringData("CurlReaderWriter", "AcceptNonKVT");
    auto result = osgDB::Registry::instance()->readImage(path.string(), options.get());
    osg::ref_ptr<osg::Image> image = result.getImage();
    if (!image) {
      // The resolved path decides the reason and project.remote the wording around it. A remote
      // project with a local base folder can therefore report "Could not download file 'logo.png':
      // Could not open file".
      const std::string reason = openStatusText(statusOf(result, isServerAddress(path.string())));
      viewerLog(kViewerWarning,
                project.remote
                    ? "Could not download file '" + project.logo.string() + "': " + reason
                    : "Missing or corrupted logo '" + project.logo.string() + "': " + reason +
                          ". This 3D model cannot be displayed without its credits.");
      return false;
    }
    hud_->setLogo(image);
  } else {
    hud_->setLogo(nullptr);
  }

  // Spatial reference system.
  std::string definition;
  if (!project.srs.empty()) {
    // Numbers missing from the text stay zero: "100 200" gives the origin (100, 200, 0).
    double o[3] = {0, 0, 0};
    std::sscanf(project.srsOrigin.c_str(), "%lf %lf %lf", &o[0], &o[1], &o[2]);
    origin_.set(o[0], o[1], o[2]);
    definition = project.srs;
  } else if (!project.localOrigin.empty()) {
    std::string text = project.localOrigin;
    // Only a file name is joined to the base folder; a text with the two numbers must stay as it
    // is.
    if (endsWithTxt(text)) text = resolvePath(text).string();
    if (!readLocalSettings(text, definition)) {
      viewerLog(kViewerWarning, "Failed to read 'local' settings.");
      return false;
    }
  }
  // A definition that is refused does not end the set-up. The models are still shown, with
  // georeferenced_ left false by the reset.
  if (!definition.empty()) {
    if (srs_.setDefinition(definition))
      georeferenced_ = true;
    else
      viewerLog(kViewerWarning, "Failed to read Spatial Reference System definition.");
  }
  // The cached mapper was built from the previous reference system; toWGS84() makes a new one when
  // next asked.
  wgs84_.reset();

  // Environment, else the sky.
  osg::ref_ptr<osg::Node> environment;
  if (!project.environment.empty()) {
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(
        resolvePath(project.environment).string(), ViewerSettings::instance().readerOptions());
    if (!node) {
      viewerLog(kViewerWarning,
                "Failed to load the 3D environment. The input path may be invalid, some input "
                "files may be corrupted, or you may need to upgrade to the latest version of "
                "this software.");
      return false;
    }
    osg::ref_ptr<osg::Group> unlit = new osg::Group;
    // OVERRIDE makes the switched-off lighting win over modes set deeper in the loaded
    // environment.
    unlit->getOrCreateStateSet()->setMode(GL_LIGHTING,
                                          osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    unlit->addChild(node.get());
    environment = unlit;
  } else {
    const std::filesystem::path sky =
        project.skyDirectory.empty()
            ? KVT::resourcePath(".")
            : (isServerAddress(project.skyDirectory.string()) ? project.skyDirectory
                                                              : resolvePath(project.skyDirectory));
    // Null when a sky image cannot be loaded. Unlike a missing environment file, that does not
    // fail the set-up.
    environment = createSkyBox(sky, cameraManipulator_->getCoordinateFrameCallback());
  }
  renderingManipulator_->setEnvironment(environment.get());

  hud_->setTitle(project.title);
  viewerInfo("Please be patient while the 3D model is loading.");
  if (progress) progress(0.1, "Setting up scene...");

  // Models.
  int loaded = 0;
  bool reported = false;
  const std::size_t n = project.models.size();
  for (std::size_t k = 1; k <= n; ++k) {
    const std::filesystem::path& listed = project.models[k - 1];
    // Names taken from a scene file skip this test. Otherwise one unsupported name ends the
    // loading and drops the tiles already read.
    if (!project.fromSceneFile && !KVT::isModelFileExtension(listed)) {
      viewerLog(kViewerError, "'" + listed.string() + "' has an unsupported extension.");
      mainModel_.clear();
      loaded = 0;
      reported = true;
      break;
    }
    const std::filesystem::path path = resolvePath(listed);
    std::error_code error;
    // The overload with an error code does not throw, so a path that cannot be examined counts as
    // missing.
    if (isServerAddress(path.string()) || std::filesystem::exists(path, error)) {
      osg::ref_ptr<osgDB::Options> options = ViewerSettings::instance().readerOptions();
      if (project.lodRangeConversion != 0) {
        // The value goes into a copy, so the options object that readerOptions() returned stays
        // unchanged for other reads.
        options = osg::clone(options.get(), osg::CopyOp::SHALLOW_COPY);
        std::ostringstream value;
        value.imbue(std::locale::classic());
        value << project.lodRangeConversion;
        options->setPluginStringData("LODRangeConversion", value.str());
      }
      const OpenStatus status = mainModel_.addTile(path, options.get(), transform_);
      if (status.code != OpenStatus::SUCCESS) {
        reported = true;
        if (isSceneFile(path.string())) {
          viewerLog(kViewerWarning, "The scene file '" + listed.string() +
                                        "' cannot be opened with other arguments.");
          mainModel_.clear();
          loaded = 0;
          break;
        }
        viewerLog(kViewerWarning,
                  "Failed to load model '" + listed.string() + "': " + openStatusText(status));
      } else {
        ++loaded;
      }
    }
    // Reported after each model, also a skipped one: with two models the fractions are 0.55 and 1.
    // The answers to the two earlier calls are ignored, so a cancel takes effect only here, where
    // the tiles read so far are removed.
    if (progress && !progress(0.1 + 0.9 * double(k) / double(n), "Loading...")) {
      resetForProject(LVXProject());
      return false;
    }
  }
  // A project without models passes as a success and shows just the sky or environment.
  if (n > 0 && loaded == 0) {
    // Missing files are skipped silently; when nothing at all was read, say so once.
    if (!reported)
      viewerLog(kViewerWarning, "Failed to load model '" + project.models.front().string() +
                                    "': " + openStatusText({OpenStatus::COULD_NOT_OPEN_FILE, ""}));
    return false;
  }
  viewerInfo("Succeeded to load the 3D model.");

  if (!project.secondModel.empty()) {
    const OpenStatus status = secondaryModel_.addTile(
        project.secondModel, ViewerSettings::instance().readerOptions(), transform_);
    if (status.code != OpenStatus::SUCCESS) {
      viewerLog(kViewerWarning, "Failed to load the secondary 3D model '" +
                                    project.secondModel.string() + "': " + openStatusText(status));
      return false;
    }
  }
  // Runs before the pager registers nodes and before the manipulator takes the roots, because the
  // optimizer can restructure the graph.
  osgUtil::Optimizer optimizer;
  optimizer.optimize(mainModel_.root());
  optimizer.optimize(secondaryModel_.root());
  // The pager expires only the paged nodes it knows: those of the tiles read here too.
  if (osgDB::DatabasePager* pager = view_->getDatabasePager()) {
    pager->registerPagedLODs(mainModel_.root());
    pager->registerPagedLODs(secondaryModel_.root());
  }
  renderingManipulator_->setModels(mainModel_.root(),
                                   project.secondModel.empty() ? nullptr : secondaryModel_.root());
  renderingManipulator_->setBackFaceCulling(!project.noBackFaceCulling);
  renderingManipulator_->setEnvironmentVisible(ViewerSettings::instance().showEnvironment);
  renderingManipulator_->setTextured(project.texture);

  animationPath_ = resolvePath(project.animationFile);
  // An empty or missing file name fails to open and is passed over without a message, since an
  // animation path is optional.
  if (std::ifstream in(animationPath_); in) {
    cameraManipulator_->readAnimationPath(in);
    viewerInfo("Animation path loaded from '" + animationPath_.string() + "'");
  }
  ready_ = true;
  cameraManipulator_->setHomeFromNode(nullptr);
  cameraManipulator_->centerValid = false;

  if (project.remote) {
    osg_curl::CURLReaderWriter* reader = osg_curl::CURLReaderWriter::instance();
    if (!reader || !reader->getCache())
      viewerLog(kViewerWarning, "The cache could not be initialized. Performance may be affected.");
  }
  return true;
}

// Gives the definition of an east-north-up frame at a latitude and longitude, in that order, read
// from the text or from the file it names. On false the definition is untouched and setup() gives
// up.
bool LVXViewerScene::readLocalSettings(const std::string& text, std::string& definition) {
  double latitude = 0, longitude = 0;
  if (endsWithTxt(text)) {
    std::ifstream in(text);
    if (!in) {
      viewerInfo("Failed to open \"" + text + "\"");
      return false;
    }
    if (!readTwoNumbers(in, latitude, longitude)) return false;
  } else {
    std::istringstream in(text);
    if (!readTwoNumbers(in, latitude, longitude)) return false;
  }
  definition = KVT::makeENUDefinition(latitude, longitude);
  // Model coordinates already count from the frame's own origin, so no further offset applies.
  origin_.set(0, 0, 0);
  return true;
}

// Null without a graphics context and also when the context is not a window.
osgViewer::GraphicsWindow* LVXViewerScene::graphicsWindow() const {
  return dynamic_cast<osgViewer::GraphicsWindow*>(view_->getCamera()->getGraphicsContext());
}

osg::DisplaySettings* LVXViewerScene::displaySettings() {
  // The copy belongs to this view, so changing stereo here leaves the process-wide settings as
  // they are.
  if (!view_->getDisplaySettings()) {
    const osg::DisplaySettings& global = *osg::DisplaySettings::instance();
    osg::ref_ptr<osg::DisplaySettings> own = new osg::DisplaySettings(global);
    // A copy leaves out the values that the library's shaders name ($OSG_VARYING_IN...):
    // without them the texts' shaders read unset varyings and draw nothing, or now and then.
    for (const char* name :
         {"OSG_GLSL_VERSION", "OSG_PRECISION_FLOAT", "OSG_VARYING_IN", "OSG_VARYING_OUT"}) {
      std::string value;
      if (global.getValue(name, value)) own->setValue(name, value);
    }
    view_->setDisplaySettings(own.get());
  }
  return view_->getDisplaySettings();
}

void LVXViewerScene::setStereo(bool on) {
  displaySettings()->setStereo(on);
  ViewerSettings::instance().stereo = on;
}

std::filesystem::path LVXViewerScene::resolvePath(const std::filesystem::path& path) const {
  // An empty path must stay empty: joined to the base folder it would name the folder itself and
  // no longer read as not given.
  if (path.empty() || isServerAddress(path.string()) || path.is_absolute() || baseFolder_.empty())
    return path;
  return baseFolder_ / path;
}

SceneReference LVXViewerScene::reference() const {
  SceneReference reference;
  reference.srs = srs_;
  reference.origin = {origin_.x(), origin_.y(), origin_.z()};
  reference.heightFix = heightFix_;
  return reference;
}

// The mapper is built on the first call after a set-up and then kept, as picking and the display
// may ask often.
osg::Vec3d LVXViewerScene::toWGS84(const osg::Vec3d& point) const {
  if (!wgs84_) wgs84_ = std::make_unique<SceneCoordMapper>(reference(), "WGS84");
  if (!wgs84_->valid()) return point;
  const auto mapped = wgs84_->toTarget({point.x(), point.y(), point.z()});
  return mapped ? osg::Vec3d((*mapped)[0], (*mapped)[1], (*mapped)[2]) : point;
}

const LVXModelTile* LVXViewerScene::pickTile(float x, float y, unsigned mask) const {
  osgUtil::LineSegmentIntersector::Intersections hits;
  if (!computeIntersectionsStereo(view_, x, y, hits, mask & ~kOverlayNodeMask)) return nullptr;
  const osgUtil::LineSegmentIntersector::Intersection* nearest = nullptr;
  // Looks for the hit nearest to the eye in the whole scene and ignores one at the very end of the
  // segment. If the nearest hit lies outside the main model, the result is null even when a tile
  // lies behind it.
  for (const auto& hit : hits)
    if (hit.ratio < 1 && (!nearest || hit.ratio < nearest->ratio)) nearest = &hit;
  if (!nearest) return nullptr;
  const osg::NodePath& path = nearest->nodePath;
  // The node right below the model's root identifies the tile. Stopping one short of the end keeps
  // path[i + 1] valid.
  for (std::size_t i = 0; i + 1 < path.size(); ++i)
    if (path[i] == mainModel_.root()) return mainModel_.findTile(path[i + 1]);
  return nullptr;
}

void KeepMaxFovResizePolicy::resizedImplementation(osg::GraphicsContext* context, int x, int y,
                                                   int width, int height) {
  if (width <= 0 || height <= 0) return;
  osg::Camera* camera = context->getCameras().empty() ? nullptr : context->getCameras().front();
  double fovy, aspect, zNear, zFar;
  if (!camera || !camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar)) {
    context->resizedImplementation(x, y, width, height);
    return;
  }
  // The horizontal angle is taken as vertical angle times aspect. For 30 degrees at 800 x 600 it
  // is 40, so 40 is kept: a 600 x 800 window gets 40 vertically, and going back to 800 x 600 gives
  // 40 * 0.75 = 30 again.
  const double largest = std::max(fovy, fovy * aspect);
  // Stops the default implementation below from adapting the projection itself; it should update
  // just the viewport, as the projection is set afterwards.
  camera->setProjectionResizePolicy(osg::Camera::FIXED);
  context->resizedImplementation(x, y, width, height);
  const double ratio = double(width) / double(height);
  camera->setProjectionMatrixAsPerspective(largest * std::min(1.0, 1.0 / ratio), ratio, zNear,
                                           zFar);
}

}  // namespace lvx::viewer
