#pragma once

#include <filesystem>
#include <string>

#include "jobs/at_settings.h"
#include "jobs/reconstruction_settings.h"

namespace MasterKernel {

// Presets: parameter sets saved in enciphered files of their own (root "ReconsParams" or
// "ATParams"), named after the file's stem. Saving is the settings' saveParamsPreset.
//
// Loading reads a fresh set from the file; on failure it prints the reader's lines on the error
// stream, returns false and leaves the settings untouched, and `reason` (when given) says why in
// the user's words. A set that this version cannot take whole is refused too ("Error: Refused
// preset file ..."): of another version (the set's or a group's version attribute is not 1), an
// option this version does not know, or a value that is not of its option's kind. On success the
// settings take the set and the stem as preset name (an AT set also as its description), and
// "Preset '<stem>' loaded:" and the set's listing are printed on the standard output.
bool loadReconsParamsPreset(ReconstructionSettings& settings, const std::filesystem::path& path,
                            std::string* reason = nullptr);
bool loadATParamsPreset(ATSettings& settings, const std::filesystem::path& path,
                        std::string* reason = nullptr);

// Merging names the current settings "<current> + <loaded>" and lays the loaded set over the
// current one: the loaded preset wins for every option it sets, options only the current set has
// stay, groups only the loaded set has are added; nothing is removed. Without a loaded set only
// the name changes; without a current set the current settings take a copy of the loaded one.
// Prints "Merged preset:" and the new set's listing on the standard output.
void mergeReconsParamsPreset(ReconstructionSettings& current, const ReconstructionSettings& loaded);
void mergeATParamsPreset(ATSettings& current, const ATSettings& loaded);

}  // namespace MasterKernel
