// The camera manipulator through synthetic events and simulated frame times, without a window.
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgViewer/CompositeViewer>

#include <cmath>
#include <memory>
#include <sstream>

#include "testing/capture.h"
#include "viewer/camera_manipulator.h"
#include "viewer/scene_hud.h"
#include "viewer/viewer_log_testing.h"
#include "viewer/viewer_scene.h"

namespace lvx::viewer {
namespace {

using Event = osgGA::GUIEventAdapter;

// A viewer of one 800 x 600 view over a square of side 100 in the plane z = 0.
class CameraManipulatorTest : public ::testing::Test {
 protected:
  // The order matters: the square has to be in the scene before the home is computed from its
  // bound, and `home(0)` then moves the camera there. The last step copies the view into the
  // camera, so a test that picks before its first frame already sees the home view.
  void SetUp() override {
    viewer_ = new osgViewer::CompositeViewer;
    view_ = new osgViewer::View;
    view_->getCamera()->setViewport(0, 0, 800, 600);
    view_->getCamera()->setProjectionMatrixAsPerspective(30, 800.0 / 600.0, 1, 10000);
    viewer_->addView(view_.get());
    scene_ = std::make_unique<LVXViewerScene>(viewer_.get());
    {
      lvx::testing::Quiet quiet;
      scene_->installHandlers();
      ASSERT_TRUE(scene_->setup(LVXProject()));
    }
    scene_->root()->addChild(square(100, 0).get());
    m().setHomeFromNode(nullptr);
    m().home(0);
    sync();
  }

  // What the viewer's update does each frame: the camera takes the manipulator's view.
  void sync() { view_->getCamera()->setViewMatrix(m().getInverseMatrix()); }

  // The corners run counter-clockwise seen from above, so the front face looks up (+z). Picking
  // skips faces turned away while culling is on, so a square wound the other way could be missed
  // from above.
  static osg::ref_ptr<osg::Geode> square(double side, double height) {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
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

  LVXViewerCameraManipulator& m() { return *scene_->cameraManipulator(); }

  // Input range, window rectangle and viewport are all 800 x 600, so event coordinates are
  // viewport pixels. The default pointer (400, 300) is the middle of the view.
  osg::ref_ptr<Event> event(Event::EventType type, double time, float x = 400, float y = 300) {
    osg::ref_ptr<Event> e = new Event;
    e->setEventType(type);
    e->setTime(time);
    e->setInputRange(0, 0, 800, 600);
    e->setWindowRectangle(0, 0, 800, 600);
    e->setX(x);
    e->setY(y);
    return e;
  }
  bool send(const osg::ref_ptr<Event>& e) { return m().handle(*e, *view_); }
  bool key(Event::EventType type, int code, int modifiers = 0, double time = 0) {
    osg::ref_ptr<Event> e = event(type, time);
    e->setKey(code);
    e->setModKeyMask(static_cast<unsigned>(modifiers));
    return send(e);
  }
  // A frame at that time: the view's clock and the frame event.
  void frame(double time) {
    // The clock is set before the event goes out, because the age of a throw is measured at the
    // view's frame time. The other way round, the manipulator would work with the time of the
    // previous frame.
    viewer_->getViewerFrameStamp()->setReferenceTime(time);
    send(event(Event::FRAME, time));
    sync();
  }
  // A drag with the buttons from x0 to x1 over the duration, then a release (a throw when quick).
  void drag(unsigned buttons, float x0, float x1, double duration, int modifiers = 0) {
    osg::ref_ptr<Event> push = event(Event::PUSH, 0, x0, 300);
    push->setButtonMask(buttons);
    push->setModKeyMask(static_cast<unsigned>(modifiers));
    send(push);
    for (int step = 1; step <= 2; ++step) {
      // Two equal moves, at half and at full duration. From 400 to 404 over 0.02 s they are x =
      // 402 at 0.01 s and x = 404 at 0.02 s, so the speed is the same up to the end.
      osg::ref_ptr<Event> move =
          event(Event::DRAG, duration * step / 2, x0 + (x1 - x0) * step / 2, 300);
      move->setButtonMask(buttons);
      move->setModKeyMask(static_cast<unsigned>(modifiers));
      send(move);
    }
    // The release comes 1 ms after the last move at the same x, with no button left in the mask.
    // It adds no distance of its own.
    osg::ref_ptr<Event> release = event(Event::RELEASE, duration + 0.001, x1, 300);
    release->setButtonMask(0);
    send(release);
  }

  osg::ref_ptr<osgViewer::CompositeViewer> viewer_;
  osg::ref_ptr<osgViewer::View> view_;
  // Declared last, so it is destroyed first, while the viewer whose raw pointer it was given and
  // the view still exist.
  std::unique_ptr<LVXViewerScene> scene_;
};

// A step up multiplies the distance by 0.9 and a step down by 1.1, so the two don't cancel: 100
// becomes 90 and then 99.
TEST_F(CameraManipulatorTest, WheelScalesTheDistanceToTheCentre) {
  const double d = m().getDistance();
  osg::ref_ptr<Event> up = event(Event::SCROLL, 0);
  up->setScrollingMotion(Event::SCROLL_UP);
  EXPECT_TRUE(send(up));
  EXPECT_NEAR(m().getDistance(), 0.9 * d, 1e-4 * d);
  osg::ref_ptr<Event> down = event(Event::SCROLL, 0);
  down->setScrollingMotion(Event::SCROLL_DOWN);
  EXPECT_TRUE(send(down));
  EXPECT_NEAR(m().getDistance(), 0.99 * d, 1e-4 * d);
}

TEST_F(CameraManipulatorTest, HeldKeysMoveOnFramesNotOnRepeats) {
  frame(0);
  frame(0.1);
  const double start = m().getDistance();
  // The press itself already moves the camera, before a further frame arrives. The repeat below
  // must then leave the distance exactly as it is, so the speed doesn't depend on the keyboard's
  // repeat rate.
  EXPECT_TRUE(key(Event::KEYDOWN, Event::KEY_Up));
  const double afterPress = m().getDistance();
  EXPECT_LT(afterPress, start);
  EXPECT_TRUE(key(Event::KEYDOWN, Event::KEY_Up));  // auto-repeat
  EXPECT_EQ(m().getDistance(), afterPress);
  frame(0.2);
  EXPECT_LT(m().getDistance(), afterPress);  // held: the frames keep moving
  EXPECT_TRUE(key(Event::KEYUP, Event::KEY_Up));
  EXPECT_FALSE(m().isThrown());
  // Exact equality with this value after one more frame shows that the release ended the motion at
  // once, with no decay as after a mouse throw.
  const double released = m().getDistance();
  frame(0.3);
  EXPECT_EQ(m().getDistance(), released);
  // A key without a binding returns false, which reports the event as not handled.
  EXPECT_FALSE(key(Event::KEYDOWN, 'x'));
}

TEST_F(CameraManipulatorTest, ThrowsStopWithinASecondExceptTheSpins) {
  // A slow orbit throw.
  drag(Event::LEFT_MOUSE_BUTTON, 400, 404, 0.02);
  EXPECT_TRUE(m().isThrown());
  osg::Quat last = m().getRotation();
  bool movedAfterRelease = false;
  for (double t = 0.03; t < 1.5; t += 1.0 / 60) {
    frame(t);
    // Without this flag the test would also pass for a throw that never moved the camera, as the
    // comparison after 1.03 s asks only for equal rotations in successive frames.
    if (m().getRotation() != last) movedAfterRelease = true;
    if (t > 1.03) {
      EXPECT_EQ(m().getRotation(), last) << t;
    }
    last = m().getRotation();
  }
  EXPECT_TRUE(movedAfterRelease);
  EXPECT_FALSE(m().isThrown());

  // A fast horizontal throw settles to a constant spin.
  drag(Event::LEFT_MOUSE_BUTTON, 100, 700, 0.02);
  // The events of this drag start at time 0 again, while the view's clock still stands near 1.5 s
  // from the loop above. The first frame here sets it back to 0.03 s, just after the release at
  // 0.021 s.
  for (double t = 0.03; t < 3; t += 1.0 / 60) frame(t);
  last = m().getRotation();
  // One more frame, two seconds after an ordinary throw would have ended, must still turn the
  // camera.
  frame(3.02);
  EXPECT_NE(m().getRotation(), last);
  EXPECT_TRUE(m().isThrown());
}

// The first drag proves that Ctrl with the left button enters the eye-centred mode. The same drag
// is then repeated with Ctrl masked out. The wheel step between them is needed: if the mode were
// still on from the first drag, the last check would see that old state and not the effect of the
// mask.
TEST_F(CameraManipulatorTest, IgnoredCtrlTurnsTheInPlaceRotationIntoTheOrbit) {
  drag(Event::LEFT_MOUSE_BUTTON, 400, 420, 0.5, Event::MODKEY_CTRL);
  EXPECT_TRUE(m().isEyeCentred());
  m().home(0);
  m().addIgnoredModifiers(Event::MODKEY_CTRL);
  osg::ref_ptr<Event> wheel = event(Event::SCROLL, 0);  // leaves the eye-centred mode
  wheel->setScrollingMotion(Event::SCROLL_UP);
  send(wheel);
  drag(Event::LEFT_MOUSE_BUTTON, 400, 420, 0.5, Event::MODKEY_CTRL);
  EXPECT_FALSE(m().isEyeCentred());
}

TEST_F(CameraManipulatorTest, DoubleClickEndsOnThePickedPointAtThreeQuartersOfTheDistance) {
  osg::Vec3d eye, centre, up;
  m().getTransformation(eye, centre, up);
  const double before = (centre - eye).length();
  // The point of the plane under (500, 300).
  osgUtil::LineSegmentIntersector::Intersections hits;
  // The pick uses the camera's own matrices, so it relies on the view that `SetUp` copied into the
  // camera. It has to happen before the double-click, since the frames after it move the view.
  ASSERT_TRUE(view_->computeIntersections(view_->getCamera(), osgUtil::Intersector::WINDOW, 500,
                                          300, hits));
  // The intersections are sorted along the segment from its start, so the first is the one nearest
  // the eye.
  const osg::Vec3d picked = hits.begin()->getWorldIntersectPoint();
  EXPECT_TRUE(send(event(Event::DOUBLECLICK, 1, 500, 300)));
  // The event carries time 1, so these frames run through one second of animation in steps of 0.05
  // s. The distance must end at three quarters: 200 before would be 150 after.
  for (double t = 1; t <= 2; t += 0.05) frame(t);
  osg::Vec3d newEye, newCentre, newUp;
  m().getTransformation(newEye, newCentre, newUp);
  EXPECT_NEAR((newCentre - picked).length(), 0, 1e-6);
  EXPECT_NEAR((newCentre - newEye).length(), 0.75 * before, 1e-6 * before);
}

TEST_F(CameraManipulatorTest, HomeFromTheBoundForFrustumAndOrthographicCameras) {
  osg::ref_ptr<osg::Geode> plane = square(100, 10);
  const osg::BoundingSphere bound = plane->getBound();
  const double theta = osg::DegreesToRadians(36.0);
  // A unit vector 36 degrees off the vertical: the horizontal part sin(36°) is shared equally
  // between -x and -y, which is the south-west, and the squares add up to 1.
  const osg::Vec3d direction(-std::sin(theta) / std::sqrt(2.0), -std::sin(theta) / std::sqrt(2.0),
                             std::cos(theta));
  // 30 degrees vertically over 4:3: the narrower half-angle is the vertical one.
  const double t = std::tan(osg::DegreesToRadians(15.0));
  // The distance at which the bounding sphere just touches the planes of the frustum is r /
  // sin(half-angle). Vertically the half-angle is 15 degrees, horizontally about 19.7. A radius of
  // 70.7 gives 70.7 / 0.2588, about 273.
  const double frustum = bound.radius() / std::sin(std::atan(t));
  // The first pass of the loop uses this projection and the second replaces it. The expected 50
  // equals half the depth range, (101 - 1) / 2.
  view_->getCamera()->setProjectionMatrixAsOrtho(-10, 10, -10, 10, 1, 101);
  for (const auto& [name, distance] :
       {std::pair{"orthographic", 50.0}, std::pair{"frustum", frustum}}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "frustum")
      view_->getCamera()->setProjectionMatrixAsPerspective(30, 800.0 / 600.0, 1, 10000);
    m().setHomeFromNode(plane.get());
    osg::Vec3d eye, centre, up;
    m().getHomePosition(eye, centre, up);
    EXPECT_NEAR((centre - osg::Vec3d(bound.center())).length(), 0, 1e-4);
    EXPECT_NEAR((eye - centre).length(), distance, 1e-3 * distance);
    // The dot product with a unit vector, divided by the length, is the cosine of the angle
    // between them; 1 means the same direction.
    EXPECT_NEAR((eye - centre) * direction / (eye - centre).length(), 1, 1e-6);
    EXPECT_EQ(up, osg::Vec3d(0, 0, 1));
  }
  // An invalid bound leaves the home as it was.
  osg::Vec3d eye, centre, up;
  m().getHomePosition(eye, centre, up);
  // A group without children has an invalid bound, so the home left by the frustum pass has to
  // survive the call.
  osg::ref_ptr<osg::Group> empty = new osg::Group;
  m().setHomeFromNode(empty.get());
  osg::Vec3d sameEye, sameCentre, sameUp;
  m().getHomePosition(sameEye, sameCentre, sameUp);
  EXPECT_EQ(sameEye, eye);
}

// The blocks share one manipulator and its public fields, so each block switches off what the next
// must not see. Values such as `minHeight` = 10 and the surface added at 300 do carry over, and
// later blocks build on them.
TEST_F(CameraManipulatorTest, MotionConstraints) {
  LVXViewerCameraManipulator& c = m();
  const osg::Vec3d up(0, 0, 1);
  c.constraintsEnabled = true;
  {  // Absolute minimum: the eye rises, the centre stays.
    c.minHeightEnabled = true;
    c.minHeight = 10;
    osg::Vec3d eye(0, 0, 5);
    EXPECT_TRUE(c.applyMotionConstraints(eye, {0, 50, 0}, up, false));
    EXPECT_EQ(eye, osg::Vec3d(0, 0, 10));
  }
  {  // Relative minimum over a surface at 300.
    // This surface spans -500 to 500 in x and y and lies above the first square, so it is the
    // highest one under the eye. The limit becomes 300 + 10 = 310, and the eye at 305 has to rise
    // by 5.
    scene_->root()->addChild(square(1000, 300).get());
    c.minHeightRelative = true;
    osg::Vec3d eye(0, 0, 305);
    EXPECT_TRUE(c.applyMotionConstraints(eye, {0, 50, 300}, up, false));
    EXPECT_NEAR(eye.z(), 310, 1e-4);
    c.minHeightEnabled = c.minHeightRelative = false;
  }
  {  // Deviation: a view of the horizon swings up to 45 degrees, same distance and heading.
    c.maxVerticalDeviationEnabled = true;
    c.maxVerticalDeviation = 45;
    osg::Vec3d eye(0, 0, 400);
    const osg::Vec3d centre(0, 100, 400);
    EXPECT_TRUE(c.applyMotionConstraints(eye, centre, up, false));
    EXPECT_NEAR((centre - eye).length(), 100, 1e-9);
    EXPECT_NEAR(eye.x(), 0, 1e-9);
    // At 45 degrees the distance of 100 splits into 70.71 back and 70.71 up, which puts the eye at
    // y = 29.29 and z = 470.71.
    EXPECT_NEAR(eye.y(), 100 - 100 * std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(eye.z(), 400 + 100 * std::sqrt(0.5), 1e-9);
    c.maxVerticalDeviationEnabled = false;
  }
  {  // A model that is off leaves only the minimum.
    c.minHeightEnabled = true;
    c.motionConstraintsEnabled = true;
    c.motionConstraints = "1 0 100 1000";
    // The minimum is absolute again, so the eye goes to 10 although the surface at 300 lies above
    // it.
    osg::Vec3d eye(0, 0, 5);
    EXPECT_TRUE(c.applyMotionConstraints(eye, {0, 100, 5}, up, false));
    EXPECT_EQ(eye, osg::Vec3d(0, 0, 10));
    c.minHeightEnabled = c.motionConstraintsEnabled = false;
  }
  {  // A relative maximum with no surface under the eye.
    c.maxHeightEnabled = c.maxHeightRelative = true;
    c.maxHeight = 1;
    // The squares reach only to 500, so there is no surface at (5000, 5000) to measure from. The
    // eye must stay; a maximum of 1 taken as absolute would have pulled it down from 9000.
    osg::Vec3d eye(5000, 5000, 9000);
    c.applyMotionConstraints(eye, {5000, 5100, 8000}, up, false);
    EXPECT_EQ(eye, osg::Vec3d(5000, 5000, 9000));
    c.maxHeightEnabled = c.maxHeightRelative = false;
  }
  // No model text gives a NaN eye, whatever its numbers and the view.
  c.motionConstraintsEnabled = true;
  // Ranges in either order, all zeros, large offsets of both signs, a NaN, a word and too few
  // numbers.
  for (const char* text : {"0 0 100 1000", "0 0 1000 100", "0 0 0 0", "0 5000 10 1000",
                           "0 -5000 10 20", "0 nan 1 2", "zero", "0 1 2"}) {
    c.motionConstraints = text;
    // Straight down, level, and straight up. In the first and last the line of sight is parallel
    // to the up vector, so a cross product of the two has length zero and normalizing it
    // carelessly would bring in a NaN.
    for (const auto& [eye0, centre] : {std::pair{osg::Vec3d(0, 0, 100), osg::Vec3d(0, 0, 0)},
                                       std::pair{osg::Vec3d(0, 0, 100), osg::Vec3d(0, 100, 100)},
                                       std::pair{osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 100)}}) {
      for (const bool home : {false, true}) {
        osg::Vec3d eye = eye0;
        c.applyMotionConstraints(eye, centre, up, home);
        EXPECT_TRUE(eye.valid()) << text;
      }
    }
  }
  // With no group on, nothing changes and the last height stays.
  c.constraintsEnabled = c.motionConstraintsEnabled = false;
  // An arbitrary value that the eye at -50 can't produce, so any write to the field would show.
  c.lastEyeHeight = 7;
  osg::Vec3d eye(0, 0, -50);
  EXPECT_FALSE(c.applyMotionConstraints(eye, {0, 0, 0}, up, false));
  EXPECT_EQ(c.lastEyeHeight, 7);
}

TEST_F(CameraManipulatorTest, UnreadableMotionConstraintsAreTurnedOffWithOneWarning) {
  LVXProject project;
  project.motionConstraintsSet = true;
  // Three numbers, one fewer than in a text such as "0 0 100 1000".
  project.motionConstraints = "0 10 200";
  lvx::testing::ViewerLogRecorder log;
  // The recorder has to exist before this call, because the warning is logged while the project is
  // applied.
  scene_->resetForProject(project);
  EXPECT_FALSE(m().motionConstraintsEnabled);
  EXPECT_FALSE(m().constraintsEnabled);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].first, 4);
}

TEST_F(CameraManipulatorTest, KeyPointsTheirPlaybackAndTheirFile) {
  lvx::testing::ViewerLogRecorder log;
  EXPECT_TRUE(key(Event::KEYDOWN, 'K'));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(key(Event::KEYDOWN, 'k'));
  const auto& points = m().animationPath()->getTimeControlPointMap();
  std::vector<double> times;
  for (const auto& [time, point] : points) times.push_back(time);
  // The first point lies at 0 and each further one `keySpacing` = 150 later.
  EXPECT_EQ(times, (std::vector<double>{0, 150, 300}));
  // One message from `K`, which reports the emptied path, and one from each of the three `k`
  // presses.
  ASSERT_EQ(log.messages().size(), 4u);
  EXPECT_EQ(log.messages()[0].second, "Animation path has 0 key points");
  EXPECT_EQ(log.messages()[3].second, "Animation path has 3 key points");

  EXPECT_TRUE(key(Event::KEYDOWN, 'a'));
  EXPECT_TRUE(m().playing);
  int frames = 0;
  // Each frame advances the playback by one, so passing the last point at 300 takes the frames 0
  // to 300, which is 301. The cap of 1000 turns a stuck playback into a failure instead of an
  // endless loop.
  while (m().playbackFrame <= 300 && frames < 1000) {
    frame(frames / 60.0);
    ++frames;
  }
  EXPECT_EQ(frames, 301);
  EXPECT_TRUE(m().playing);  // stays on the last key point until the key comes again
  EXPECT_TRUE(key(Event::KEYDOWN, 'a'));
  EXPECT_FALSE(m().playing);

  // A capturing run hides the display; stopping it brings it back.
  EXPECT_TRUE(key(Event::KEYDOWN, 'A'));
  EXPECT_TRUE(scene_->hud()->isHidden());
  EXPECT_TRUE(key(Event::KEYDOWN, 'A'));
  EXPECT_FALSE(m().playing);
  EXPECT_FALSE(scene_->hud()->isHidden());

  // Ctrl+a plays in a loop.
  EXPECT_TRUE(key(Event::KEYDOWN, 1, Event::MODKEY_CTRL));
  EXPECT_TRUE(m().loopPlayback);
  EXPECT_TRUE(key(Event::KEYDOWN, 1, Event::MODKEY_CTRL));

  // Nine numbers make a record: the time, three for the centre, four for the rotation and the
  // distance. The second text has no final newline, so reading its last number already reaches the
  // end of the stream; that record must still count.
  for (const char* text :
       {"0 1 2 3 0 0 0 1 10\n150 4 5 6 0 0 0 1 20\n", "0 1 2 3 0 0 0 1 10\n150 4 5 6 0 0 0 1 20"}) {
    m().clearAnimationPath();
    std::istringstream in(text);
    m().readAnimationPath(in);
    EXPECT_EQ(m().animationPath()->getTimeControlPointMap().size(), 2u);
  }
}

TEST_F(CameraManipulatorTest, LockingTheVerticalAxisKeepsTheFrameForTheNextLock) {
  lvx::testing::ViewerLogRecorder log;
  // The tilt of 0.3 radians makes the frame taken from the camera differ from the identity, which
  // is what a default `osg::Matrixd` holds.
  m().setRotation(osg::Quat(0.3, osg::Vec3d(1, 0, 0)));
  EXPECT_TRUE(key(Event::KEYDOWN, 'V'));
  const osg::Matrixd frame = m().verticalFrame;
  EXPECT_NE(frame, osg::Matrixd());
  EXPECT_TRUE(m().getVerticalAxisFixed());
  EXPECT_TRUE(key(Event::KEYDOWN, 'v'));
  EXPECT_FALSE(m().getVerticalAxisFixed());
  // This lock must reuse the frame stored by `V` and not take a new one from the camera.
  EXPECT_TRUE(key(Event::KEYDOWN, 'v'));
  EXPECT_TRUE(m().getVerticalAxisFixed());
  EXPECT_EQ(m().verticalFrame, frame);
  ASSERT_EQ(log.messages().size(), 4u);
  // `rfind` from position 0 tests only the prefix, as the numbers of the frame follow it. `V` logs
  // two messages, the frame and the lock, and each `v` logs one.
  EXPECT_EQ(log.messages()[0].second.rfind("New transformation set :  ", 0), 0u);
  EXPECT_EQ(log.messages()[1].second, "Vertical axis fixed");
  EXPECT_EQ(log.messages()[2].second, "Vertical axis unfixed");
}

}  // namespace
}  // namespace lvx::viewer
