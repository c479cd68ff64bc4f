#include "jobs/presets.h"

#include <iostream>

#include "jobs/preset_tree.h"

namespace MasterKernel {

namespace {

KVT::ptree stored(const KVT::Serializable& set) {
  KVT::ptree node;
  set.save(node);
  return node;
}

template <typename Set>
std::optional<Set> readPreset(const std::filesystem::path& path, const char* root) {
  Set set;
  if (!set.loadFromFile(path, true, root)) return std::nullopt;
  return set;
}

void printLoaded(const std::string& name, const KVT::ptree& set) {
  std::cout << "Preset '" << name << "' loaded:" << std::endl;
  KVT::printPropertyTree(set);
}

// Steps shared by both merges once the current settings hold a set: lay the loaded set over it.
template <typename Set>
void mergeSets(std::optional<Set>& current, const Set& loaded) {
  const KVT::ptree merged = KVT::mergePresetTree(stored(*current), stored(loaded));
  Set fresh;
  fresh.load(merged);
  current = std::move(fresh);
  std::cout << "Merged preset:" << std::endl;
  KVT::printPropertyTree(stored(*current));
}

}  // namespace

bool loadReconsParamsPreset(ReconstructionSettings& settings, const std::filesystem::path& path) {
  auto set = readPreset<lvx::jobs::ReconsParams>(path, "ReconsParams");
  if (!set) return false;
  settings.reconsParams = std::move(set);
  settings.presetName = path.stem().string();
  printLoaded(settings.presetName, stored(*settings.reconsParams));
  return true;
}

bool loadATParamsPreset(ATSettings& settings, const std::filesystem::path& path) {
  auto set = readPreset<lvx::jobs::ATParams>(path, "ATParams");
  if (!set) return false;
  const std::string name = path.stem().string();
  // The listing shows the set as the file held it, before it takes the preset name.
  const KVT::ptree asRead = stored(*set);
  settings.atParams = std::move(set);
  settings.atParams->description = name;
  settings.presetName = name;
  printLoaded(name, asRead);
  return true;
}

void mergeReconsParamsPreset(ReconstructionSettings& current,
                             const ReconstructionSettings& loaded) {
  current.presetName += " + " + loaded.presetName;
  if (!loaded.reconsParams) return;
  if (!current.reconsParams) current.reconsParams = loaded.reconsParams;
  mergeSets(current.reconsParams, *loaded.reconsParams);
}

void mergeATParamsPreset(ATSettings& current, const ATSettings& loaded) {
  current.presetName += " + " + loaded.presetName;
  if (!loaded.atParams) return;
  if (!current.atParams) current.atParams = loaded.atParams;
  current.atParams->description = current.presetName;
  mergeSets(current.atParams, *loaded.atParams);
}

}  // namespace MasterKernel
