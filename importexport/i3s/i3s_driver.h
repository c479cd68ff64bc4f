#pragma once

// The "ESRI i3s" production driver: a production written as a scene layer into one database of
// an HTTP document store (the production's destination), never to files. At submission,
// finalize builds the node tree of the production's tiles once, writes the layer and the tree's
// inner nodes, and keeps the tree for the job definitions that follow, each of which gets its
// tile's place in it (tileExtraData). In the worker, produceTile writes each level-of-detail
// node of a tile below that place. Names, options and capabilities are those of the registry's
// entry for the key (I3SPlaceholder_productionDriver), which this driver replaces at start-up.

#include <memory>
#include <mutex>

#include "importexport/i3s/node_export.h"
#include "kernel/production/drivers/i3s_placeholder_driver.h"

namespace lvx::i3s {
class I3SProductionTree;
}

namespace MasterKernel {

class I3S_productionDriver : public I3SPlaceholder_productionDriver {
 public:
  // The layer lives in a database: no output folder, so nothing is ever made of a folder named
  // after the URL.
  std::filesystem::path outputSubDirectory(const std::filesystem::path& outputDirectory,
                                           const std::string& jobName) const override;
  bool finalize(const Production& production) const override;
  // Adds "AdditionalData" (destination, the tile's node path and its parent's box); false, after
  // an "Error: " line, when the job's tile has no place in the tree.
  bool tileExtraData(const ProductionJob& job, KVT::ptree& options) const override;
  std::filesystem::path tileFileName(const TileNodeReference& node) const override;
  bool produceTile(const KVT::TileModel& model) const override;

 private:
  // The tree of the production finalized last (one build per submission); a submission that
  // does not finalize (an update) builds its own.
  std::shared_ptr<const lvx::i3s::I3SProductionTree> treeFor(const Production& production) const;

  mutable std::mutex mutex_;
  mutable const Production* treeProduction_ = nullptr;
  mutable std::size_t treeJobCount_ = 0;
  mutable std::shared_ptr<const lvx::i3s::I3SProductionTree> tree_;
  // Built once for all the nodes this driver writes.
  mutable lvx::i3s::I3SNodeTransformations transformations_;
};

}  // namespace MasterKernel

namespace lvx::i3s {

// Puts the scene layer export in place of the registry's "ESRI i3s" entry; programs that link
// lvx_i3s call it once at start, before any driver is used.
void registerI3SProductionDriver();

}  // namespace lvx::i3s
