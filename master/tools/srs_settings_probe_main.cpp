// Prints the recent and user-defined systems that the shared settings hold, one "<list>\t<name>\t
// <definition>" line each, as another run of the program reads them.

#include <QGuiApplication>
#include <QTextStream>

#include "master/tools/srs_handler.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QTextStream out(stdout);
  lvx::master::SRSHandler* handler = lvx::master::SRSHandler::instance();
  for (const auto& srs : handler->recentSRS())
    out << "recent\t" << srs.name << '\t' << srs.definition << '\n';
  for (const auto& srs : handler->userDefinedSRS())
    out << "user\t" << srs.name << '\t' << srs.definition << '\n';
  return 0;
}
