#include "master/toolkit/default_dirs.h"

#include <QDir>

namespace lvx::master {

DefaultDirs& DefaultDirs::instance() {
  static DefaultDirs dirs;
  return dirs;
}

DefaultDirs::DefaultDirs() { setAll(QDir::rootPath()); }

void DefaultDirs::setAll(const QString& path) {
  projectDir = path;
  photosDir = path;
  retouchedTilesDir = path;
}

}  // namespace lvx::master
