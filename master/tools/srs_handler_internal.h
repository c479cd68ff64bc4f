#pragma once

// For tests: the handler of the process is made anew at the next use, so that it reads the
// settings of the current test.

namespace lvx::master {

void resetSRSHandlerForTesting();

}  // namespace lvx::master
