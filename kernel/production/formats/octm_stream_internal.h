#pragma once

// What the tests of the compressed streams reach beyond octm_stream.h.

#include <openctm.h>

#include <cstddef>

namespace KVT {

// After an OpenCTM call: when the context holds an error, prints "OpenCTM error: <text> [<call>]"
// on the error stream and returns its code; 0 otherwise.
int checkOctmError(CTMcontext context, const char* call);

// The bound on what a packed OpenCTM block may unpack to, per packed byte. LZMA cannot shrink
// data further than about 7000:1 (long runs of one byte), so real meshes stay well below.
constexpr std::size_t kMaxOctmUnpackRatio = 16384;

// Texture size used for the lossy precision of texture coordinates when the geometry's own
// texture image gives none.
constexpr int kDefaultOctmTextureSize = 4096;

}  // namespace KVT
