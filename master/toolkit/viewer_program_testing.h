#pragma once

// The viewers a test meets in place of the separate viewer program: none at all, or the
// scene-graph library's viewer as a recorder.

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/scoped_variable.h"

namespace lvx::testing {

// Neither the separate viewer program nor the stand-in can be found while this lives: LVX_VIEWER
// is unset and the search path holds only an empty folder.
class NoViewerProgram {
 public:
  explicit NoViewerProgram(const std::filesystem::path& emptyFolder)
      : folder_(emptyFolder), path_("PATH", folder_.c_str()) {
    std::filesystem::create_directories(folder_);
  }

 private:
  std::string folder_;
  ScopedVariable viewer_{"LVX_VIEWER", nullptr};
  ScopedVariable path_;
};

// An "osgviewer" under `folder`, first on the search path while this lives (LVX_VIEWER unset),
// that writes its arguments, one a line, and then "OSG_LIBRARY_PATH=" and that variable's value
// beside itself.
class SceneGraphViewerRecorder {
 public:
  explicit SceneGraphViewerRecorder(const std::filesystem::path& folder)
      : folder_(folder), path_("PATH", (folder_ + ":" + ::getenv("PATH")).c_str()) {
    std::filesystem::create_directories(folder);
    std::ofstream(program())
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" \"OSG_LIBRARY_PATH=$OSG_LIBRARY_PATH\" > "
           "\"$0.args.part\"\n/bin/mv \"$0.args.part\" \"$0.args\"\n";
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
  }

  // The lines of the last start, waited for; {"not started"} when none came.
  QStringList lines() {
    const std::filesystem::path args = program().string() + ".args";
    for (int waited = 0; waited < 10000 && !std::filesystem::exists(args); waited += 50)
      QTest::qWait(50);
    QFile file(QString::fromStdString(args.string()));
    if (!file.open(QIODevice::ReadOnly)) return {"not started"};
    const QStringList run = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    file.close();
    std::filesystem::remove(args);
    return run;
  }

 private:
  std::filesystem::path program() const { return std::filesystem::path(folder_) / "osgviewer"; }

  std::string folder_;
  ScopedVariable viewer_{"LVX_VIEWER", nullptr};
  ScopedVariable path_;
};

}  // namespace lvx::testing
