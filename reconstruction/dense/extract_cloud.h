#pragma once

namespace lvx::reconstruction {

// The ExtractCloud tool: the dense cloud of the views' camera pairs written as a tracks file.
// Argument count and vector as a console program's (the first names the tool); 0 on success
// and for "--help" (which prints nothing), 1 on any failure after its message (the parser's on
// the standard output, the others on the error stream). Runs in-process on the calling thread,
// which holds the GPU context while it runs.
int ExtractCloud(int argc, char** argv);

}  // namespace lvx::reconstruction
