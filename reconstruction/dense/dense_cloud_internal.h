#pragma once

// The pair cache reader, for tests.

#include <filesystem>
#include <string>

#include "data/tracks.h"
#include "data/view.h"

namespace lvx::reconstruction {

// The pair's points from its cache file, mapped from the camera frame of the pair's first view
// to world coordinates. False, with `out` unchanged, when the file cannot be read or records
// other cameras than `fingerprint` (a message on the standard output); a `legacy` file without
// any fingerprint is read as it is.
bool readPairCache(const std::filesystem::path& path, bool legacy, const KVT::View& first,
                   const std::string& fingerprint, KVT::Tracks& out);

}  // namespace lvx::reconstruction
