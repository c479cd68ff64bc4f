#include "scenecomposer/viewer_launcher.h"

#include <QDir>
#include <QFileInfo>

#include "core/environment.h"
#include "master/toolkit/viewer_program.h"

namespace lvx::scenecomposer {

QString viewerProgramPath() {
  const auto directory = KVT::getEnvironmentVariable(KVT::viewerDirVariableName());
  return QDir(directory ? QString::fromStdString(*directory) : QString()).filePath("bin/LVXViewer");
}

bool startViewer(QWidget* parent, const QStringList& arguments, const QString& workingDirectory) {
  // Never searched on PATH: a bare name would let any program called LVXViewer stand in.
  return lvx::master::startViewerProgram(parent, QFileInfo(viewerProgramPath()).absoluteFilePath(),
                                         arguments, workingDirectory);
}

}  // namespace lvx::scenecomposer
