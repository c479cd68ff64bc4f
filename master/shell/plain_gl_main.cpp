// The second reference of the start-up benchmark: the least a Qt Widgets program with a 3D view
// does, one QOpenGLWidget in a shown window.

#include <QApplication>
#include <QOpenGLWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QOpenGLWidget view;
  view.setWindowTitle("Minimal OpenGL window");
  view.resize(800, 600);
  view.show();
  return app.exec();
}
