// LVXSceneComposer: edits the viewer's ".lvx" scene files.

#include <QApplication>
#include <QMessageBox>

#include <exception>
#include <memory>

#include "core/application.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "scenecomposer/main_window.h"

// Starts Qt, shows the main window, opens the first argument as a scene and runs the event loop.
// Opening after show() puts any error box over a visible window.
int main(int argc, char** argv) {
  int exitCode = 0;
  try {
    // Answered before the application exists, so that "--version" needs no display.
    if (KVT::beginRun(argc, argv)) return 0;
    KVT::registerModelFormats();
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName("Lumivox SceneComposer");
    auto window = std::make_unique<lvx::scenecomposer::LVXSceneComposer_mainWindow>();
    window->show();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) window->openSceneFile(arguments.at(1));
    exitCode = QApplication::exec();
    // Widgets need a living QApplication, so the window goes first.
    window.reset();
    application.reset();
  } catch (const std::exception& error) {
    int fallbackArgc = 1;
    // Unwinding has already destroyed the window and first QApplication, so another may be
    // created; it keeps a reference to fallbackArgc.
    QApplication application(fallbackArgc, argv);
    QMessageBox box(QMessageBox::Critical, "Fatal error ", error.what(), QMessageBox::Ok);
    box.exec();
    return -1;
  }
  return exitCode;
}
