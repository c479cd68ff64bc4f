/*
 * Checks the capability and vendor rules with invented versions, extension lists and vendor texts,
 * which need no card, and then drives the one real context of the process on the software
 * renderer. The context tests share that singleton, so each calls initialize() first and works
 * whether or not an earlier test created or released it. Overrides are process-wide too and are
 * cleared before the test that set them ends. Cases that need a process without a context run
 * their statement in a child process and report through its exit code and error stream.
 */
#include "core/gpu_context.h"

#include "core/gpu_context_internal.h"

#include "testing/software_gl.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include "testing/capture.h"

namespace {

using lvx::testing::Quiet;

const char* const kGeometry = "Geometry shaders v4 are not supported";
const char* const kVertex = "Vertex shaders v4 are not supported";
const char* const kFragment = "Fragment shaders v4 are not supported";
const char* const kFramebuffer = "Framebuffer objects are not supported";
const char* const kVertexBuffer = "Vertex buffer objects are not supported";
const char* const kShadow = "Shadow mapping is not supported";
const char* const kInteger = "Integer texture/framebuffer is not supported";

TEST(GPUCapabilities, DecidedByVersionOrExtensionString) {
  using Messages = std::vector<std::string>;
  struct Case {
    int major, minor;
    std::set<std::string> extensions;
    Messages missing;
  };
  const std::set<std::string> oldCard = {"GL_ARB_vertex_shader", "GL_ARB_fragment_shader",
                                         "GL_EXT_framebuffer_object", "GL_ARB_shadow",
                                         "GL_ARB_depth_texture"};
  std::set<std::string> withGeometry = oldCard;
  withGeometry.insert("GL_EXT_geometry_shader4");
  withGeometry.insert("GL_EXT_texture_integer");
  // Expected messages stand in the fixed order of the report, since whole vectors are compared.
  // Version 2.1 with oldCard lists no buffer extension, yet kVertexBuffer is not missing: the
  // version alone covers it. In the first 1.3 case GL_ARB_shadow is listed but kShadow is still
  // missing, because shadow mapping also needs GL_ARB_depth_texture.
  const Case cases[] = {
      {4, 5, {}, {}},
      {3, 2, {}, {}},
      {3, 1, {}, {kGeometry}},
      {2, 1, oldCard, {kGeometry, kInteger}},
      {2, 1, withGeometry, {}},
      {1,
       3,
       {"GL_ARB_shadow"},
       {kGeometry, kVertex, kFragment, kFramebuffer, kVertexBuffer, kShadow, kInteger}},
      {1,
       3,
       {"GL_ARB_vertex_program", "GL_ARB_fragment_program", "GL_ARB_vertex_buffer_object",
        "GL_ARB_shadow", "GL_ARB_depth_texture", "GL_ARB_framebuffer_object"},
       {kGeometry, kInteger}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_EQ(KVT::missingCapabilities(c.major, c.minor, c.extensions), c.missing);
  }
}

TEST(GPUCapabilities, ReportListsEachMissingFeatureThenTheSummary) {
  Quiet quiet;
  EXPECT_FALSE(KVT::checkCapabilities(
      2, 1, {"GL_ARB_framebuffer_object", "GL_ARB_shadow", "GL_ARB_depth_texture"}));
  EXPECT_EQ(quiet.finish(), std::string(kGeometry) + "\n" + kInteger +
                                "\nError: Graphics card has insufficient capabilities\n");
  Quiet quiet2;
  EXPECT_TRUE(KVT::checkCapabilities(3, 2, {}));
  EXPECT_EQ(quiet2.finish(), "");
}

TEST(GPUCapabilities, VendorFlagsAndVideoMemory) {
  struct Case {
    const char* vendor;
    bool intel, nvidia, amd;
    double withoutInfo;
  };
  // "CORPORATION" contains the letters ATI, so a plain substring search would flag the first,
  // second and last rows as amd. These rows pin down that it must not.
  const Case cases[] = {
      {"NVIDIA CORPORATION", false, true, false, 0},
      {"INTEL CORPORATION", true, false, false, 1024},
      {"ATI TECHNOLOGIES INC.", false, false, true, 0},
      {"AMD", false, false, true, 0},
      {"MESA/X.ORG", false, false, false, 1024},
      {"CORPORATION LTD", false, false, false, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vendor);
    const KVT::VendorFlags flags = KVT::vendorFlags(c.vendor);
    EXPECT_EQ(flags.intel, c.intel);
    EXPECT_EQ(flags.nvidia, c.nvidia);
    EXPECT_EQ(flags.amd, c.amd);
    EXPECT_EQ(KVT::videoMemoryMegabytes(flags, false, 0), c.withoutInfo);
  }
  // Kilobytes become megabytes: 8 * 1024 * 1024 / 1024 = 8192. The next line shows that a vendor
  // outside the two queried ones gets 1024 even when a figure of 2048 kilobytes is passed.
  EXPECT_EQ(KVT::videoMemoryMegabytes(KVT::vendorFlags("NVIDIA"), true, 8 * 1024 * 1024), 8192);
  EXPECT_EQ(KVT::videoMemoryMegabytes(KVT::vendorFlags("INTEL"), true, 2048), 1024);
}

TEST(GPUContext, HeadlessContextOnTheSoftwareRenderer) {
  KVT::GPUContext& context = KVT::GPUContext::instance();
  ASSERT_TRUE(context.initialize());
  void* first = context.nativeContext();
  ASSERT_TRUE(context.initialize());
  // An equal handle shows that the second initialize() kept the existing context instead of
  // building another.
  EXPECT_EQ(context.nativeContext(), first);

  std::string renderer, vendor, version;
  int major = 0, minor = 0;
  double memory = -1;
  ASSERT_TRUE(context.getInfo(renderer, vendor, version, major, minor, memory));
  EXPECT_NE(renderer.find("llvmpipe"), std::string::npos) << renderer;
  // rfind with position 0 can match only at the start, so this is a prefix test; the driver may
  // append its own text after the number.
  EXPECT_EQ(version.rfind("4.5", 0), 0u) << version;
  EXPECT_EQ(major, 4);
  EXPECT_EQ(minor, 5);
  EXPECT_EQ(context.majorVersion(), 4);
  EXPECT_EQ(memory, 1024);
  // The vendor is kept in upper case, the form vendorFlags() expects. The cast matters because
  // islower is undefined for negative char values.
  for (char c : vendor) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << vendor;
  EXPECT_FALSE(context.isNvidia() || context.isAmd() || context.isIntel());
  EXPECT_TRUE(context.hasExtension("GL_ARB_get_program_binary"));

  Quiet quiet;
  EXPECT_TRUE(context.checkCapabilities());
  EXPECT_EQ(quiet.finish(), "");
  EXPECT_FALSE(context.isDebug());
}

// A desktop program frees its GUI thread for the window system's contexts of its views.
TEST(GPUContext, DoneCurrentFreesTheThreadAndKeepsTheContext) {
  KVT::GPUContext& context = KVT::GPUContext::instance();
  ASSERT_TRUE(context.initialize());
  ASSERT_TRUE(context.makeCurrent());
  EXPECT_EQ(eglGetCurrentContext(), context.nativeContext());
  EXPECT_TRUE(context.doneCurrent());
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_TRUE(context.isInitialized());
  // The same context can be bound again after being let go, which also leaves the thread with a
  // current context for later tests.
  EXPECT_TRUE(context.makeCurrent());
  EXPECT_EQ(eglGetCurrentContext(), context.nativeContext());
}

TEST(GPUContext, MemoryFiguresOfTheOtherVendorsAndAmdArithmetic) {
  KVT::GPUContext& context = KVT::GPUContext::instance();
  ASSERT_TRUE(context.initialize());
  uint32_t total = 0, available = 0;
  ASSERT_TRUE(context.getMemoryInfo(total, available));
  EXPECT_EQ(total, 1048576u);
  EXPECT_EQ(available, 1048576u);

  struct Case {
    std::optional<uint32_t> megabytes;
    std::optional<std::array<int32_t, 4>> pool;
    bool ok;
    uint32_t total, available;
  };
  // Without pool figures the available amount is the smaller of 90 % and total minus 262144 KB.
  // For 2048 MB that is min(1887436, 1835008); for 4096 MB min(3774873, 3932160). At 128 MB the
  // subtraction would fall below zero, so 90 % applies. With a pool, its first entry is taken.
  const Case cases[] = {
      {2048, std::nullopt, true, 2097152, 1835008},  // total - 256 MiB is smaller
      {4096, std::nullopt, true, 4194304, 3774873},  // 90 % is smaller
      {128, std::nullopt, true, 131072, 117964},     // below 256 MiB: 90 %
      {1024, std::array<int32_t, 4>{500000, 1, 2, 3}, true, 1048576, 500000},
      {1024, std::array<int32_t, 4>{0, 1, 2, 3}, true, 1048576, 77},  // left as it was
      {std::nullopt, std::nullopt, false, 77, 77},  // no association: total unknown
  };
  for (const Case& c : cases) {
    // 77 is a marker that no computed figure equals, so an output left untouched can be told from
    // one that was written.
    uint32_t t = 77, a = 77;
    EXPECT_EQ(KVT::amdMemoryInfo(c.megabytes, c.pool, t, a), c.ok);
    EXPECT_EQ(t, c.total);
    EXPECT_EQ(a, c.available);
  }

  // An AMD card under EGL has no association query: false, so callers assume their default.
  KVT::VendorFlags amd;
  amd.amd = true;
  KVT::setVendorOverride(amd);
  EXPECT_TRUE(context.isAmd());
  EXPECT_FALSE(context.getMemoryInfo(total, available));
  KVT::VendorFlags nvidia;
  nvidia.nvidia = true;
  KVT::setVendorOverride(nvidia);
  // Compared with the extension's presence rather than a fixed value, so the check holds on
  // drivers with and without it.
  EXPECT_EQ(context.getMemoryInfo(total, available),
            context.hasExtension("GL_NVX_gpu_memory_info"));
  // The override outlives the test unless cleared, and later tests would then see the wrong
  // vendor.
  KVT::setVendorOverride(std::nullopt);
  EXPECT_FALSE(context.isAmd() || context.isNvidia());
}

TEST(GPUContext, ReleasedContextForgetsEverythingAndInitialisesAgain) {
  KVT::GPUContext& context = KVT::GPUContext::instance();
  ASSERT_TRUE(context.initialize());
  KVT::VendorFlags nvidia;
  nvidia.nvidia = true;
  // Left in place across release(), so that isNvidia() turning false below proves the flags depend
  // on an initialised context, not on the override being gone.
  KVT::setVendorOverride(nvidia);
  EXPECT_TRUE(context.isNvidia());
  Quiet quiet;
  context.release();
  EXPECT_EQ(quiet.finish(), "");
  EXPECT_FALSE(context.isInitialized());
  EXPECT_FALSE(context.isNvidia());
  KVT::setVendorOverride(std::nullopt);
  EXPECT_EQ(context.renderer(), "");
  EXPECT_EQ(context.version(), "");
  EXPECT_EQ(context.vendor(), "");
  uint32_t total = 5, available = 5;
  EXPECT_FALSE(context.getMemoryInfo(total, available));
  EXPECT_EQ(total, 5u);
  context.release();  // twice is harmless

  ASSERT_TRUE(context.initialize());
  EXPECT_NE(context.renderer().find("llvmpipe"), std::string::npos);
  EXPECT_TRUE(context.checkCapabilities());
  GLuint texture = 0;
  // Real GL calls show that the rebuilt context is current on this thread and usable, beyond what
  // the stored properties tell.
  glGenTextures(1, &texture);
  EXPECT_NE(texture, 0u);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// These run in a fresh process each (the context is created once per process).
class GPUContextProcess : public testing::Test {
 protected:
  // The threadsafe style starts the test program anew for the child. The fast style would only
  // fork, and the child would inherit a context created by earlier tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GPUContextProcess, CapabilitiesNeedAnInitialisedContext) {
  // Exit code 2 means the check passed or a version was already recorded; obtaining the instance
  // alone must not create a context.
  EXPECT_EXIT(
      {
        const bool ok = KVT::GPUContext::instance().checkCapabilities();
        std::exit(ok || KVT::GPUContext::instance().majorVersion() != 0 ? 2 : 0);
      },
      testing::ExitedWithCode(0), "^Error: GPU context is not initialized\n$");
}

TEST_F(GPUContextProcess, DebugVariableGivesADebugContextWithMessages) {
  // The variable is set before initialize(), which is when the kind of context is decided. Codes
  // 2, 3 and 4 tell which step failed. Ending a query that was never begun raises
  // GL_INVALID_OPERATION, which gives the debug output something to print.
  EXPECT_EXIT(
      {
        setenv("LVX_ENGINE_DEBUG", "", 1);
        KVT::GPUContext& context = KVT::GPUContext::instance();
        if (!context.initialize() || !context.isDebug()) std::exit(2);
        GLint flags = 0;
        glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
        if (!(flags & GL_CONTEXT_FLAG_DEBUG_BIT) || !glIsEnabled(GL_DEBUG_OUTPUT)) std::exit(3);
        glEndQuery(GL_TIME_ELAPSED);  // an error the debug output reports
        std::exit(glGetError() == GL_INVALID_OPERATION ? 0 : 4);
      },
      testing::ExitedWithCode(0), "Failed to initialize NVAPI: .*GL debug: ");
}

}  // namespace
