/*
 * Chooses by driver first; for drivers that write files it builds a path from the project's folder
 * and the production's name, looking at the disk but creating nothing.
 */
#include "master/pages/production/production_destination.h"

#include <QFileInfo>

#include "kernel/production/production.h"
#include "kernel/project/project.h"
#include "master/toolkit/file_names.h"

namespace lvx::master {

QString defaultProductionDestination(const MasterKernel::Production& production,
                                     const QString& storeHost) {
  const std::string& driver = production.driverName();
  if (driver == "Internal") return QString();
  if (driver == "ESRI i3s") return QStringLiteral("http://%1:5984/lvx_output").arg(storeHost);
  auto& item = const_cast<MasterKernel::Production&>(production);
  const MasterKernel::Project* project = item.project();
  if (!project || project->productionsDirectory().empty()) return QString();
  const QString folder =
      QString::fromStdString(project->productionsDirectory().string()).replace('\\', '/');
  const QString base =
      folder + '/' + sanitizeFileName(QString::fromStdString(production.name()), '_');
  QString path = base;
  // The number is added to base, not to the last path: with "Facade" and "Facade (2)" present the
  // result is "Facade (3)". A plain file of that name counts as taken too.
  for (int number = 2; QFileInfo::exists(path); ++number)
    path = base + QStringLiteral(" (%1)").arg(number);
  return path;
}

}  // namespace lvx::master
