/*
 * Hands the command line to runSettingsTool and returns its result as exit code.
 */
#include "settings/settings_program.h"

int main(int argc, char** argv) { return lvx::settings::runSettingsTool(argc, argv); }
