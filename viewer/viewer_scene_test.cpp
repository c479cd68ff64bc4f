// The viewer scene without a window: set-ups and their messages, models, the resize policy, the
// rendering manipulator's keys, the pick texts and the head-up display's layout.
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osgDB/DatabasePager>
#include <osgDB/WriteFile>
#include <osgViewer/CompositeViewer>

#include <cmath>
#include <fstream>
#include <memory>

#include "kernel/production/formats/kvt_reader_writer.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"
#include "viewer/camera_manipulator.h"
#include "viewer/geometry_builders.h"
#include "viewer/lvx_model.h"
#include "viewer/pick_handler.h"
#include "viewer/picking.h"
#include "viewer/rendering_manipulator.h"
#include "viewer/scene_hud.h"
#include "viewer/screenshots.h"
#include "viewer/sky_box.h"
#include "viewer/viewer_log_testing.h"
#include "viewer/viewer_scene.h"
#include "viewer/viewer_settings.h"

namespace lvx::viewer {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::pair<int, std::string>>;

// A square of the side in the plane z = height, centred on the origin.
osg::ref_ptr<osg::Geode> square(double side, double height) {
  osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
  // The corners run counter-clockwise seen from above, so the front face looks towards +z.
  const float h = float(side / 2), z = float(height);
  for (const auto& c :
       {osg::Vec3(-h, -h, z), osg::Vec3(h, -h, z), osg::Vec3(h, h, z), osg::Vec3(-h, h, z)})
    corners->push_back(c);
  geometry->setVertexArray(corners.get());
  geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(geometry.get());
  return geode;
}

// A viewer with one 800 x 600 view (no window) and its scene.
struct SceneFixture {
  SceneFixture() {
    // Comes before the scene, whose constructor looks up the reader of the native format and warns
    // when it finds none.
    KVT::registerModelFormats();
    viewer = new osgViewer::CompositeViewer;
    view = new osgViewer::View;
    // With no window to supply them, viewport and projection are set by hand; pixel positions and
    // aspect ratio come from these values.
    view->getCamera()->setViewport(0, 0, 800, 600);
    view->getCamera()->setProjectionMatrixAsPerspective(30, 800.0 / 600.0, 1, 10000);
    // The scene's constructor throws when the viewer has no view, so the view is added first.
    viewer->addView(view.get());
    scene = std::make_unique<LVXViewerScene>(viewer.get());
    lvx::testing::Quiet quiet;  // no context: the face-normal program says it falls back
    scene->installHandlers();
  }
  // Members are destroyed in reverse order: the scene goes first, and its destructor still needs
  // the view and the viewer's manipulators.
  osg::ref_ptr<osgViewer::CompositeViewer> viewer;
  osg::ref_ptr<osgViewer::View> view;
  std::unique_ptr<LVXViewerScene> scene;
};

// With no models the loading loop is skipped and the set-up succeeds, which is how an embedding
// program shows an empty viewer.
TEST(ViewerScene, EmptyProjectSetsUpWithTheSkyAndTheMessagesOfASuccess) {
  SceneFixture f;
  lvx::testing::ViewerLogRecorder log;
  EXPECT_TRUE(f.scene->setup(LVXProject()));
  EXPECT_TRUE(f.scene->isReady());
  EXPECT_FALSE(f.scene->isGeoreferenced());
  EXPECT_EQ(log.messages(), (Messages{{1, "Please be patient while the 3D model is loading."},
                                      {1, "Succeeded to load the 3D model."}}));
  // The installation's sky is the environment, shown.
  osg::Switch* views = f.scene->renderingManipulator()->switchNode();
  // Checked with ASSERT because the lines below index into the children.
  ASSERT_GE(views->getNumChildren(), 5u);
  EXPECT_TRUE(views->getValue(0));
  EXPECT_EQ(views->getChild(0)->asGroup()->getNumChildren(), 1u);
  EXPECT_EQ(f.view->getCamera()->getClearColor(), osg::Vec4(0.2f, 0.2f, 0.6f, 1.0f));
}

// Each case starts from a default project with the temporary folder as base, changes a few fields
// and compares the result and the full list of messages, so an extra or reordered message fails
// too.
TEST(ViewerScene, FailedSetUpsSayWhatFailedInTheirOwnWords) {
  lvx::testing::TempDir dir;
  // The file exists, so it passes the check for missing files and fails in the reader instead.
  std::ofstream(dir / "broken.osgb") << "not a scene";
  std::ofstream(dir / "good.osgt");
  osgDB::writeNodeFile(*square(10, 0), (dir / "good.osgt").string());
  lvx::testing::writeContainer(dir / "scene.lvx", "good.osgt", "args");
  const std::string credits = ". This 3D model cannot be displayed without its credits.";
  const std::string environment =
      "Failed to load the 3D environment. The input path may be invalid, some input files may be "
      "corrupted, or you may need to upgrade to the latest version of this software.";
  struct Case {
    const char* name;
    // Applied after the base directory is set; relative names in a case therefore refer to the
    // temporary folder.
    std::function<void(LVXProject&)> set;
    // Expected both as the return value of setup() and as isReady() afterwards.
    bool ok;
    Messages expected;
  };
  const std::vector<Case> cases = {
      {"missing logo",
       [](LVXProject& p) { p.logo = "logo.png"; },
       false,
       {{4, "Missing or corrupted logo 'logo.png': Could not open file" + credits}}},
      {"missing logo of a remote project",
       [](LVXProject& p) {
         p.logo = "logo.png";
         // The base folder is still local, so the reason speaks of opening while the message
         // around it speaks of downloading.
         p.remote = true;
       },
       false,
       {{4, "Could not download file 'logo.png': Could not open file"}}},
      {"missing local settings file",
       [](LVXProject& p) { p.localOrigin = "origin.TXT"; },
       false,
       {{1, "Failed to open \"" + (dir / "origin.TXT").string() + "\""},
        {4, "Failed to read 'local' settings."}}},
      {"refused system",
       [](LVXProject& p) { p.srs = "no such system"; },
       true,
       {{4, "Failed to read Spatial Reference System definition."},
        {1, "Please be patient while the 3D model is loading."},
        {1, "Succeeded to load the 3D model."}}},
      {"missing environment",
       [](LVXProject& p) { p.environment = "surroundings.osgb"; },
       false,
       {{4, environment}}},
      {"unsupported extension",
       [](LVXProject& p) {
         // The good model comes first on purpose: one unsupported name fails the whole set-up
         // although a tile has already been loaded.
         p.models = {"good.osgt", "x.abc"};
       },
       false,
       {{1, "Please be patient while the 3D model is loading."},
        {5, "'x.abc' has an unsupported extension."}}},
      {"a tile that cannot be read",
       [](LVXProject& p) {
         // One unreadable tile gives a warning and no more, since the other one loads.
         p.models = {"broken.osgb", "good.osgt"};
       },
       true,
       {{1, "Please be patient while the 3D model is loading."},
        {4, "Failed to load model 'broken.osgb': File not handled"},
        {1, "Succeeded to load the 3D model."}}},
      {"only missing files",
       [](LVXProject& p) {
         // Missing files are passed over in the loop. As nothing was loaded, a single message
         // follows, naming the first of them.
         p.models = {"a.osgb", "b.osgb"};
       },
       false,
       {{1, "Please be patient while the 3D model is loading."},
        {4, "Failed to load model 'a.osgb': Could not open file"}}},
      {"a scene file among the models",
       [](LVXProject& p) {
         // Unlike an ordinary tile that fails, a scene file in the list ends the loading and
         // discards the good model before it.
         p.models = {"good.osgt", "scene.lvx"};
       },
       false,
       {{1, "Please be patient while the 3D model is loading."},
        {4, "The scene file 'scene.lvx' cannot be opened with other arguments."}}},
      {"missing second model",
       [](LVXProject& p) {
         p.models = {"good.osgt"};
         // The secondary model is read after the main one has been announced, so the success
         // message comes before the warning and the result is still false.
         p.secondModel = "second.osgb";
       },
       false,
       {{1, "Please be patient while the 3D model is loading."},
        {1, "Succeeded to load the 3D model."},
        {4, "Failed to load the secondary 3D model 'second.osgb': Could not open file"}}},
  };
  // All cases share one scene. The successful ones in between make sure that a following failure
  // clears the ready flag again.
  SceneFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LVXProject project;
    project.baseDirectory = dir.path();
    c.set(project);
    // A new recorder for each case, so that the messages of one case do not run into the next.
    lvx::testing::ViewerLogRecorder log;
    lvx::testing::Quiet quiet;
    EXPECT_EQ(f.scene->setup(project), c.ok);
    quiet.finish();
    EXPECT_EQ(f.scene->isReady(), c.ok);
    EXPECT_EQ(log.messages(), c.expected);
  }
}

TEST(ViewerScene, LocalFramesOriginsAndCulling) {
  lvx::testing::TempDir dir;
  std::ofstream(dir / "origin.txt") << "48.85 2.35\n";
  osgDB::writeNodeFile(*square(10, 0), (dir / "plane.osgt").string());
  SceneFixture f;
  // The numbers as text and the same numbers in a file must lead to the same definition. The file
  // name is relative and is found through the base folder.
  for (const std::string local : {"48.85 2.35", "origin.txt"}) {
    LVXProject project;
    project.baseDirectory = dir.path();
    project.localOrigin = local;
    ASSERT_TRUE(f.scene->setup(project)) << local;
    EXPECT_TRUE(f.scene->isGeoreferenced());
    EXPECT_EQ(f.scene->reference().srs.definition, KVT::makeENUDefinition(48.85, 2.35));
    EXPECT_EQ(f.scene->origin(), osg::Vec3d(0, 0, 0));
  }
  LVXProject projected;
  projected.srs = "EPSG:32632";
  // Two numbers are enough: the third stays 0, as the expected origin shows.
  projected.srsOrigin = "100 200";
  ASSERT_TRUE(f.scene->setup(projected));
  EXPECT_EQ(f.scene->origin(), osg::Vec3d(100, 200, 0));

  // Culling is on after every set-up, whatever it was before; off when the project says so.
  LVXProject model;
  model.baseDirectory = dir.path();
  model.models = {"plane.osgt"};
  // Repeated set-ups would reveal a toggle, which would give on, off, on; the value has to be set
  // outright.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(f.scene->setup(model));
    EXPECT_TRUE(f.scene->renderingManipulator()->isBackFaceCullingOn()) << round;
  }
  model.noBackFaceCulling = true;
  ASSERT_TRUE(f.scene->setup(model));
  EXPECT_FALSE(f.scene->renderingManipulator()->isBackFaceCullingOn());
}

// Cancelling leaves no trace of what was loaded before it.
TEST(ViewerScene, CancelledSetUpEndsEmpty) {
  lvx::testing::TempDir dir;
  osgDB::writeNodeFile(*square(10, 0), (dir / "plane.osgt").string());
  SceneFixture f;
  LVXProject project;
  project.baseDirectory = dir.path();
  // Two models, so that there is a step between them at which to cancel.
  project.models = {"plane.osgt", "plane.osgt"};
  std::vector<double> steps;
  EXPECT_FALSE(f.scene->setup(project, [&](double fraction, const std::string&) {
    steps.push_back(fraction);
    return fraction < 0.5;
  }));
  // The second model is never reached: after the first the fraction is 0.1 + 0.9 * 1 / 2 = 0.55,
  // the callback answers false, and the tile already loaded is removed. The answers at 0 and 0.1
  // were true.
  EXPECT_EQ(steps, (std::vector<double>{0, 0.1, 0.55}));
  EXPECT_TRUE(f.scene->mainModel().tiles().empty());
  EXPECT_FALSE(f.scene->isReady());
}

TEST(ViewerScene, ThePagerTakesTheProjectsLimitOfPagedNodesAndItsThreads) {
  SceneFixture f;
  osgDB::DatabasePager& pager = *f.view->getDatabasePager();
  // Read before the first set-up to compare with afterwards, so the test does not depend on the
  // library's default.
  const unsigned libraryLimit = pager.getTargetMaximumNumberOfPageLOD();
  LVXProject project;
  project.dbThreads = 3;
  ASSERT_TRUE(f.scene->setup(project));
  EXPECT_EQ(pager.getTargetMaximumNumberOfPageLOD(), libraryLimit);  // 0: not given
  EXPECT_EQ(pager.getNumDatabaseThreads(), 3u);
  EXPECT_TRUE(pager.getDoPreCompile());
  project.maxPagedLOD = 7;
  ASSERT_TRUE(f.scene->setup(project));
  EXPECT_EQ(pager.getTargetMaximumNumberOfPageLOD(), 7u);
}

TEST(KeepMaxFovResizePolicy, KeepsTheLargerFieldOfViewAndIgnoresEmptySizes) {
  osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
  traits->width = 800;
  traits->height = 600;
  // An embedded window has no real window behind it, but it passes resizes on to the callback like
  // any graphics context.
  osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window =
      new osgViewer::GraphicsWindowEmbedded(traits.get());
  osg::ref_ptr<osg::Camera> camera = new osg::Camera;
  camera->setGraphicsContext(window.get());
  camera->setViewport(0, 0, 800, 600);
  // The horizontal angle is 30 * 800 / 600 = 40 degrees, the larger of the two and so the one to
  // keep.
  camera->setProjectionMatrixAsPerspective(30, 800.0 / 600.0, 1, 1000);
  window->setResizedCallback(new KeepMaxFovResizePolicy);
  // In portrait format the vertical direction is the longer one and receives the full 40 degrees;
  // the aspect ratio becomes 600 / 800 = 0.75.
  window->resized(0, 0, 600, 800);
  double fovy, aspect, zNear, zFar;
  ASSERT_TRUE(camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar));
  EXPECT_NEAR(fovy, 40, 1e-9);
  EXPECT_NEAR(aspect, 0.75, 1e-12);
  EXPECT_EQ(camera->getViewport()->width(), 600);
  EXPECT_EQ(camera->getViewport()->height(), 800);
  // A zero width or height must return before any division and before the viewport is touched, so
  // the values of the last real resize remain.
  for (const auto& size : {std::pair{0, 800}, std::pair{600, 0}}) {
    window->resized(0, 0, size.first, size.second);
    ASSERT_TRUE(camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar));
    EXPECT_NEAR(fovy, 40, 1e-9);
    EXPECT_EQ(camera->getViewport()->width(), 600);
  }
}

TEST(LVXModel, TilesTheirNamesCodesAndRoot) {
  KVT::registerModelFormats();
  lvx::testing::TempDir dir;
  osg::ref_ptr<osg::Geode> named = square(1, 0);
  // One tile has a name inside its file and the other has none; both ways of naming a child of the
  // root are covered.
  named->setName("named");
  osgDB::writeNodeFile(*named, (dir / "named.osgt").string());
  osgDB::writeNodeFile(*square(1, 0), (dir / "Tile_+000_+001.osgt").string());
  LVXModel model;
  osg::Group* root = model.root();
  // The library multiplies row vectors from the left, so the translation (5, 6, 7) stands in the
  // last row.
  const double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  EXPECT_EQ(model.addTile(dir / "Tile_+000_+001.osgt", nullptr, matrix).code, 0);
  EXPECT_EQ(model.addTile(dir / "named.osgt", nullptr, nullptr).code, 0);
  ASSERT_EQ(root->getNumChildren(), 2u);
  // With a matrix the child is a transform named after the file's path; without one, the loaded
  // node is the child and keeps its own name.
  auto* placed = dynamic_cast<osg::MatrixTransform*>(root->getChild(0));
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->getMatrix().getTrans(), osg::Vec3d(5, 6, 7));
  EXPECT_EQ(placed->getName(), (dir / "Tile_+000_+001.osgt").string());
  EXPECT_EQ(root->getChild(1)->getName(), "named");
  // The label is the file name without folder and extension.
  EXPECT_EQ(model.tiles()[0].label(), "Tile_+000_+001");
  // Lookup goes by the direct child of the root, the node pickTile() takes from a hit's path. It
  // gives the entry in tiles() itself, not a copy.
  EXPECT_EQ(model.findTile(root->getChild(1)), &model.tiles()[1]);
  const OpenStatus missing = model.addTile(dir / "missing.osgt", nullptr, nullptr);
  EXPECT_EQ(missing.code, OpenStatus::COULD_NOT_OPEN_FILE);
  // The failed call has added no tile.
  EXPECT_EQ(model.tiles().size(), 2u);
  model.clear();
  EXPECT_EQ(root->getNumChildren(), 0u);
  EXPECT_EQ(model.addTile(dir / "named.osgt", nullptr, nullptr).code, 0);
  // Clearing removes the children but keeps the root object, so pointers to the root stay good
  // from one set-up to the next.
  EXPECT_EQ(model.root(), root);
  EXPECT_EQ(LVXModelTile().label(), "");
}

TEST(LVXModel, CompileBudgetAndMemoryScaledPagingLimit) {
  // At 60 frames per second a frame has 16.67 ms. One that took 10 ms leaves 3.33 ms for
  // compiling; one that took 30 ms is already late and still gets 5.83 ms, so that loading goes on
  // at low frame rates.
  EXPECT_NEAR(CustomIncrementalCompileOperation::availableTime(0.14, 60, 0.010), 1.0 / 300, 1e-12);
  EXPECT_NEAR(CustomIncrementalCompileOperation::availableTime(0.14, 60, 0.030) * 1000, 5.833,
              1e-3);
  EXPECT_EQ(RuntimeSettingsDrawable::scaledPagedLODLimit(300, 2097152, 1000000), 493u);
  // With nothing to scale by, the limit of 300 is unchanged, and a limit of 0 stays 0 below.
  EXPECT_EQ(RuntimeSettingsDrawable::scaledPagedLODLimit(300, 0, 0), 300u);
  EXPECT_EQ(RuntimeSettingsDrawable::scaledPagedLODLimit(0, 2097152, 1000000), 0u);
}

// A key press for a handler.
osg::ref_ptr<osgGA::GUIEventAdapter> keyDown(int key, int modifiers = 0) {
  osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
  event->setEventType(osgGA::GUIEventAdapter::KEYDOWN);
  event->setKey(key);
  event->setModKeyMask(static_cast<unsigned>(modifiers));
  return event;
}

TEST(RenderingManipulator, KeysSwitchTheViewGroups) {
  SceneFixture f;
  LVXViewerRenderingManipulator& m = *f.scene->renderingManipulator();
  osg::ref_ptr<osg::Group> main = new osg::Group, second = new osg::Group;
  m.setModels(main.get(), second.get());
  osg::Switch& s = *m.switchNode();
  // Child 0 is the environment. Children 1 to 4 are the main model textured, untextured, as
  // wireframe and as points, and 5 to 8 are the second model in the same order, as the values
  // below show.
  ASSERT_EQ(s.getNumChildren(), 9u);
  const auto values = [&] {
    std::vector<bool> v;
    for (unsigned i = 0; i < s.getNumChildren(); ++i) v.push_back(s.getValue(i));
    return v;
  };
  // Gives what handle() returns: true when the key was used, false when it is left to other
  // handlers.
  const auto press = [&](int key) { return m.handle(*keyDown(key), *f.view); };
  // Textured main model shown, environment off until the scene shows it.
  EXPECT_EQ(values(), (std::vector<bool>{0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(press('w'));
  EXPECT_TRUE(press('p'));
  // Points replace both the textured view and the wireframe that 'w' has just switched on.
  EXPECT_EQ(values(), (std::vector<bool>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
  m.setTextured(false);  // nothing while the points are shown
  EXPECT_EQ(values(), (std::vector<bool>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_TRUE(press('p'));
  // Leaving the points brings back the view and the wireframe from before. The textured child 1 is
  // on, which proves that the setTextured(false) in between had no effect.
  EXPECT_EQ(values(), (std::vector<bool>{0, 1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(press('n'));  // the untextured view is not shown
  m.setTextured(false);
  EXPECT_TRUE(press('n'));
  EXPECT_TRUE(m.smoothNormals());
  EXPECT_TRUE(press('m'));
  // The second model takes over the state of the first: untextured, with wireframe.
  EXPECT_EQ(values(), (std::vector<bool>{0, 0, 0, 0, 0, 0, 1, 1, 0}));
  EXPECT_EQ(m.activeModel(), 1);
  EXPECT_TRUE(press('e'));
  EXPECT_TRUE(s.getValue(0));
  // Keys are case-sensitive: 't' is bound, 'T' is not.
  EXPECT_FALSE(press('T'));
  EXPECT_TRUE(press('b'));
  EXPECT_TRUE(m.isBackFaceCullingOn());
  // The mode is a bit set that may also carry override flags, so the ON bit is tested alone. The
  // second model is the one shown here.
  EXPECT_TRUE(second->getStateSet()->getMode(GL_CULL_FACE) & osg::StateAttribute::ON);
  EXPECT_TRUE(press('b'));
  EXPECT_FALSE(m.isBackFaceCullingOn());
  m.disableKey('p');
  // A disabled key is declined, and it also disappears from the usage list checked below.
  EXPECT_FALSE(press('p'));
  osg::ref_ptr<osg::ApplicationUsage> usage = new osg::ApplicationUsage;
  m.getUsage(*usage);
  std::vector<std::string> keys;
  for (const auto& [key, text] : usage->getKeyboardMouseBindings()) keys.push_back(key);
  // The bindings are kept in a sorted map, hence the alphabetical order.
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "e", "m", "n", "t", "w"}));
}

TEST(PickHandler, TextsOfCoordinatesAndDistances) {
  // Kilometres start above 10000 m, as exactly 10000 below is still in metres, and short lengths
  // are given in centimetres. The number is padded to a fixed width so that changing values do not
  // shift the text.
  EXPECT_EQ(formatDistance(12345.6), "   12.35km");
  EXPECT_EQ(formatDistance(0.25), "   25.00cm");
  EXPECT_EQ(formatDistance(-3), "   -3.00m");
  EXPECT_EQ(formatDistance(10000), "10000.00m");
  // Longitude comes first in the call and latitude first in the text. A latitude of exactly 0 is
  // printed with S.
  EXPECT_EQ(formatGeographic(2.2945, 0, 35), "GPS =   0.0000000S   2.2945000E   35.00m\n");

  SceneFixture f;
  ViewerPickHandler& pick = *f.scene->pickHandler();
  SceneHUD& hud = *f.scene->hud();
  ASSERT_TRUE(f.scene->setup(LVXProject()));
  // Without a first point there is no distance, and the message stays as it was.
  pick.showDistance({1, 1, 1});  // no first point yet
  EXPECT_EQ(hud.messageText()->getText().createUTF8EncodedString(), "");
  pick.showCoordinates({1.5, -2, 3.25});
  EXPECT_EQ(hud.messageText()->getText().createUTF8EncodedString(), "XYZ = 1.5 -2 3.25\n");
  // The difference to the first point is (3, 4, 0), so the length is 5.
  pick.showDistance({4.5, 2, 3.25});
  EXPECT_EQ(hud.messageText()->getText().createUTF8EncodedString(), "Length: 5\n\n");
  EXPECT_EQ(pick.markerGeode()->getNumDrawables(), 4u);
  // The first point has not moved to the last one: the difference is (0, 0, 1), where measuring
  // from (4.5, 2, 3.25) would give about 5.1.
  pick.showDistance({1.5, -2, 4.25});  // again from the same first point
  EXPECT_EQ(hud.messageText()->getText().createUTF8EncodedString(), "Length: 1\n\n");

  LVXProject georeferenced;
  georeferenced.localOrigin = "48.8584 2.2945";
  ASSERT_TRUE(f.scene->setup(georeferenced));
  EXPECT_TRUE(pick.hasFirstPoint());  // a set-up removes the markers, not the first point
  EXPECT_EQ(pick.markerGeode()->getNumDrawables(), 0u);
  // The origin of the local frame maps back to the latitude and longitude that define it, with the
  // height as given.
  pick.showCoordinates({0, 0, 35});
  EXPECT_EQ(hud.messageText()->getText().createUTF8EncodedString(),
            "GPS =  48.8584000N   2.2945000E   35.00m\n");
  // The difference is (3, 4, 1): the distance is the square root of 26, about 5.10, and the height
  // is listed separately. Without a reference system the same call writes a plain length.
  pick.showDistance({3, 4, 36});
  EXPECT_EQ(hud.messageText()->getText().createUTF8EncodedString(),
            "Distance:     5.10m  ;  Height difference:     1.00m\n\n");
}

TEST(SceneHUD, LayoutOfTheBarsTextsLogoAndCompass) {
  // The text is padded to five characters, room for four digits and a sign. A longer number is
  // written in full, not cut.
  EXPECT_EQ(formatFixed(-5.2, 4, 0), "   -5");
  EXPECT_EQ(formatFixed(12345.6, 4, 0), "12346");
  EXPECT_EQ(formatFixed(123456.0, 4, 0), "123456");
  EXPECT_NEAR(compassAngle(1, 0), osg::PI_2, 1e-12);
  EXPECT_NEAR(compassAngle(-1, 0), -osg::PI_2, 1e-12);
  EXPECT_NEAR(compassAngle(0, 1), 0, 1e-12);
  // With no horizontal direction, as when looking straight down, the angle still has a defined
  // value.
  EXPECT_NEAR(compassAngle(0, 0), osg::PI_2, 1e-12);
  double w, h;
  logoQuadSize(100, 100, w, h);
  EXPECT_NEAR(w, 614.4, 1e-9);
  // An image twice as wide as high gets half the height of the square one, so the logo keeps its
  // proportions.
  logoQuadSize(200, 100, w, h);
  EXPECT_NEAR(h, 307.2, 1e-9);

  SceneFixture f;
  SceneHUD& hud = *f.scene->hud();
  f.view->getCamera()->setViewport(0, 0, 1000, 600);
  hud.update();
  // The bars are unit squares scaled to size: the bottom one is 24 pixels high, the top one 28 and
  // so starts at 600 - 28 = 572.
  EXPECT_EQ(hud.bottomBar()->getMatrix(),
            osg::Matrixd::scale(1000, 24, 1) * osg::Matrixd::translate(0, 0, 0));
  EXPECT_EQ(hud.topBar()->getMatrix(),
            osg::Matrixd::scale(1000, 28, 1) * osg::Matrixd::translate(0, 572, 0));
  // The message sits in the middle of the bottom bar, at half of 1000 and half of 24; the title is
  // set 4 pixels in from the upper right corner.
  EXPECT_EQ(hud.messageText()->getPosition(), osg::Vec3(500, 12, 0));
  EXPECT_EQ(hud.titleText()->getPosition(), osg::Vec3(996, 596, 0));
  hud.setTitle("");
  EXPECT_FALSE(hud.elements()->getChildValue(hud.topBar()));
  // Only an empty title hides the bar; a single space keeps it visible without text.
  hud.setTitle(" ");
  EXPECT_TRUE(hud.elements()->getChildValue(hud.topBar()));
  hud.setHidden(true);
  hud.update();
  EXPECT_FALSE(hud.elements()->getChildValue(hud.bottomBar()));
  EXPECT_FALSE(hud.elements()->getChildValue(hud.compass()));
  // The title is emptied while everything is hidden. Showing the elements again must go by the
  // current title and not bring back the bar from before.
  hud.setTitle("");
  hud.setHidden(false);
  EXPECT_FALSE(hud.elements()->getChildValue(hud.topBar()));

  // The logo area is a quarter of the width, at least 256 pixels.
  osg::ref_ptr<osg::Image> logo = new osg::Image;
  logo->allocateImage(100, 100, 1, GL_RGBA, GL_UNSIGNED_BYTE);
  hud.setLogo(logo);
  // The scale is the logo area over 1024. A quarter of 800 is 200, raised to 256, which gives
  // 0.25; a quarter of 2048 is 512, which gives 0.5.
  for (const auto& [width, scale] : {std::pair{800, 0.25}, std::pair{2048, 0.5}}) {
    f.view->getCamera()->setViewport(0, 0, width, 600);
    hud.update();
    EXPECT_NEAR(hud.logo()->getMatrix()(0, 0), scale, 1e-12) << width;
  }

  // The altitude of a georeferenced scene's eye, and the compass beside it.
  LVXProject project;
  project.localOrigin = "48.8584 2.2945";
  ASSERT_TRUE(f.scene->setup(project));
  // The eye is 123.4 m above the local frame's origin and looks along +y, so the display rounds to
  // 123m.
  f.view->getCamera()->setViewMatrixAsLookAt({0, 0, 123.4}, {0, 10, 123.4}, {0, 0, 1});
  hud.update();
  EXPECT_EQ(hud.altitudeText()->getText().createUTF8EncodedString(), "Altitude:   123m");
  EXPECT_TRUE(hud.elements()->getChildValue(hud.compass()));
}

TEST(Screenshots, NumberedPerContextAfterTheFilesAlreadyThere) {
  lvx::testing::TempDir dir;
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
  std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 128);
  {
    // The block ends the life of the first operation, so that the next one can learn the numbers
    // from the files alone.
    osg::ref_ptr<SequentialWriteToFileCaptureOperation> capture =
        new SequentialWriteToFileCaptureOperation(
            (dir / "shot").string(), "jpg",
            SequentialWriteToFileCaptureOperation::SEQUENTIAL_NUMBER);
    (*capture)(*image, 0);
    (*capture)(*image, 0);
    (*capture)(*image, 3);
    // There is one counter for each context number: writing for context 3 has extended the list,
    // with zeros for the unused 1 and 2.
    EXPECT_EQ(capture->counters(), (std::vector<unsigned>{2, 0, 0, 1}));
  }
  for (const char* name : {"shot_0_0.jpg", "shot_0_1.jpg", "shot_3_0.jpg"})
    EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
  // A new operation (a new set-up) goes on after the existing files.
  osg::ref_ptr<SequentialWriteToFileCaptureOperation> again =
      new SequentialWriteToFileCaptureOperation(
          (dir / "shot").string(), "jpg", SequentialWriteToFileCaptureOperation::SEQUENTIAL_NUMBER);
  // Files 0 and 1 exist for context 0, so the next number is 2 and no earlier screenshot is
  // overwritten.
  EXPECT_EQ(again->nextFileName(0), (dir / "shot_0_2.jpg").string());
  // A write that fails says so.
  osg::ref_ptr<SequentialWriteToFileCaptureOperation> nowhere =
      new SequentialWriteToFileCaptureOperation(
          (dir / "missing" / "shot").string(), "jpg",
          SequentialWriteToFileCaptureOperation::SEQUENTIAL_NUMBER);
  // The folder "missing" is not created on demand, so the image cannot be written and the error
  // output must say it.
  const auto printed = lvx::testing::capture([&] { (*nowhere)(*image, 0); });
  EXPECT_NE(printed.err.find("cannot write the screenshot"), std::string::npos) << printed.err;

  // The scene's operation writes into its base folder, without a doubled separator.
  SceneFixture f;
  LVXProject project;
  // Joining an empty name adds a trailing separator to the path; a plain string concatenation
  // would then double it.
  project.baseDirectory = dir.path() / "";
  ASSERT_TRUE(f.scene->setup(project));
  SequentialWriteToFileCaptureOperation* installed = installScreenshotOperation(*f.scene);
  EXPECT_EQ(installed->nextFileName(0), (dir / "screen_shot_0_0.jpg").string());
}

TEST(SkyBox, SixImagesOrNoneAndTheInverseOfTheView) {
  lvx::testing::TempDir dir;
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(8, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
  // Writes five of the six images, leaving out number 5. An incomplete set must give no sky at
  // all.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(
        osgDB::writeImageFile(*image, (dir / ("sky_" + std::to_string(i) + ".jpg")).string()));
  osg::ref_ptr<osg::Node> sky;
  const auto printed = lvx::testing::capture([&] { sky = createSkyBox(dir.path(), nullptr); });
  EXPECT_FALSE(sky);
  // One line of ours, naming the missing image (the library may add its own).
  const std::string line =
      "Could not load skybox texture from \"" + (dir / "sky_5.jpg").string() + "\"\n";
  EXPECT_NE(printed.err.find(line), std::string::npos) << printed.err;
  // The first and the last occurrence coincide, so the line is printed exactly once.
  EXPECT_EQ(printed.err.find("Could not load skybox"), printed.err.rfind("Could not load skybox"));
  ASSERT_TRUE(osgDB::writeImageFile(*image, (dir / "sky_5.jpg").string()));
  EXPECT_TRUE(createSkyBox(dir.path(), nullptr));

  const osg::Matrixd view =
      osg::Matrixd::lookAt(osg::Vec3d(1, 2, 3), osg::Vec3d(4, 6, 3), osg::Vec3d(0, 0, 1));
  const osg::Matrixd projection = osg::Matrixd::perspective(40, 1.5, 1, 100);
  osg::Matrixd expected = osg::Matrixd::inverse(projection);
  // Makes the third and fourth row cancel in w: for the point (0, 0, 1, 1) they add up to 0, which
  // turns the result into a direction rather than a position.
  expected(3, 3) = -expected(2, 3);
  expected = expected * osg::Matrixd::inverse(view);
  // An identity frame leaves the result to view and projection alone.
  const osg::Matrixd identity;
  const osg::Matrixd got = skyInverseViewProjection(view, projection, &identity);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(got(i, j), expected(i, j), 1e-9);
  // The far-plane point in the middle of the screen maps to the viewing direction.
  const osg::Vec4d direction = osg::Vec4d(0, 0, 1, 1) * got;
  EXPECT_NEAR(direction.w(), 0, 1e-12);
  osg::Vec3d d(direction.x(), direction.y(), direction.z());
  d.normalize();
  // The view looks from (1, 2, 3) to (4, 6, 3), a difference of (3, 4, 0), which is (0.6, 0.8, 0)
  // at length 1. A dot product of 1 means the same direction.
  EXPECT_NEAR(d * osg::Vec3d(0.6, 0.8, 0), 1, 1e-9);
}

TEST(Picking, EyeViewportsOfSplitStereo) {
  osg::ref_ptr<osg::DisplaySettings> settings = new osg::DisplaySettings;
  osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 1000, 600);
  const osg::Viewport& whole = *viewport;
  const auto box = [](const osg::ref_ptr<osg::Viewport>& v) {
    return std::array<double, 4>{v->x(), v->y(), v->width(), v->height()};
  };
  using Box = std::array<double, 4>;
  settings->setStereoMode(osg::DisplaySettings::HORIZONTAL_SPLIT);
  settings->setSplitStereoHorizontalSeparation(0);
  settings->setSplitStereoHorizontalEyeMapping(osg::DisplaySettings::LEFT_EYE_LEFT_VIEWPORT);
  EXPECT_EQ(box(leftEyeViewport(*settings, whole)), (Box{0, 0, 500, 600}));
  EXPECT_EQ(box(rightEyeViewport(*settings, whole)), (Box{500, 0, 500, 600}));
  // The gap of 40 pixels is shared, so each half loses 20: the left one is 480 wide and the right
  // one starts at 520. The eyes are swapped here as well.
  settings->setSplitStereoHorizontalSeparation(40);
  settings->setSplitStereoHorizontalEyeMapping(osg::DisplaySettings::LEFT_EYE_RIGHT_VIEWPORT);
  EXPECT_EQ(box(leftEyeViewport(*settings, whole)), (Box{520, 0, 480, 600}));
  EXPECT_EQ(box(rightEyeViewport(*settings, whole)), (Box{0, 0, 480, 600}));
  settings->setStereoMode(osg::DisplaySettings::VERTICAL_SPLIT);
  settings->setSplitStereoVerticalSeparation(0);
  settings->setSplitStereoVerticalEyeMapping(osg::DisplaySettings::LEFT_EYE_TOP_VIEWPORT);
  // Window coordinates grow upwards, so the upper half starts at y = 300.
  EXPECT_EQ(box(leftEyeViewport(*settings, whole)), (Box{0, 300, 1000, 300}));
  EXPECT_EQ(box(rightEyeViewport(*settings, whole)), (Box{0, 0, 1000, 300}));
  settings->setStereoMode(osg::DisplaySettings::ANAGLYPHIC);
  // In anaglyph mode both eyes draw over the same area, so the viewport is the whole window.
  EXPECT_EQ(box(leftEyeViewport(*settings, whole)), (Box{0, 0, 1000, 600}));
}

TEST(ViewerSettings, FieldOfViewAndLevelOfDetailScaleOfTheScene) {
  // The larger angle, 40, belongs to the longer side: at aspect 2 the vertical angle is 40 / 2 =
  // 20, and at 0.5 the height is the longer side and keeps 40.
  EXPECT_DOUBLE_EQ(verticalFieldOfView(0, 40, 2), 20);
  EXPECT_DOUBLE_EQ(verticalFieldOfView(0, 40, 0.5), 40);
  // A first argument other than 0 replaces the 40: 30 / 1.5 = 20.
  EXPECT_DOUBLE_EQ(verticalFieldOfView(30, 40, 1.5), 20);
  SceneFixture f;
  // Zero stands for not given: the camera keeps a scale of 1 and the keys work. A given scale is
  // applied and the keys are switched off.
  for (const double scale : {0.0, 2.5}) {
    LVXProject project;
    project.lodScale = scale;
    ASSERT_TRUE(f.scene->setup(project));
    EXPECT_FLOAT_EQ(f.view->getCamera()->getLODScale(), scale == 0 ? 1.0f : 2.5f);
    EXPECT_EQ(f.scene->lodScaleHandler()->getKeyEventIncreaseLODScale(), scale == 0 ? 'l' : 0);
  }
}

TEST(ViewerScene, OwnDisplaySettingsKeepTheValuesTheShadersName) {
  SceneFixture f;
  // The value does not matter here; the call makes the view create its own display settings.
  f.scene->setStereo(false);
  ASSERT_NE(f.view->getDisplaySettings(), osg::DisplaySettings::instance().get());
  for (const char* name :
       {"OSG_GLSL_VERSION", "OSG_PRECISION_FLOAT", "OSG_VARYING_IN", "OSG_VARYING_OUT"}) {
    std::string global, own;
    // Asserts that the global value exists, as comparing two empty strings would prove nothing.
    ASSERT_TRUE(osg::DisplaySettings::instance()->getValue(name, global)) << name;
    EXPECT_TRUE(f.view->getDisplaySettings()->getValue(name, own)) << name;
    EXPECT_EQ(own, global) << name;
  }
}

TEST(GeometryBuilders, PointsAndLines) {
  osg::ref_ptr<osg::Geometry> point = createPointGeometry({1, 2, 3}, {1, 1, 0, 1}, 6);
  EXPECT_EQ(point->getPrimitiveSet(0)->getMode(), GLenum(GL_POINTS));
  EXPECT_TRUE(point->getStateSet()->getAttribute(osg::StateAttribute::POINT));
  // A pattern with all 16 bits set is a solid line, so no stipple attribute is added.
  osg::ref_ptr<osg::Geometry> solid =
      createDepthTestedLine({0, 0, 0}, {1, 0, 0}, {1, 1, 0, 1}, 4, 0xFFFF);
  EXPECT_FALSE(solid->getStateSet()->getAttribute(osg::StateAttribute::LINESTIPPLE));
  EXPECT_EQ(solid->getStateSet()->getBinNumber(), 12);
  osg::ref_ptr<osg::Geometry> onTop =
      createStippledLineOnTop({0, 0, 0}, {1, 0, 0}, {1, 0.41f, 0, 1}, 2, 0xF0F0);
  EXPECT_TRUE(onTop->getStateSet()->getAttribute(osg::StateAttribute::LINESTIPPLE));
  // Bins are drawn in rising order, so this line comes before the depth-tested one in bin 12. With
  // the depth test off it also shows where the model would hide it.
  EXPECT_EQ(onTop->getStateSet()->getBinNumber(), 11);
  EXPECT_EQ(onTop->getStateSet()->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
}

}  // namespace
}  // namespace lvx::viewer
