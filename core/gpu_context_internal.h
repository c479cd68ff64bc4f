#pragma once

// What the tests of the GPU layer need beyond core/gpu_context.h: the vendor rules and memory
// figures of cards this machine does not have.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/gpu_context.h"

namespace KVT {

// The AMD/ATI memory figures from what the driver answers: `associationMegabytes`, the RAM of
// the first associated GPU (absent when the association query is missing or fails), and the
// texture-pool figures of the ATI memory extension (absent without it). False without the
// association: the total is then unknown. A pool figure of 0 leaves `available` as it was.
bool amdMemoryInfo(std::optional<uint32_t> associationMegabytes,
                   std::optional<std::array<int32_t, 4>> texturePool, uint32_t& total,
                   uint32_t& available);

// Test seams, process-wide, for tests only (no option reaches them): the vendor flags an
// initialised context reports, and the answer of getMemoryInfo. Empty restores the real ones.
void setVendorOverride(std::optional<VendorFlags> flags);
using MemoryQuery = std::function<bool(uint32_t& total, uint32_t& available)>;
void setMemoryQueryOverride(MemoryQuery query);

}  // namespace KVT
