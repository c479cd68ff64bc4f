#pragma once

#include <memory>
#include <string>

namespace MasterKernel {

class Project;
class Block;
class Reconstruction;
class Production;
class ItemStatusMonitor;

// Kinds of the items of a project tree.
enum class ItemKind : int { Project = 0, Block = 1, Reconstruction = 2, Production = 3 };

// Base of the four items of a project tree: the project at the root, its blocks, their
// reconstructions and the reconstructions' productions. An item owns its children and deletes
// them with itself; a child keeps a plain pointer to its parent. The typed accessors (project,
// block, reconstruction, production) give the item of that kind that this item is or belongs to,
// or null where there is none; the downcasts (asProject, ...) give the item itself when it is of
// that kind and null otherwise.
class MasterItem {
 public:
  MasterItem(const MasterItem&) = delete;
  MasterItem& operator=(const MasterItem&) = delete;
  virtual ~MasterItem() = default;

  virtual ItemKind kind() const = 0;
  virtual MasterItem* parent() const = 0;
  virtual int childCount() const = 0;
  // The child at an index from 0 to childCount() - 1, in list order; null outside that range.
  virtual MasterItem* child(int index) const = 0;
  // The first child whose name equals the given one exactly (letter case counts); null when none.
  MasterItem* findChild(const std::string& name) const;

  const std::string& name() const { return name_; }  // UTF-8
  virtual void setName(const std::string& name) { name_ = name; }
  const std::string& description() const { return description_; }
  void setDescription(const std::string& text) { description_ = text; }

  virtual Project* project() = 0;
  virtual Block* block() { return nullptr; }
  virtual Reconstruction* reconstruction() { return nullptr; }
  virtual Production* production() { return nullptr; }

  // Null for a null item or an item of another kind.
  static Project* asProject(MasterItem* item);
  static Block* asBlock(MasterItem* item);
  static Reconstruction* asReconstruction(MasterItem* item);
  static Production* asProduction(MasterItem* item);
  static const Project* asProject(const MasterItem* item);
  static const Block* asBlock(const MasterItem* item);
  static const Reconstruction* asReconstruction(const MasterItem* item);
  static const Production* asProduction(const MasterItem* item);

  // The monitor that follows this item's jobs or tiles in the background; null for an item that
  // has none (the project).
  virtual std::shared_ptr<ItemStatusMonitor> createStatusMonitor() const { return nullptr; }

  // Whether another child of the parent (by identity) has exactly this item's name; false
  // without a parent.
  bool hasSiblingWithSameName() const;
  // Names the item `name`, or "<name> (n)" with the first n from 2 that no sibling has. An item
  // without a parent keeps its name.
  void setUniqueName(const std::string& name);

 protected:
  MasterItem() = default;

 private:
  std::string name_;
  std::string description_;
};

}  // namespace MasterKernel
