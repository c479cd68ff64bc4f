/*
 * Checks the preset files of the installation against the table in the code, in both directions.
 * Each table entry is loaded from its file and compared by name and parameters, and the folder's
 * listing must then equal the names gathered on the way.
 */
#include "jobs/shipped_presets.h"

#include <gtest/gtest.h>

#include <set>

#include "jobs/presets.h"
#include "testing/capture.h"

namespace {

namespace fs = std::filesystem;

// The installation's presets folder holds exactly the shipped presets, each loading through the
// preset loader as the set of the table, under its own name.
TEST(ShippedPresets, TheInstallationHoldsEachAsALoadablePresetFile) {
  std::set<fs::path> files;
  // Only the file names are kept, so the comparison does not depend on where the installation
  // lies.
  for (const auto& entry : fs::directory_iterator(MasterKernel::presetsDirectory()))
    files.insert(entry.path().filename());
  std::set<fs::path> expected;
  for (const MasterKernel::ShippedPreset& preset : MasterKernel::shippedReconstructionPresets()) {
    SCOPED_TRACE(preset.name);
    expected.insert(preset.name + ".cfg");
    MasterKernel::ReconstructionSettings settings;
    std::string reason;
    const auto loaded = lvx::testing::capture([&] {
      return MasterKernel::loadReconsParamsPreset(
          settings, MasterKernel::presetsDirectory() / (preset.name + ".cfg"), &reason);
    });
    ASSERT_TRUE(loaded.ok) << reason;
    EXPECT_EQ(settings.presetName, preset.name);
    // An optional is compared with a plain set here, so settings left without parameters would
    // fail too.
    EXPECT_EQ(settings.reconsParams, preset.params);
  }
  EXPECT_EQ(files, expected);
  EXPECT_EQ(MasterKernel::shippedReconstructionPreset(MasterKernel::kQuickPreviewPreset),
            MasterKernel::shippedReconstructionPresets().front().params);
  EXPECT_THROW(MasterKernel::shippedReconstructionPreset("none"), std::invalid_argument);
}

}  // namespace
