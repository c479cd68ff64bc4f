/*
 * Exercises the item tree of a project: looking up children by name, picking names that are unique
 * among siblings, and casting a base item down to its real kind. The first two tests need nothing
 * but blocks under a project, while the cast test builds one item of each kind, nested from
 * project to production. The add calls take a unique_ptr and return a raw pointer, which the tests
 * use while the project is in scope.
 */
#include "kernel/project/master_item.h"

#include <gtest/gtest.h>

#include <array>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"

namespace {

using MasterKernel::Block;
using MasterKernel::ItemKind;
using MasterKernel::MasterItem;
using MasterKernel::Production;
using MasterKernel::Project;
using MasterKernel::Reconstruction;

TEST(MasterItem, FindChildMatchesExactNames) {
  Project project;
  Block* a = project.addBlock(std::make_unique<Block>(&project, "A"));
  Block* b = project.addBlock(std::make_unique<Block>(&project, "B"));
  a->setName("Block");
  b->setName("");
  // The match is case-sensitive and trims nothing, and an empty name is looked up like any other,
  // so it finds b.
  EXPECT_EQ(project.findChild("Block"), a);
  EXPECT_EQ(project.findChild("block"), nullptr);
  EXPECT_EQ(project.findChild("Block "), nullptr);
  EXPECT_EQ(project.findChild(""), b);
  // Lookup follows the current names: once b is renamed, no child has the empty name.
  b->setName("x");
  EXPECT_EQ(project.findChild(""), nullptr);
  EXPECT_EQ(a->findChild("anything"), nullptr);
}

TEST(MasterItem, UniqueNamesAmongSiblings) {
  Project project;
  Block* n = project.addBlock(std::make_unique<Block>(&project, "1"));
  Block* n3 = project.addBlock(std::make_unique<Block>(&project, "2"));
  Block* fresh = project.addBlock(std::make_unique<Block>(&project, "3"));
  n->setName("N");
  n3->setName("N (3)");
  // "N" is taken and "N (2)" is free, so the first free number from 2 up wins, although "N (3)" is
  // in use.
  fresh->setUniqueName("N");
  EXPECT_EQ(fresh->name(), "N (2)");
  fresh->setUniqueName("N (2)");  // its own name does not count
  EXPECT_EQ(fresh->name(), "N (2)");
  fresh->setUniqueName("Other");
  EXPECT_EQ(fresh->name(), "Other");
  // Now "N" and "N (2)" both belong to siblings, so the search moves on to 3.
  n3->setName("N (2)");
  fresh->setUniqueName("N");
  EXPECT_EQ(fresh->name(), "N (3)");

  EXPECT_FALSE(fresh->hasSiblingWithSameName());
  // setName accepts a name that a sibling already has, which is how two blocks come to share "N
  // (3)" here.
  n3->setName("N (3)");
  EXPECT_TRUE(fresh->hasSiblingWithSameName());
  EXPECT_FALSE(project.hasSiblingWithSameName());

  // Without a parent there are no siblings to compare with, and setUniqueName leaves the name as
  // it was.
  Block orphan(nullptr, "Alone");
  orphan.setUniqueName("Different");
  EXPECT_EQ(orphan.name(), "Alone");
  EXPECT_FALSE(orphan.hasSiblingWithSameName());
}

TEST(MasterItem, DowncastsGiveTheItemOnlyForItsOwnKind) {
  Project project;
  Block* block = project.addBlock(std::make_unique<Block>(&project, "B"));
  Reconstruction* recons =
      block->addReconstruction(std::make_unique<Reconstruction>(block, "Reconstruction_1"));
  Production* production = recons->addProduction(std::make_unique<Production>(recons));

  struct Case {
    MasterItem* item;
    ItemKind kind;
  };
  const std::array<Case, 4> cases{{{&project, ItemKind::Project},
                                   {block, ItemKind::Block},
                                   {recons, ItemKind::Reconstruction},
                                   {production, ItemKind::Production}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    ASSERT_EQ(c.item->kind(), c.kind);
    const MasterItem* constItem = c.item;
    // Both overloads must return the item's own address for the matching kind and null for the
    // other three. Comparing as void pointers also requires the cast to leave the address
    // unchanged.
    const auto expect = [&](const void* cast, const void* constCast, ItemKind kind) {
      const void* wanted = c.kind == kind ? c.item : nullptr;
      EXPECT_EQ(cast, wanted);
      EXPECT_EQ(constCast, wanted);
    };
    expect(MasterItem::asProject(c.item), MasterItem::asProject(constItem), ItemKind::Project);
    expect(MasterItem::asBlock(c.item), MasterItem::asBlock(constItem), ItemKind::Block);
    expect(MasterItem::asReconstruction(c.item), MasterItem::asReconstruction(constItem),
           ItemKind::Reconstruction);
    expect(MasterItem::asProduction(c.item), MasterItem::asProduction(constItem),
           ItemKind::Production);
  }

  MasterItem* none = nullptr;
  EXPECT_EQ(MasterItem::asProject(none), nullptr);
  EXPECT_EQ(MasterItem::asBlock(none), nullptr);
  EXPECT_EQ(MasterItem::asReconstruction(none), nullptr);
  EXPECT_EQ(MasterItem::asProduction(none), nullptr);

  // The typed accessors still give the owning items: the downcasts do not replace them.
  EXPECT_EQ(production->project(), &project);
  EXPECT_EQ(production->block(), block);
  EXPECT_EQ(production->reconstruction(), recons);
  // The cast looks at the item itself and does not climb to the reconstruction that owns it.
  EXPECT_EQ(MasterItem::asReconstruction(production), nullptr);
}

}  // namespace
