// The main of every desktop test: one application object for all the tests of the program, made
// after the installation folder is isolated, and Qt's own file dialogs (never the desktop's), so
// that the modal-dialog driver can fill them.

#include <gtest/gtest.h>

#include <QApplication>

#include "testing/gui/gui_environment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lvx::testing::guiInstallDirectory();
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
