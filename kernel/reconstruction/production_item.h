#pragma once

#include <cstdint>

#include "kernel/project/child_item.h"

namespace MasterKernel {

class InternalTile;

// A production as the reconstruction that owns it sees it: what a change of one of its tiles
// does to the jobs that cover that tile (by name). The production layer, above this one,
// implements it; the reconstruction asks its productions in their order.
class ProductionItem : public ChildItem {
 public:
  // After a reset of the tile's parts (InternalTile's Reset* bits), `hasGeometry` telling
  // whether it still has a model: each completed job that covers it becomes obsolete when its
  // output depends on those parts, and the driver hears of the reset.
  virtual void tileReset(InternalTile& tile, int parts, bool hasGeometry) = 0;
  // After the tile's texture was reset for new colour laws: each completed job that covers it
  // and uses the laws becomes obsolete.
  virtual void colorLawsReset(const InternalTile& tile) = 0;
  // The statuses of the jobs that cover the tile as a mask of bit(JobStatus), as last known.
  virtual std::int32_t tileJobStatuses(const InternalTile& tile) const = 0;
  // Refreshes the jobs that cover the tile.
  virtual void updateTileJobs(const InternalTile& tile) = 0;
  // Cancels those of the jobs that cover the tile whose status is in the mask; false when a
  // cancel failed.
  virtual bool cancelTileJobs(const InternalTile& tile, std::int32_t statuses) = 0;

 protected:
  ProductionItem() = default;
};

}  // namespace MasterKernel
