#pragma once

// GPU tests run on Mesa's software renderer through the surfaceless EGL platform: no display
// server, no graphics card, and the same renderer on every machine. Including this header sets
// that up before any test starts.

#include <stdlib.h>

namespace lvx::testing {

inline const bool kSoftwareGL = [] {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  return true;
}();

}  // namespace lvx::testing
