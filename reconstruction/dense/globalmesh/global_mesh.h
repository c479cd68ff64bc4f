#pragma once

// The GlobalMesh tool: the first surface of a tile from its dense cloud with visibility, and the
// cloud reduced to the points that meet it.

namespace GlobalMeshAPI {

// Argument count and vector, the first naming the tool; 0 on success and for "--help", 1 on any
// failure (the parser's message on the standard output, the others on the error stream). Runs
// in-process; sets the OpenMP thread count to its "omp" option.
int GlobalMesh(int argc, char** argv);

}  // namespace GlobalMeshAPI
