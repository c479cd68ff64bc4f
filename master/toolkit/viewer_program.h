#pragma once

// Starting the separate viewer program on models and scenes. Where that program is absent, as it
// is on this platform, the scene-graph library's own viewer stands in for it: "osgviewer" found
// on the search path, with the suite's model plug-in on its plug-in path (OSG_LIBRARY_PATH names
// the installation folder, which holds "osgPlugins-<version>"), given the models that the
// arguments name (a scene file's models, a second model) in a window of the screen's size. Local
// models go through the plug-in's unlit pseudo-loader ("<file>.unlit"), so that the stand-in draws
// them unlit as the viewer does.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace lvx::master {

struct ViewerCommand {
  QString program;
  QStringList arguments;
  QString workingDirectory;
  QProcessEnvironment environment;
  bool standIn = false;  // the scene-graph library's viewer
};

// How the viewer is started on `arguments` (a model or scene file first, then viewer options,
// relative paths against `workingDirectory`, the current folder when empty): `viewer` when it is
// an executable file, else the stand-in. None when neither is there; `lookedFor` then says what
// was looked for and where.
std::optional<ViewerCommand> viewerCommand(const QString& viewer, const QStringList& arguments,
                                           const QString& workingDirectory, QString* lookedFor);

// Starts the viewer detached (not waited for) as viewerCommand says. When it cannot be started, a
// critical box "Failed to start %1 application." (the viewer program's name) whose details say
// what was looked for and where; false then.
bool startViewerProgram(QWidget* parent, const QString& viewer, const QStringList& arguments,
                        const QString& workingDirectory = {});

}  // namespace lvx::master
