// The reconstruction layer without the production layer, as a program that links nothing above
// it and makes no reconstruction itself: it reads a block's reconstructions, and refuses an entry
// with productions, which it could not keep.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/property_tree.h"
#include "kernel/project/block.h"
#include "kernel/project/child_item.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"

namespace {

using MasterKernel::ItemKind;

TEST(ChildKinds, TheReconstructionsOfABlockAreReadWhereProductionsAreNotPartOfTheProgram) {
  ASSERT_NE(MasterKernel::childKind(ItemKind::Reconstruction), nullptr)
      << "kept by the reconstruction library's link";
  ASSERT_EQ(MasterKernel::childKind(ItemKind::Production), nullptr);
  struct Case {
    const char* name;
    const char* reconstruction;
    bool read;
  };
  const Case cases[] = {
      {"without productions", "<Id>Reconstruction_7</Id>", true},
      {"with a production",
       "<Id>Reconstruction_7</Id><Production><Id>Production_1</Id></Production>", false},
  };
  for (const Case& c : cases) {
    KVT::ptree tree;
    std::istringstream in(std::string("<MasterBlock><Reconstruction>") + c.reconstruction +
                          "</Reconstruction></MasterBlock>");
    KVT::readPropertyTreeXml(in, tree);
    MasterKernel::Project project;
    MasterKernel::Block block(&project, "Block_1");
    block.setLoaded(false);
    EXPECT_EQ(block.readFile(tree).ok(), c.read) << c.name;
    if (!c.read) {
      EXPECT_TRUE(block.reconstructions().empty()) << c.name;
      continue;
    }
    ASSERT_EQ(block.reconstructions().size(), 1u) << c.name;
    EXPECT_EQ(block.reconstructions()[0]->id(), "Reconstruction_7") << c.name;
    EXPECT_EQ(block.reconstructions()[0]->parentBlock(), &block) << c.name;
  }
}

}  // namespace
