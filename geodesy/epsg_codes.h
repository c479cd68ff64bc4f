#pragma once

// The EPSG codes that name a coordinate system, for file forms that store codes rather than
// definitions.

#include <optional>

#include "geodesy/srs.h"

namespace KVT {

struct EpsgCodes {
  // At most one of the two horizontal codes is set.
  std::optional<int> projected;
  std::optional<int> geographic;
  std::optional<int> vertical;  // of a compound system
};

// Nothing set for a system known only by its definition (local frames, custom systems) or whose
// horizontal part has no EPSG code.
EpsgCodes epsgCodes(const SRS& srs);

}  // namespace KVT
