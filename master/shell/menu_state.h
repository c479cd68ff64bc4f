#pragma once

// Which entries of the Block, Reconstruction and Production menus fit the current project item,
// worked out from the model each time a menu opens.

namespace MasterKernel {
class MasterItem;
}  // namespace MasterKernel

namespace lvx::master {

struct BlockMenuState {
  bool newBlock = false;
  bool importBlocks = false;
  bool submitAT = false;
  bool cancelAT = false;
  bool resubmitAT = false;
  bool split = false;
  bool extract = false;
  bool exportXML = false;
  bool exportKML = false;
  bool exportATLog = false;
  bool clone = false;
  bool remove = false;
  bool load = false;
  bool unload = false;
  // Exactly one of Load and Unload shows.
  bool loadVisible = true;
  bool unloadVisible = false;
};

struct ReconstructionMenuState {
  bool create = false;
  bool qualityControl = false;
  bool colorEqualization = false;
  bool exportTilingKML = false;
  bool clone = false;
  bool remove = false;
};

struct ProductionMenuState {
  bool submitNew = false;
  bool resubmit = false;
  bool submitUpdate = false;
  bool cancel = false;
  bool remove = false;
};

// `item` may be null (no project open or nothing selected).
BlockMenuState blockMenuState(MasterKernel::MasterItem* item);
// Both below may bring the reconstruction's tile layout up to date first.
ReconstructionMenuState reconstructionMenuState(MasterKernel::MasterItem* item);
ProductionMenuState productionMenuState(MasterKernel::MasterItem* item);

}  // namespace lvx::master
