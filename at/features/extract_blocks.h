#pragma once

namespace KVT {

// The ExtractBlocks tool: keeps the largest connected part of the AT's pose graph, the poses
// being linked by shared tie and control points ("--points") or by photo pairs ("--pairs"), after
// joining the parts that share three control points or more. 0 on success, 1 on error.
int ExtractBlocks(int argc, char** argv);

}  // namespace KVT
