#pragma once

// The RefineMesh tool: refines the tile's mesh against its photos and writes one mesh file per
// mipmap level ("refined_2.kvt" ... "refined_0.kvt" by default). Runs in-process with an argument
// vector; 0 on success and after "--help", "--version" or "--compile_options", 1 on any failure.

namespace RefineMeshAPI {

int RefineMesh(int argc, char** argv);

}  // namespace RefineMeshAPI
