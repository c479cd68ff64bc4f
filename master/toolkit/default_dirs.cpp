#include "master/toolkit/default_dirs.h"

#include <QDir>

namespace lvx::master {

DefaultDirs& DefaultDirs::instance() {
  static DefaultDirs dirs;
  return dirs;
}

// A new user's projects and photos are in the home folder, not at the file system's root.
DefaultDirs::DefaultDirs() { setAll(QDir::homePath()); }

void DefaultDirs::setAll(const QString& path) {
  projectDir = path;
  photosDir = path;
  retouchedTilesDir = path;
}

}  // namespace lvx::master
