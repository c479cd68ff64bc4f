#pragma once

class QWidget;

namespace lvx::master {

// Starts the help viewer of the installation ("bin/assistant", Qt Assistant) on its collection
// ("doc/assistant/LVX-doc.qhc", the user manual built with the program); a missing viewer or
// collection, or a viewer that does not start, is reported in an error box whose details name the
// file looked for.
void showHelp(QWidget* parent);

}  // namespace lvx::master
