#pragma once

class QWidget;

namespace lvx::master {

// Starts the help viewer of the installation ("bin/assistant") on its collection
// ("doc/assistant/LVX-doc.qhc"); a missing viewer or collection, or a viewer that does not
// start, is reported in an error box.
void showHelp(QWidget* parent);

}  // namespace lvx::master
