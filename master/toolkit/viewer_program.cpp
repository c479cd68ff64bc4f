/*
 * Works out how to start the viewer program and starts it detached from this process.
 * viewerCommand prefers the given program and falls back on "osgviewer" from the search path,
 * whose arguments and plug-in path have to be translated first. startViewerProgram runs the
 * result, and reports both a missing program and a failed start in one error box.
 */
#include "master/toolkit/viewer_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include <string>
#include <vector>

#include "core/environment.h"
#include "core/identity.h"
#include "master/toolkit/standard_boxes.h"
#include "viewer/lvx_project.h"
#include "viewer/scene_arguments.h"

namespace lvx::master {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("lvx::master", text); }

QString fromPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// The models the viewer's arguments name, as the stand-in takes them: absolute paths read
// through the plug-in's unlit pseudo-loader, server addresses as they are. A scene file that
// cannot be read goes as it is: the stand-in says why.
QStringList standInModels(const QStringList& arguments, const QString& workingDirectory) {
  std::vector<std::string> words;
  for (const QString& argument : arguments) words.push_back(argument.toStdString());
  // Relative model paths are resolved against the given working directory, or against this
  // process's own when none is given.
  const std::filesystem::path base = workingDirectory.isEmpty()
                                         ? std::filesystem::current_path()
                                         : std::filesystem::path(workingDirectory.toStdString());
  viewer::LVXProject project;
  if (!project.readArguments(words, base)) return arguments.mid(0, 1);
  QStringList models;
  const auto add = [&](const std::filesystem::path& model) {
    // Checked first, because joining a server address to a folder would spoil it.
    if (viewer::isServerAddress(model.string())) {
      models << fromPath(model);
      return;
    }
    // A relative model prefers the project's own base directory to the working directory.
    const std::filesystem::path local =
        model.is_absolute()
            ? model
            : (project.baseDirectory.empty() ? base : project.baseDirectory) / model;
    // The suffix goes after the real extension, so "/work/a.obj" becomes "/work/a.obj.unlit".
    models << fromPath(local) + QStringLiteral(".unlit");
  };
  for (const std::filesystem::path& model : project.models) add(model);
  if (!project.secondModel.empty()) add(project.secondModel);
  return models;
}

// A window of four fifths of the screen, in its middle: the stand-in would take the whole screen.
QStringList windowArguments() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // A room of 1280 x 800 at the origin gives a window of 1024 x 640 at (128, 80). The room's own
  // origin is added because the available area need not start at the screen's corner.
  const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  const int width = room.width() * 4 / 5, height = room.height() * 4 / 5;
  return {QStringLiteral("--window"), QString::number(room.x() + (room.width() - width) / 2),
          QString::number(room.y() + (room.height() - height) / 2), QString::number(width),
          QString::number(height)};
}

}  // namespace

// Returns nothing when neither program is found, and then fills lookedFor, if given, with a text
// for the user; on success lookedFor stays untouched.
std::optional<ViewerCommand> viewerCommand(const QString& viewer, const QStringList& arguments,
                                           const QString& workingDirectory, QString* lookedFor) {
  ViewerCommand command;
  command.workingDirectory = workingDirectory;
  // A full copy of this process's environment, since the child gets what is set here in place of
  // inheriting it.
  command.environment = QProcessEnvironment::systemEnvironment();
  const QFileInfo program(viewer);
  // The check for a file is needed as well, because folders can carry the executable permission
  // too.
  if (!viewer.isEmpty() && program.isFile() && program.isExecutable()) {
    command.program = program.absoluteFilePath();
    command.arguments = arguments;
    return command;
  }
  const QString standIn = QStandardPaths::findExecutable(QStringLiteral("osgviewer"));
  if (standIn.isEmpty()) {
    if (lookedFor)
      *lookedFor =
          translated(
              "Looked for the viewer program \"%1\" (%2) and for the scene-graph library's "
              "viewer \"osgviewer\" on the search path (PATH: %3); neither is there.")
              .arg(viewer.isEmpty() ? translated("no folder given") : viewer,
                   QString::fromLatin1(KVT::viewerDirVariableName()),
                   command.environment.value(QStringLiteral("PATH")));
    return std::nullopt;
  }
  command.program = standIn;
  command.standIn = true;
  command.arguments = standInModels(arguments, workingDirectory) + windowArguments();
  // The installation directory comes first, so its plug-ins are found before others; a path the
  // user had set is kept behind it.
  QString plugins = fromPath(KVT::installationDirectory());
  const QString previous = command.environment.value(QStringLiteral("OSG_LIBRARY_PATH"));
  if (!previous.isEmpty()) plugins += QLatin1Char(':') + previous;
  command.environment.insert(QStringLiteral("OSG_LIBRARY_PATH"), plugins);
  return command;
}

bool startViewerProgram(QWidget* parent, const QString& viewer, const QStringList& arguments,
                        const QString& workingDirectory) {
  QString lookedFor;
  const std::optional<ViewerCommand> command =
      viewerCommand(viewer, arguments, workingDirectory, &lookedFor);
  if (command) {
    QProcess process;
    process.setProgram(command->program);
    process.setArguments(command->arguments);
    process.setWorkingDirectory(command->workingDirectory);
    process.setProcessEnvironment(command->environment);
    // The started program lives on independently of the local QProcess, so leaving this scope does
    // not end it.
    if (process.startDetached()) return true;
    // Replaces the empty search report, so the box below has details in either case of failure.
    lookedFor = translated("\"%1\" could not be started.").arg(command->program);
  }
  showErrorBox(parent,
               translated("Failed to start %1 application.")
                   .arg(QString::fromStdString(KVT::viewerProgramName())),
               lookedFor);
  return false;
}

}  // namespace lvx::master
