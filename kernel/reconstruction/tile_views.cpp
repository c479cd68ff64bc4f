/*
 * Keeps a tile's views as positions into shared records, so that iterating, listing ids and saving
 * read those records, and only save copies the chosen ones.
 */
#include "kernel/reconstruction/tile_views.h"

#include <utility>

namespace MasterKernel {

TileViews::TileViews(std::shared_ptr<const KVT::Views> records,
                     std::vector<std::uint32_t> positions)
    : records_(std::move(records)), positions_(std::move(positions)) {
  // An empty selection lets go of the records and does not keep them alive; clear and rebind hold
  // to the same rule.
  if (positions_.empty()) records_.reset();
}

void TileViews::clear() {
  records_.reset();
  positions_.clear();
}

std::vector<std::int32_t> TileViews::ids() const {
  std::vector<std::int32_t> result;
  result.reserve(positions_.size());
  for (const KVT::View& view : *this) result.push_back(view.id);
  return result;
}

void TileViews::rebind(std::shared_ptr<const KVT::Views> records) {
  if (!positions_.empty()) records_ = std::move(records);
}

bool TileViews::save(const std::filesystem::path& path, std::ostream& progress) const {
  KVT::Views selected;
  for (const KVT::View& view : *this) selected.insert(view);
  return selected.save(path, progress);
}

}  // namespace MasterKernel
