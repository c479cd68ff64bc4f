#pragma once

#include <filesystem>
#include <optional>

namespace lvx::testing {

// The folder of the real photo sets (shared/datasets beside the checkout), or nothing when it is
// absent. Tests that need it call GTEST_SKIP() with a message in that case.
std::optional<std::filesystem::path> datasetsDir();

}  // namespace lvx::testing
