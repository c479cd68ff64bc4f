#pragma once

// Starts the separate viewer program on a scene's arguments.

#include <QString>
#include <QStringList>

class QWidget;

namespace lvx::scenecomposer {

// "<$LVX_VIEWER>/bin/LVXViewer" (relative to the current folder without the variable).
QString viewerProgramPath();
// Starts the viewer detached, with the arguments as they are and `workingDirectory` as its
// working folder (or its stand-in, master/toolkit/viewer_program.h); when it cannot be started,
// says so in an error box and returns false.
bool startViewer(QWidget* parent, const QStringList& arguments, const QString& workingDirectory);

}  // namespace lvx::scenecomposer
