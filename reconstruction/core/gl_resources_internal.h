#pragma once

#include <cstdint>

namespace KVT {

// Number of pixel transfer calls (glTexSubImage2D, glReadPixels) the layer has made in this
// process, so that tests see the vendor rules split a transfer.
uint64_t pixelTransferCalls();

}  // namespace KVT
