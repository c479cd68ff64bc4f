#pragma once

namespace KVT {

// The SelectCouples tool: chooses the photo pairs worth matching by votes of approximate nearest
// descriptor neighbours over all photos (or every pair with "--all"), optionally filtered by the
// distance of the camera centres and by intersecting viewing frustums, into the AT's pair set.
// 0 on success (also after "--help"), 1 on error.
int SelectCouples(int argc, char** argv);

}  // namespace KVT
