/*
 * Checks both ways out of runWithGpuContext: a GL error that unwinds the work, and a normal
 * return. Each run ends with the context released, and the second shows that it can be initialised
 * again.
 */
#include "reconstruction/core/gpu_tool.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "core/glsl_program.h"
#include "core/gpu_context.h"
#include "core/semaphore_file.h"
#include "testing/capture.h"
#include "testing/software_gl.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

TEST(GpuTool, AGLErrorReleasesLocksAndTheContextAndGivesExitCodeOne) {
  lvx::testing::TempDir dir;
  const lvx::testing::Printed printed = lvx::testing::capture([&] {
    EXPECT_EQ(runWithGpuContext([&] {
                SemaphoreFile lock(dir / "pair.kvt");
                EXPECT_TRUE(lock.lock(false, Timeout(0)));
                // Seeing the lock file here gives its absence after the run a meaning.
                EXPECT_TRUE(std::filesystem::exists(dir / "pair.kvt.lock"));
                // Ending a query that was never begun raises GL_INVALID_OPERATION, 0x502;
                // checkGLError then throws, so the 0 below isn't returned.
                glEndQuery(GL_TIME_ELAPSED);
                checkGLError("computeDepthMaps");
                return 0;
              }),
              1);
  });
  EXPECT_EQ(printed.err, "computeDepthMaps: GL error 0x0000000000000502 : GL_INVALID_OPERATION\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pair.kvt.lock"));
  EXPECT_FALSE(GPUContext::instance().isInitialized());

  // A run that goes well keeps its own code, and the context can be made again.
  EXPECT_EQ(runWithGpuContext([] {
              EXPECT_TRUE(GPUContext::instance().isInitialized());
              return 7;
            }),
            7);
  EXPECT_FALSE(GPUContext::instance().isInitialized());
}

}  // namespace
}  // namespace KVT
