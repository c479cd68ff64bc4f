#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/matrix3.h"

namespace KVT {

// A half-space a . X + b >= 0: the three coefficients a, then b.
using HalfSpace = std::array<double, 4>;

// Points (the positions of tracks) sorted into the cells of a regular grid over their bounding
// box, so that a query by an intersection of half-spaces (a view's image pyramid) visits only the
// cells that can meet it. Points that are not finite are left out.
class TrackGrid {
 public:
  // The `count` points position(0), ..., position(count - 1): about `tracksPerCell` per cell on
  // average, at most 2^18 cells.
  TrackGrid(size_t count, const std::function<const Vec3&(size_t)>& position,
            size_t tracksPerCell = 64);

  // Calls visit(index) for every track of a cell that is not entirely outside one of the
  // half-spaces (with a tolerance, so that no track on a boundary is missed). The other tracks
  // lie outside the intersection; the visited ones may too.
  template <class Visit>
  void forEachNear(const std::vector<HalfSpace>& halfSpaces, Visit visit) const;

 private:
  bool cellMayMeet(int x, int y, int z, const std::vector<HalfSpace>& halfSpaces) const;

  Vec3 lower_{0, 0, 0};
  Vec3 cellSize_{1, 1, 1};
  std::array<int, 3> cells_{0, 0, 0};
  double scale_ = 0;                 // largest coordinate magnitude, for the tolerance
  std::vector<uint32_t> cellStart_;  // tracks of cell c: indices_[cellStart_[c], cellStart_[c+1])
  std::vector<uint32_t> indices_;
};

template <class Visit>
void TrackGrid::forEachNear(const std::vector<HalfSpace>& halfSpaces, Visit visit) const {
  for (int z = 0; z < cells_[2]; ++z)
    for (int y = 0; y < cells_[1]; ++y)
      for (int x = 0; x < cells_[0]; ++x) {
        const size_t c = (static_cast<size_t>(z) * cells_[1] + y) * cells_[0] + x;
        if (cellStart_[c] == cellStart_[c + 1] || !cellMayMeet(x, y, z, halfSpaces)) continue;
        for (uint32_t k = cellStart_[c]; k < cellStart_[c + 1]; ++k) visit(indices_[k]);
      }
}

}  // namespace KVT
