#pragma once

// Scene logos: a PNG image of at most 1024 by 450 pixels, stored in the scene directory in a
// container of type "png" (".kvt"), or as a plain image file.

#include <QImage>
#include <QString>

namespace lvx::scenecomposer {

constexpr int kMaxLogoWidth = 1024;
constexpr int kMaxLogoHeight = 450;

// The image of a ".kvt" logo container (type other than "jpg") or of an image file; a null image
// when it cannot be read, or when it claims more pixels than a logo can sensibly have.
QImage readLogoImage(const QString& path);
// A ".png" path gets a plain PNG file; any other a container of type "png" with the image in
// 32-bit ARGB, scaled down to fit 1024 by 450. Written through a ".part" file.
bool writeLogoImage(const QImage& image, const QString& path);

}  // namespace lvx::scenecomposer
