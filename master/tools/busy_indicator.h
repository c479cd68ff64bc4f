#pragma once

// The small title-less window with a message and an endless bar that long operations on the GUI
// thread show. Use: construct with the caller's widget and Qt::CustomizeWindowHint, setupUi(&it),
// set the application name as title and the message, show, process events without user input.

#include <QDialog>

#include "master/toolkit/inherited_ui_widget.h"
#include "ui_w_busy.h"

namespace lvx::master {

using BusyIndicator = InheritedUiWidget<QDialog, Ui_w_busy>;

}  // namespace lvx::master
