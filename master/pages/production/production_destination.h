#pragma once

// Where a new production writes its results unless the user says otherwise.

#include <QString>

namespace MasterKernel {
class Production;
}  // namespace MasterKernel

namespace lvx::master {

// For "Internal" the empty text (the results stay in the project); for "ESRI i3s" the default
// document store "http://<storeHost>:5984/lvx_output"; otherwise a folder of the project's
// "Productions" folder named after the production (made a plain file name, so that no name
// leads outside), numbered " (2)", " (3)", ... when that folder exists. Empty when the project
// has no folder yet.
QString defaultProductionDestination(const MasterKernel::Production& production,
                                     const QString& storeHost);

}  // namespace lvx::master
