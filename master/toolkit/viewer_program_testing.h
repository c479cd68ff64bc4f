#pragma once

// The viewers a test meets: a recording viewer program, none at all, or the scene-graph
// library's viewer as a recorder.

#include <stdlib.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/scoped_variable.h"

namespace lvx::testing {

// The lines a recording stand-in wrote into `file` (waited for), which is then removed;
// {"not started"} when it never came.
inline QStringList recordedLines(const std::filesystem::path& file) {
  for (int waited = 0; waited < 10000 && !std::filesystem::exists(file); waited += 50)
    QTest::qWait(50);
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) return {"not started"};
  const QStringList lines = QString::fromUtf8(in.readAll()).split('\n', Qt::SkipEmptyParts);
  in.close();
  std::filesystem::remove(file);
  return lines;
}

// A viewer program under `folder` that writes its arguments, one a line, beside itself; LVX_VIEWER
// names it while the object lives.
class ViewerStandIn {
 public:
  explicit ViewerStandIn(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder / "bin");
    std::ofstream(program()) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\"\n"
                                "mv \"$0.args.part\" \"$0.args\"\n";
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
    setenv("LVX_VIEWER", folder.c_str(), 1);
  }
  ~ViewerStandIn() { unsetenv("LVX_VIEWER"); }
  ViewerStandIn(const ViewerStandIn&) = delete;
  ViewerStandIn& operator=(const ViewerStandIn&) = delete;

  // The arguments of the last start, waited for; {"not started"} when none came.
  QStringList arguments() { return recordedLines(program().string() + ".args"); }

 private:
  std::filesystem::path program() const { return folder_ / "bin" / "LVXViewer"; }
  std::filesystem::path folder_;
};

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
  QStringList lines() { return recordedLines(program().string() + ".args"); }

 private:
  std::filesystem::path program() const { return std::filesystem::path(folder_) / "osgviewer"; }

  std::string folder_;
  ScopedVariable viewer_{"LVX_VIEWER", nullptr};
  ScopedVariable path_;
};

}  // namespace lvx::testing
