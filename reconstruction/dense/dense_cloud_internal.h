#pragma once

// The pair cache reader and the clusters' visibility check, for tests.

#include <filesystem>
#include <string>

#include "data/tracks.h"
#include "data/view.h"
#include "data/views.h"

namespace lvx::reconstruction {

// The pair's points from its cache file, mapped from the camera frame of the pair's first view
// to world coordinates. False, with `out` unchanged, when the file cannot be read, records other
// cameras than `fingerprint` or another matching than `stamp` (pairMatchingStamp), none counting
// as another (a message on the standard output); a `legacy` file that records neither is read as
// it is.
bool readPairCache(const std::filesystem::path& path, bool legacy, const KVT::View& first,
                   const std::string& fingerprint, const std::string& stamp, KVT::Tracks& out);

// A cluster sits where its most accurate member is and lists the views of all its members: one
// seen near the border of a view may lie just outside it. Drops such views from the clusters from
// `first` on, and the clusters that no view sees.
void keepViewsSeeingTheirClusters(KVT::Tracks& tracks, size_t first, const KVT::Views& views);

}  // namespace lvx::reconstruction
