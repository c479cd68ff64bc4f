#include "kernel/reconstruction/reconstruction.h"

#include <limits>

#include "geodesy/srs.h"
#include "kernel/project/block.h"
#include "kernel/project/file_utilities.h"
#include "kernel/project/item_watch.h"
#include "kernel/project/model_functions.h"

namespace MasterKernel {

namespace {

const char* const kUnitless = "unit";

// Replaces the first child under the key, or appends one when there is none.
void putFirst(KVT::ptree& node, const std::string& key, const std::string& text) {
  if (KVT::ptree* child = KVT::firstChild(node, key))
    child->data() = text;
  else
    node.push_back({key, KVT::ptree(text)});
}

}  // namespace

std::string reconstructionFolderName(unsigned int number) {
  return "Reconstruction_" + std::to_string(number);
}

Reconstruction::Reconstruction(Block* block, const std::string& id)
    : block_(block), units_{kUnitless, kUnitless, kUnitless} {
  id_ = id.empty() && block ? reconstructionFolderName(block->takeNextReconstructionId()) : id;
  setName(id_);
}

Reconstruction::Reconstruction(const Reconstruction& other)
    : MasterItem(),
      block_(other.block_),
      id_(other.id_),
      nextProductionId_(other.nextProductionId_),
      units_{other.units_[0], other.units_[1], other.units_[2]},
      entry_(other.entry_) {
  setName(other.name());
  setDescription(other.description());
}

Reconstruction::~Reconstruction() { forgetWatchedItem(this); }

MasterItem* Reconstruction::parent() const { return block_; }

Project* Reconstruction::project() { return block_ ? block_->project() : nullptr; }

std::filesystem::path Reconstruction::directory() const {
  if (!block_ || !isPathComponent(id_)) return {};
  const std::filesystem::path folder = block_->directory();
  return folder.empty() ? folder : folder / id_;
}

unsigned int Reconstruction::takeNextProductionId() {
  const unsigned int id = nextProductionId_;
  if (nextProductionId_ < std::numeric_limits<unsigned int>::max()) ++nextProductionId_;
  return id;
}

bool Reconstruction::isGeoreferenced() const { return block_ && block_->isGeoreferenced(); }

int Reconstruction::prepareRemoval(int flags) {
  if (!(flags & 8)) return 0;
  const std::filesystem::path folder = directory();
  return !folder.empty() && KVT::renameToTrash(folder) ? 0 : 1;
}

bool readReconstruction(const KVT::ptree& node, Reconstruction& r, KVT::ReadingContext& context) {
  r.entry_ = node;
  KVT::readChild(node, "Id", r.id_, &context);
  if (r.id_.empty() && r.block_)
    r.id_ = reconstructionFolderName(r.block_->takeNextReconstructionId());
  std::string text;
  if (KVT::readUserText(node, "Name", text, &context)) r.setName(text);
  if (KVT::readUserText(node, "Description", text, &context)) r.setDescription(text);
  r.nextProductionId_ = 1;
  KVT::readChild(node, "NextProductionId", r.nextProductionId_, &context);
  std::optional<std::string> srs;
  KVT::readChild(node, "SRS", srs, &context);
  if (srs) {
    const KVT::SRS system(*srs);
    r.units_[0] = system.unitX;
    r.units_[1] = system.unitY;
    r.units_[2] = system.unitZ;
  }
  return !context.failed();
}

void writeReconstruction(KVT::ptree& node, const Reconstruction& r, KVT::WritingContext&) {
  node = r.entry_;
  putFirst(node, "Id", r.id());
  putFirst(node, "Name", r.name());
  putFirst(node, "Description", r.description());
  putFirst(node, "NextProductionId", std::to_string(r.nextProductionId()));
}

}  // namespace MasterKernel
