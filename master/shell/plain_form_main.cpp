// The reference of the start-up benchmark: plain Qt showing a QMainWindow built from LVXMaster's
// form and compiled-in pictures, and nothing else.

#include <QApplication>
#include <QMainWindow>

#include "ui_LVXMaster_mainWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  Ui::LVXMaster_mainWindow form;
  form.setupUi(&window);
  window.setWindowTitle("Lumivox Master");
  window.show();
  return app.exec();
}
