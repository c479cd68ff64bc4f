// The project layer alone, as a program that links nothing above it: a block keeps only the
// children whose layer is part of the program, and refuses an entry it cannot keep.
#include "kernel/project/child_item.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/property_tree.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"

namespace {

using MasterKernel::Block;
using MasterKernel::ChildItem;
using MasterKernel::ItemKind;
using MasterKernel::MasterItem;

KVT::ptree blockFile(const std::string& entries) {
  KVT::ptree tree;
  std::istringstream in("<MasterBlock><Name>From file</Name>" + entries + "</MasterBlock>");
  KVT::readPropertyTreeXml(in, tree);
  return tree;
}

TEST(ChildItems,
     ABlockEntryWithAReconstructionIsRefusedWhereReconstructionsAreNotPartOfTheProgram) {
  ASSERT_EQ(MasterKernel::childKind(ItemKind::Reconstruction), nullptr);
  MasterKernel::Project project;
  Block block(&project, "Block_1");
  block.setName("Mine");
  block.setLoaded(false);
  ASSERT_TRUE(block.readFile(blockFile("")).ok());
  EXPECT_EQ(block.name(), "Mine");

  // Reading it without the reconstruction would drop it from the file at the next save.
  const MasterKernel::FileStatus status =
      block.readFile(blockFile("<Reconstruction><Id>Reconstruction_7</Id></Reconstruction>"
                               "<NextReconstructionId>8</NextReconstructionId>"));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(block.nextReconstructionId(), 1u) << "a failed read leaves the block as it was";
  EXPECT_TRUE(block.reconstructions().empty());
}

// An item of the layer above that is not a reconstruction.
class OtherChild : public ChildItem {
 public:
  ItemKind kind() const override { return ItemKind::Production; }
  MasterItem* parent() const override { return nullptr; }
  int childCount() const override { return 0; }
  MasterItem* child(int) const override { return nullptr; }
  MasterKernel::Project* project() override { return nullptr; }
  const std::string& id() const override { return id_; }
  std::unique_ptr<ChildItem> copyFor(MasterItem&) const override {
    return std::make_unique<OtherChild>();
  }
  void setParentItem(MasterItem&) override {}
  int discard(int) override { return 0; }
  bool givesNumberBack(int) const override { return false; }
  void write(KVT::ptree&, KVT::WritingContext&) const override {}

 private:
  std::string id_ = "Production_1";
};

TEST(ChildItems, ABlockTakesNothingButReconstructions) {
  Block block(nullptr, "Block_1");
  EXPECT_THROW(block.adoptReconstruction(std::make_unique<OtherChild>()), std::invalid_argument);
  EXPECT_THROW(block.adoptReconstruction(nullptr), std::invalid_argument);
  EXPECT_TRUE(block.reconstructions().empty());
}

}  // namespace
