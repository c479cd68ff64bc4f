#include "scenecomposer/viewer_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "core/environment.h"
#include "master/toolkit/standard_boxes.h"

namespace lvx::scenecomposer {

QString viewerProgramPath() {
  const auto directory = KVT::getEnvironmentVariable(KVT::viewerDirVariableName());
  return QDir(directory ? QString::fromStdString(*directory) : QString()).filePath("bin/LVXViewer");
}

bool startViewer(QWidget* parent, const QStringList& arguments, const QString& workingDirectory) {
  // Never searched on PATH: a bare name would let any program called LVXViewer stand in.
  const QString program = QFileInfo(viewerProgramPath()).absoluteFilePath();
  if (!QProcess::startDetached(program, arguments, workingDirectory)) {
    lvx::master::showErrorBox(
        parent, QCoreApplication::translate("LVXSceneComposer_mainWindow",
                                            "Failed to start Lumivox Viewer application."));
    return false;
  }
  return true;
}

}  // namespace lvx::scenecomposer
