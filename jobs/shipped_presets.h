#pragma once

// The reconstruction presets the installation ships, in "data/presets", for a machine whose
// OpenGL is a software renderer: their names say what each is for, and "Load preset..." opens in
// their folder. Each sets the tool values of every geometry precision, so that it does what its
// name says whatever precision the reconstruction has.

#include <filesystem>
#include <string>
#include <vector>

#include "jobs/recons_params.h"

namespace MasterKernel {

struct ShippedPreset {
  std::string name;  // the file's stem, shown as the preset's name
  lvx::jobs::ReconsParams params;
};

// Matching and refinement at an eighth of the photos' size, texturing at a quarter: a first
// model of a small set in minutes.
extern const char* const kQuickPreviewPreset;
// Matching and refinement at a quarter, texturing at half the size: more detail for an hour's
// computing on a small set.
extern const char* const kDraftPreset;

std::vector<ShippedPreset> shippedReconstructionPresets();
// The shipped preset of that name; a name the list lacks is a caller's mistake
// (std::invalid_argument).
lvx::jobs::ReconsParams shippedReconstructionPreset(const std::string& name);

// "<install>/data/presets", where the shipped presets lie.
std::filesystem::path presetsDirectory();

}  // namespace MasterKernel
