#pragma once

// The head-up display of a viewer scene: a bottom bar with the message, the loading indicator,
// the altitude and a compass; a top bar with the title; an optional credits logo. Laid out in
// viewport pixels in every frame, so it follows every resize.

#include <osg/Image>
#include <osg/MatrixTransform>
#include <osg/Projection>
#include <osg/Switch>
#include <osg/ref_ptr>
#include <osgText/Text>

#include <string>

namespace lvx::viewer {

class LVXViewerScene;

class SceneHUD {
 public:
  // Builds the display under the scene's root.
  explicit SceneHUD(LVXViewerScene* scene);
  ~SceneHUD();
  SceneHUD(const SceneHUD&) = delete;
  SceneHUD& operator=(const SceneHUD&) = delete;

  // Per-frame layout; run by the display's update callback.
  void update();
  // Each byte is one character.
  void setMessage(const std::string& text);
  // UTF-8; an empty title hides the top bar.
  void setTitle(const std::string& text);
  // Replaces the logo; a null image removes it.
  void setLogo(osg::ref_ptr<osg::Image> image);
  // Hides or shows every element but the logo.
  void setHidden(bool hide);
  bool isHidden() const { return hidden_; }

  // Read by tests and by the elements' layout.
  osg::Projection* projection() const { return projection_.get(); }
  osg::Switch* elements() const { return elements_.get(); }
  osgText::Text* messageText() const { return messageText_.get(); }
  osgText::Text* altitudeText() const { return altitudeText_.get(); }
  osgText::Text* titleText() const { return titleText_.get(); }
  osg::MatrixTransform* compass() const { return compass_.get(); }
  osg::MatrixTransform* logo() const { return logo_.get(); }
  osg::MatrixTransform* topBar() const { return topBar_.get(); }
  osg::MatrixTransform* bottomBar() const { return bottomBar_.get(); }
  osg::MatrixTransform* loadingStatus() const { return loadingStatus_.get(); }
  osg::Switch* loadingIcons() const { return loadingIcons_.get(); }

 private:
  void updateLoadingStatus();
  void updateCompass();
  void updateLogo();
  void updateAltitude();

  osg::ref_ptr<osg::Projection> projection_;
  LVXViewerScene* scene_;
  osg::ref_ptr<osg::Switch> elements_;
  osg::ref_ptr<osgText::Text> messageText_, altitudeText_, titleText_;
  osg::ref_ptr<osg::MatrixTransform> loadingStatus_;
  osg::ref_ptr<osg::Switch> loadingIcons_;
  osg::ref_ptr<osg::MatrixTransform> compass_;
  osg::ref_ptr<osg::MatrixTransform> logo_;
  osg::ref_ptr<osg::MatrixTransform> bottomBar_, topBar_;
  osg::ref_ptr<osg::Geode> textGeode_;
  double viewportWidth_ = 0, viewportHeight_ = 0;
  bool hidden_ = false;
};

// The value printed as "%<a+b+1>.<b>f": right-aligned, never cut.
std::string formatFixed(double value, unsigned integerDigits, unsigned decimals);
// The rotation of the compass for a horizontal viewing direction (x east, y north): 0 north,
// +pi/2 east, -pi/2 west.
double compassAngle(double dx, double dy);
// The logo quad's width and height for an image of that size, in the 1024-unit logo area.
void logoQuadSize(int imageWidth, int imageHeight, double& width, double& height);

}  // namespace lvx::viewer
