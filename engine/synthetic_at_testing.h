#pragma once

// AT jobs of a small synthetic block for the tests that run the built AT worker under the built
// engine: the block's input AT, its photos and the job's definition, as the AT item submits them.

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/property_tree.h"
#include "data/calib.h"
#include "engine/engine_testing.h"
#include "testing/synthetic_block.h"

namespace lvx::testing {

struct SyntheticATJob {
  KVT::Job job;
  KVT::Calib at;
  std::filesystem::path block;  // the block's folder: the job's item
};

// Submits the job of `description` (its item path the block's id) on a synthetic block of
// `options`, each photo written at its path by `writePhoto`, positioning "Arbitrary" and the
// estimation policies given ("RotationPolicy" ... "TiePointsPolicy"; the others "Keep").
inline SyntheticATJob submitSyntheticAT(
    EngineWorld& world, TestJobDescription description, const SyntheticBlockOptions& options,
    const std::map<std::string, std::string>& policies,
    const std::function<void(const std::filesystem::path&, const KVT::Photo&)>& writePhoto) {
  SyntheticATJob made;
  made.job = world.submit(description, "");
  made.block = *made.job.itemDirectory();
  made.at = makeSyntheticBlock(options).calib;
  EXPECT_TRUE(made.at.save(made.block / "AT0.bin", KVT::Calib::kAllSections));
  for (const KVT::Photo& photo : made.at.photos) {
    std::filesystem::create_directories((made.block / photo.imagePath).parent_path());
    writePhoto(made.block / photo.imagePath, photo);
  }
  KVT::ptree definition;
  definition.put("JobDefinition.Project.Block.AT.Job.ProjectPath", world.project().string());
  definition.put("JobDefinition.Project.Block.Id", description.itemPath);
  definition.put("JobDefinition.Project.Block.AT.PositioningMode", "Arbitrary");
  for (const char* key : {"RotationPolicy", "CenterPolicy", "FocalPolicy", "PrincipalPolicy",
                          "RadialPolicy", "TangentialPolicy", "TiePointsPolicy"}) {
    const auto given = policies.find(key);
    definition.put(std::string("JobDefinition.Project.Block.AT.Settings.") + key,
                   given == policies.end() ? "Keep" : given->second);
  }
  EXPECT_TRUE(KVT::savePropertyTree(definition, *made.job.definitionFilePath(), true));
  return made;
}

}  // namespace lvx::testing
