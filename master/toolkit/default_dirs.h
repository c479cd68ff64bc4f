#pragma once

// The folders the file dialogs of the desktop programs start in, remembered for the process: the
// last project folder (also kept in the settings by the main window), the last photo folder and
// the last folder of retouched tiles. GUI thread only.

#include <QString>

namespace lvx::master {

class DefaultDirs {
 public:
  // The process-wide record; every folder starts at the user's home folder.
  static DefaultDirs& instance();
  virtual ~DefaultDirs() = default;

  QString projectDirCopy() const { return projectDir; }
  // Every remembered folder becomes `path`.
  void setAll(const QString& path);

  QString projectDir;
  QString photosDir;
  QString retouchedTilesDir;

 private:
  DefaultDirs();
};

}  // namespace lvx::master
