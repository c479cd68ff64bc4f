/*
 * Turns a colour text into a small square icon, scaling each parsed channel from 0..1 to 0..255
 * and truncating it.
 */
#include "viewer/tag_icon.h"

#include <QPixmap>

#include <vector>

#include "viewer/scene_helpers.h"

namespace lvx::viewer {

QIcon tagIcon(const std::string& colourText) {
  std::vector<float> colour(3);
  hexToColor(colour, colourText);
  QPixmap pixmap(10, 10);
  pixmap.fill(QColor(int(colour[0] * 255), int(colour[1] * 255), int(colour[2] * 255), 255));
  return QIcon(pixmap);
}

}  // namespace lvx::viewer
