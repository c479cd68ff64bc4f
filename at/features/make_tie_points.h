#pragma once

namespace KVT {

// The MakeTiePoints tool: matches the selected photo pairs of an approximately oriented AT along
// their epipolar lines, keeps the matches confirmed in both directions and in photo triplets,
// joins them into tracks and keeps the tracks that triangulate well as the AT's tie points.
// 0 on success, also after "--help" and for an AT without pairs; 1 after a parse error, an input
// that cannot be opened or an output that cannot be saved.
int MakeTiePoints(int argc, char** argv);

}  // namespace KVT
