#pragma once

#include <filesystem>
#include <string>

#include "core/property_tree.h"
#include "kernel/project/master_item.h"

namespace MasterKernel {

class Block;

// "Reconstruction_" and the number: a reconstruction's id and the name of its folder.
std::string reconstructionFolderName(unsigned int number);

// A reconstruction of a block (kind 2), as far as the project model reaches it: its id, name,
// description, production counter and the unit names of its SRS axes. The rest of its block-file
// entry is kept as read and written back unchanged, so nothing of it is lost.
class Reconstruction : public MasterItem {
 public:
  // With an empty id, the id is the folder name of the block's next reconstruction number. The
  // name starts as the id.
  Reconstruction(Block* block, const std::string& id);
  // A copy of another reconstruction's identity and entry; the caller sets its block.
  Reconstruction(const Reconstruction& other);
  ~Reconstruction() override;

  ItemKind kind() const override { return ItemKind::Reconstruction; }
  MasterItem* parent() const override;
  int childCount() const override { return 0; }
  MasterItem* child(int) const override { return nullptr; }
  Project* project() override;
  Block* block() override { return block_; }
  Reconstruction* reconstruction() override { return this; }
  Block* parentBlock() const { return block_; }
  void setBlock(Block* block) { block_ = block; }

  const std::string& id() const { return id_; }
  void setId(const std::string& id) { id_ = id; }
  // The block folder joined with the id; empty when the block has no folder or the id cannot
  // name one.
  std::filesystem::path directory() const;

  // Returns NextProductionId, then increments it (it never wraps).
  unsigned int takeNextProductionId();
  unsigned int nextProductionId() const { return nextProductionId_; }

  bool isGeoreferenced() const;
  const std::string& srsXUnit() const { return units_[0]; }
  const std::string& srsYUnit() const { return units_[1]; }
  const std::string& srsZUnit() const { return units_[2]; }
  bool hasUniformSRSUnits() const { return units_[0] == units_[1] && units_[1] == units_[2]; }

  // Flag 8 moves the folder to a trash name and removes it (1 when that fails); 0 otherwise.
  int prepareRemoval(int flags);

 private:
  friend bool readReconstruction(const KVT::ptree&, Reconstruction&, KVT::ReadingContext&);
  friend void writeReconstruction(KVT::ptree&, const Reconstruction&, KVT::WritingContext&);

  Block* block_;
  std::string id_;
  unsigned int nextProductionId_ = 1;
  std::string units_[3];
  KVT::ptree entry_;  // the block-file entry as read
};

// Reads a "Reconstruction" entry into a reconstruction freshly made on its block: "Id" (an empty
// one gets the block's next number), "Name", "Description", "NextProductionId", and the SRS axis
// units of "SRS"; the whole entry is kept. False when the context has failed.
bool readReconstruction(const KVT::ptree& node, Reconstruction& reconstruction,
                        KVT::ReadingContext& context);
// Writes the entry as read, with the current id, name, description and production counter.
void writeReconstruction(KVT::ptree& node, const Reconstruction& reconstruction,
                         KVT::WritingContext& context);

}  // namespace MasterKernel
