/*
 * Exercises name lookup and unique naming on a project with a few blocks. Names are set directly
 * first, which allows gaps and duplicates, and the unique naming then has to cope with them. An
 * item without a parent covers the case where there are no siblings to compare with.
 */
#include "kernel/project/master_item.h"

#include <gtest/gtest.h>

#include "kernel/project/block.h"
#include "kernel/project/project.h"

namespace {

using MasterKernel::Block;
using MasterKernel::Project;

TEST(MasterItem, FindChildMatchesExactNames) {
  Project project;
  Block* a = project.addBlock(std::make_unique<Block>(&project, "A"));
  Block* b = project.addBlock(std::make_unique<Block>(&project, "B"));
  a->setName("Block");
  b->setName("");
  EXPECT_EQ(project.findChild("Block"), a);
  EXPECT_EQ(project.findChild("block"), nullptr);
  EXPECT_EQ(project.findChild("Block "), nullptr);
  // An empty name is matched like any other; it does not mean "not found".
  EXPECT_EQ(project.findChild(""), b);
  b->setName("x");
  EXPECT_EQ(project.findChild(""), nullptr);
  // A block with no children has nothing to search.
  EXPECT_EQ(a->findChild("anything"), nullptr);
}

TEST(MasterItem, UniqueNamesAmongSiblings) {
  Project project;
  Block* n = project.addBlock(std::make_unique<Block>(&project, "1"));
  Block* n3 = project.addBlock(std::make_unique<Block>(&project, "2"));
  Block* fresh = project.addBlock(std::make_unique<Block>(&project, "3"));
  n->setName("N");
  n3->setName("N (3)");
  fresh->setUniqueName("N");
  EXPECT_EQ(fresh->name(), "N (2)");
  fresh->setUniqueName("N (2)");  // its own name does not count
  EXPECT_EQ(fresh->name(), "N (2)");
  fresh->setUniqueName("Other");
  EXPECT_EQ(fresh->name(), "Other");
  // Now "N" and "N (2)" are both taken by siblings, so the next call must go on to 3.
  n3->setName("N (2)");
  fresh->setUniqueName("N");
  EXPECT_EQ(fresh->name(), "N (3)");

  EXPECT_FALSE(fresh->hasSiblingWithSameName());
  n3->setName("N (3)");
  EXPECT_TRUE(fresh->hasSiblingWithSameName());
  // The project is the root and has no siblings.
  EXPECT_FALSE(project.hasSiblingWithSameName());

  Block orphan(nullptr, "Alone");
  // Without a parent the call returns before the name is cleared, so the old one stays.
  orphan.setUniqueName("Different");
  EXPECT_EQ(orphan.name(), "Alone");
  EXPECT_FALSE(orphan.hasSiblingWithSameName());
}

}  // namespace
