#pragma once

// The program entry of LVXSettings: version answers, the graphics driver's profile, the dialog,
// and the saving of the job queue directory after OK.

#include <functional>

namespace lvx::settings {

class MainDialog;

// Runs the program; returns its exit code (0, 1 when the job queue directory cannot be stored,
// -1 after an uncaught exception).
int runSettingsTool(int argc, char** argv);

// The program from the dialog on, in a running application. `prepare`, when given, gets the
// dialog before anything is shown (tests set their seams there).
int runSettingsDialog(const std::function<void(MainDialog&)>& prepare = {});

}  // namespace lvx::settings
