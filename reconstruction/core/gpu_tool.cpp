#include "reconstruction/core/gpu_tool.h"

#include <iostream>

#include "core/glsl_program.h"
#include "core/gpu_context.h"

namespace KVT {

int runWithGpuContext(const std::function<int()>& work) {
  GPUContext& context = GPUContext::instance();
  if (!context.initialize() || !context.makeCurrent()) {
    std::cerr << "Error: GPU context is not initialized" << std::endl;
    context.release();
    return 1;
  }
  int code = 1;
  try {
    code = work();
  } catch (const GLError&) {
    // checkGLError printed the error; the unwinding released what the work held.
    code = 1;
  }
  context.release();
  return code;
}

}  // namespace KVT
