#pragma once

// The start panel shown while no project is open: video tutorials and documentation on the left,
// a new project, the recent projects and an existing project on the right. The main window owns
// it, connects it and keeps it centred over its central widget.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include "master/toolkit/generic_ui_widget.h"

class QPushButton;

namespace Ui {
class w_masterWelcome;
}  // namespace Ui

namespace lvx::master {

using WelcomePage = GenericUiWidget<QWidget, Ui::w_masterWelcome>;

// The page over `parent`, with the documentation link and the version line written.
WelcomePage* createWelcomePage(QWidget* parent);

// At most this many recent projects get a button.
constexpr int kWelcomeRecentButtons = 5;

// Gives the page one button per project of `projects` (existing files, most recent first), up
// to kWelcomeRecentButtons, and no other: the file's complete base name, the path as tool tip and
// "target" property. Returns the buttons it had to make, for the caller to connect.
// "Open a recent project" shows when `showTitle`.
QList<QPushButton*> rebuildRecentProjectButtons(WelcomePage& page, const QStringList& projects,
                                                bool showTitle);

// The top-left corner that centres `size` in `area`; each halving truncates toward zero.
QPoint centeredTopLeft(const QRect& area, const QSize& size);

}  // namespace lvx::master
