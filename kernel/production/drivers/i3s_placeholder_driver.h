#pragma once

// The scene layer driver's place in the registry while the program has no scene layer export:
// it answers what the production definition needs (names, kind, capabilities, options) so a
// production stays readable and editable, and refuses to submit or write anything. Programs
// with the export put the real driver in its place at start-up
// (ProductionDriverManager::replaceDriver).

#include "kernel/production/production_driver.h"

namespace MasterKernel {

class I3SPlaceholder_productionDriver : public MeshProductionDriver {
 public:
  std::string key() const override { return "ESRI i3s"; }
  std::string displayName() const override;
  std::string description() const override;
  std::string formatKey() const override { return "i3s"; }
  void declareOptions(KVT::ptree& tree) const override;
  int productionKind() const override { return 1; }
  bool hasCapability(const std::string& name) const override;
  bool writeMetadata(const Production& production) const override;
  // False after "Error: This program cannot export ESRI i3s scene layers" on the error stream, so
  // that no job of the production is queued.
  bool finalize(const Production& production) const override;
  // Empty: this program does not name scene layer nodes.
  std::filesystem::path tileFileName(const TileNodeReference& node) const override;
  // False after the same line.
  bool produceTile(const KVT::TileModel& model) const override;
};

}  // namespace MasterKernel
