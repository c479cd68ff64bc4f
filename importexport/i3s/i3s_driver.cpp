/*
 * Connects the scene layer export to the production driver interface. At submission, finalize
 * writes the layer from a node tree and keeps that tree; tileExtraData then looks up each job's
 * place in it. The tree, its production and its job count change together under one mutex, and
 * callers get a shared pointer, so a tree in use outlives its replacement.
 */
#include "importexport/i3s/i3s_driver.h"

#include "importexport/i3s/layer_export.h"
#include "importexport/i3s/node_export.h"
#include "importexport/i3s/production_tree.h"
#include "kernel/production/production.h"

namespace MasterKernel {

using namespace lvx::i3s;

std::filesystem::path I3S_productionDriver::outputSubDirectory(const std::filesystem::path&,
                                                               const std::string&) const {
  return {};
}

bool I3S_productionDriver::finalize(const Production& production) const {
  std::shared_ptr<const I3SProductionTree> tree = buildI3STopTree(production);
  // Building and writing happen before the lock is taken, so a slow store does not hold up threads
  // waiting in treeFor.
  const bool written = writeI3SLayer(production, production.resolvedDriverOptions(), *tree);
  std::lock_guard<std::mutex> lock(mutex_);
  // The tree is kept even when writing failed; the returned value alone reports that.
  treeProduction_ = &production;
  treeJobCount_ = production.jobs().size();
  tree_ = std::move(tree);
  return written;
}

std::shared_ptr<const I3SProductionTree> I3S_productionDriver::treeFor(
    const Production& production) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The job count guards against a production changed (or another one at the same address)
  // since the tree was built.
  if (!tree_ || treeProduction_ != &production || treeJobCount_ != production.jobs().size()) {
    // Built under the lock, so concurrent callers for one production wait for a single build.
    tree_ = buildI3STopTree(production);
    treeProduction_ = &production;
    treeJobCount_ = production.jobs().size();
  }
  return tree_;
}

bool I3S_productionDriver::tileExtraData(const ProductionJob& job, KVT::ptree& options) const {
  const Production* production = job.production();
  if (!production) return false;
  const std::optional<KVT::ptree> data =
      i3sAdditionalData(production->destination(), *treeFor(*production), job);
  if (!data) return false;
  options.put_child("AdditionalData", *data);
  return true;
}

std::filesystem::path I3S_productionDriver::tileFileName(const TileNodeReference& node) const {
  return i3sTileFileName(node.node);
}

bool I3S_productionDriver::produceTile(const KVT::TileModel& model) const {
  return writeI3STileNode(model, transformations_);
}

}  // namespace MasterKernel

namespace lvx::i3s {

void registerI3SProductionDriver() {
  MasterKernel::ProductionDriverManager::instance().replaceDriver(
      std::make_unique<MasterKernel::I3S_productionDriver>());
}

}  // namespace lvx::i3s
