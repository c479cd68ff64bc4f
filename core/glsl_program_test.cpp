/*
 * Checks GLSLProgram and the framebuffer helpers by drawing small float images, reading the pixels
 * back and comparing the printed messages word for word. Programs come from two builders:
 * buildProgram goes through addShader, and combineThreeStages goes through the shader records. The
 * drawing helpers render them into a temporary framebuffer and compare each pixel with a value
 * computed on the CPU. Tests in the first fixture share the GPU context of this process, so they
 * put back the GL state they change, while those in the process fixture run their bodies in a
 * child process.
 */
#include "core/glsl_program.h"

#include "core/framebuffer.h"
#include "core/gpu_context.h"
#include "testing/software_gl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>
#include "testing/capture.h"

namespace {

using lvx::testing::Quiet;

const char* const kVertexSource = R"(#version 450 core
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position, 1.0); }
)";

// Each pixel: the source texel times "scale" plus the pixel's column.
const char* const kFragmentSource = R"(#version 450 core
uniform sampler2D source;
uniform int scale;
layout(location = 0) out vec4 color;
void main() {
  float texel = texelFetch(source, ivec2(gl_FragCoord.xy), 0).r;
  color = vec4(texel * float(scale) + floor(gl_FragCoord.x), 0.0, 0.0, 1.0);
}
)";

// The width stays below 10 so that x + 10 y differs for each texel, and a shifted or swapped read
// shows up in the result.
constexpr int kWidth = 8;
constexpr int kHeight = 4;

// The second addShader call passes another program name, which must have no effect: the tests
// expect the name to stay testProgram.
bool buildProgram(KVT::GLSLProgram& program, bool viaBinary) {
  if (!program.addShader(kVertexSource, GL_VERTEX_SHADER, "test_vert", "testProgram")) return false;
  if (!program.addShader(kFragmentSource, GL_FRAGMENT_SHADER, "test_frag", "ignored")) return false;
  return viaBinary ? program.linkViaBinary() : program.link();
}

// Draws the program over the whole viewport (two triangles from attribute 0).
void drawQuad(KVT::GLSLProgram& program) {
  // Six corners of three floats, already in clip coordinates: both triangles share the diagonal
  // from (-1, -1) to (1, 1) and together fill the viewport.
  const float quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  program.use();
  glEnableVertexAttribArray(0);
  // A stride of 0 means tightly packed, and the null pointer is offset 0 in the buffer bound
  // above, so that buffer must still be bound here.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glDisableVertexAttribArray(0);
  program.unuse();
  glDeleteBuffers(1, &buffer);
}

// Draws the program over a float framebuffer of kWidth x kHeight; the source texture holds
// x + 10 y at each pixel. Returns the red channel read back, rows from the bottom.
std::vector<float> drawAndRead(KVT::GLSLProgram& program, int scale) {
  std::vector<float> source(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) source[y * kWidth + x] = float(x + 10 * y);
  GLuint textures[2];
  glGenTextures(2, textures);
  glBindTexture(GL_TEXTURE_2D, textures[0]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, kWidth, kHeight, 0, GL_RED, GL_FLOAT, source.data());
  // The default minifying filter needs mipmaps. With level 0 alone the texture would be incomplete
  // and the shader could not read its texels.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, textures[1]);
  // The null pointer allocates the target's storage without filling it; the draw supplies the
  // values.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, kWidth, kHeight, 0, GL_RED, GL_FLOAT, nullptr);
  // Leaves unit 0 empty, so the shader sees the source only if setTexture binds it to its own unit
  // and points the sampler there.
  glBindTexture(GL_TEXTURE_2D, 0);

  GLuint framebuffer = 0;
  KVT::createFramebuffer(framebuffer);
  KVT::bindFramebuffer(framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
  glViewport(0, 0, kWidth, kHeight);

  // Unit 2 differs from 0, the value a sampler starts with, so a sampler that was never set cannot
  // give the right picture.
  program.setTexture("source", textures[0], 2);
  program.setUniformInt("scale", scale);

  drawQuad(program);

  // Expected values are never negative for the scales used here, so a pixel that glReadPixels did
  // not write stays at -1 and fails the comparison.
  std::vector<float> result(kWidth * kHeight, -1.f);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, kWidth, kHeight, GL_RED, GL_FLOAT, result.data());
  KVT::checkGLError("test draw");

  KVT::unbindFramebuffer();
  KVT::deleteFramebuffer(framebuffer);
  glDeleteTextures(2, textures);
  return result;
}

// At x = 3, y = 2 with scale 3 the texel is 23 and the result 23 * 3 + 3 = 72. Row 0 is the bottom
// row in both the texture and the read-back, so the indices match. These small whole numbers are
// exact in float, which allows a plain comparison.
bool drawsExpectedValues(KVT::GLSLProgram& program, int scale) {
  const std::vector<float> values = drawAndRead(program, scale);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (values[y * kWidth + x] != float((x + 10 * y) * scale + x)) return false;
  return true;
}

class GLSLProgramTest : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running without a current context.
  void SetUp() override {
    ASSERT_TRUE(KVT::GPUContext::instance().initialize());
    ASSERT_TRUE(KVT::GPUContext::instance().makeCurrent());
  }
};

TEST_F(GLSLProgramTest, DrawsIntoAFloatFramebuffer) {
  // Both ways of linking must give the same picture, the same name and no error output.
  for (bool viaBinary : {false, true}) {
    SCOPED_TRACE(viaBinary ? "via binary" : "linked");
    KVT::GLSLProgram program;
    Quiet quiet;
    ASSERT_TRUE(buildProgram(program, viaBinary));
    EXPECT_EQ(program.name(), "testProgram");
    EXPECT_TRUE(program.isLinked());
    EXPECT_TRUE(drawsExpectedValues(program, 3));
    EXPECT_EQ(quiet.finish(), "");
    program.release();
    EXPECT_EQ(program.program(), 0u);
    EXPECT_FALSE(program.isLinked());
    EXPECT_EQ(program.name(), "");
  }
}

TEST_F(GLSLProgramTest, SettersLeaveNoProgramAndUnitZero) {
  KVT::GLSLProgram program;
  ASSERT_TRUE(buildProgram(program, false));
  GLuint texture = 0;
  glGenTextures(1, &texture);
  Quiet quiet;
  // The name from glGenTextures becomes a texture object on its first binding, so it needs no
  // image for this test.
  program.setTexture("source", texture, 3);
  // Names the program does not use change nothing.
  program.setUniformInt("absent", 7);
  program.setTexture("absentSampler", 0, 5);
  program.setUniformInt("scale", 4);
  // Comes after scale is set to 4, so the query below would show it if the 9 had reached that
  // uniform.
  program.setUniformInt("absent", 9);
  EXPECT_EQ(quiet.finish(), "");

  GLint value = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
  EXPECT_EQ(value, GL_TEXTURE0);
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, 0);
  // The binding query answers for the active unit only, so each unit is made active before it is
  // asked about.
  glActiveTexture(GL_TEXTURE3);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
  EXPECT_EQ(GLuint(value), texture);
  glActiveTexture(GL_TEXTURE5);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
  EXPECT_EQ(value, 0);
  // Returns to unit 0, which the other helpers and tests expect to be active when they bind
  // textures.
  glActiveTexture(GL_TEXTURE0);
  glGetUniformiv(program.program(), program.uniformLocation("scale"), &value);
  EXPECT_EQ(value, 4);
  // The sampler holds the unit number 3, not the texture id.
  glGetUniformiv(program.program(), program.uniformLocation("source"), &value);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(program.uniformLocation("absent"), -1);
  // Looking up and setting absent names must raise no GL error either.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteTextures(1, &texture);
  program.release();
}

TEST_F(GLSLProgramTest, CompileAndLinkFailuresKeepTheDriverLog) {
  KVT::GLSLProgram program;
  Quiet quiet;
  EXPECT_FALSE(program.addShader("#version 450 core\nvoid main() { undefined_call(); }\n",
                                 GL_FRAGMENT_SHADER, "broken_frag", "brokenProgram"));
  std::string err = quiet.finish();
  // rfind with position 0 tests the start of the text only. The size and the report that follow
  // come from the driver and may vary.
  EXPECT_EQ(err.rfind("shader broken_frag: compilation failed\n log size = ", 0), 0u) << err;
  EXPECT_NE(err.find("<Error>"), std::string::npos);
  EXPECT_NE(err.find(" </Error>\n"), std::string::npos);
  EXPECT_FALSE(program.log().empty());
  EXPECT_EQ(program.program(), 0u) << "a failed first shader creates no program";

  // Declared but defined nowhere: only the link sees it.
  const char* reader =
      "#version 450 core\nfloat undefinedHelper();\nlayout(location = 0) out vec4 c;\n"
      "void main() { c = vec4(undefinedHelper()); }\n";
  // No program exists after the failed compile, so this call creates it and its name is
  // unlinkable, not brokenProgram.
  ASSERT_TRUE(program.addShader(kVertexSource, GL_VERTEX_SHADER, "v", "unlinkable"));
  ASSERT_TRUE(program.addShader(reader, GL_FRAGMENT_SHADER, "f", "unlinkable"));
  Quiet quiet2;
  EXPECT_FALSE(program.linkViaBinary());
  err = quiet2.finish();
  EXPECT_EQ(err.rfind("Can not link shader program unlinkable\n", 0), 0u) << err;
  EXPECT_FALSE(program.isLinked());
  // The link report has replaced the compile report that the log held before.
  EXPECT_NE(program.log().find("undefinedHelper"), std::string::npos) << program.log();
  program.release();
  EXPECT_EQ(program.log(), "");
}

TEST_F(GLSLProgramTest, FramebufferFunctionsReportPendingErrorsAndGoOn) {
  glEndQuery(GL_TIME_ELAPSED);  // GL_INVALID_OPERATION, 1282
  GLuint framebuffer = 0;
  Quiet quiet;
  // Prints and clears the error left by glEndQuery, which is why bindFramebuffer adds no line of
  // its own. The same happens between unbindFramebuffer and deleteFramebuffer with the second
  // error.
  KVT::createFramebuffer(framebuffer);
  KVT::bindFramebuffer(framebuffer);
  glUseProgram(0xFFFFFF);  // GL_INVALID_VALUE, 1281
  KVT::unbindFramebuffer();
  KVT::deleteFramebuffer(framebuffer);
  EXPECT_EQ(quiet.finish(),
            "Failed to init FBO: GL error: 1282\nFailed to unbind FBO: GL error: 1281\n");
  // The framebuffer was created in spite of the error found after the call.
  EXPECT_NE(framebuffer, 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Three stages: the geometry stage adds "offset" to every primitive's value, so a result that
// shows it proves the geometry shader ran.
const char* const kPassVertex = R"(#version 450 compatibility
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position, 1.0); }
)";
const char* const kOffsetGeometry = R"(#version 450 compatibility
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
uniform float offset;
out float shift;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    shift = offset;
    EmitVertex();
  }
  EndPrimitive();
}
)";
// The sum uses every uniform, because the linker may drop an unused one; its location would then
// be -1 and the setters would skip it. The sum goes to green, so red still shows only column plus
// shift.
const char* const kUniformFragment = R"(#version 450 compatibility
in float shift;
uniform float a;
uniform vec2 b;
uniform vec3 c;
uniform vec4 d;
uniform mat3 m;
uniform mat4 p;
layout(location = 0) out vec4 color;
void main() {
  float sum = a + b.x + b.y + c.x + c.y + c.z + d.x + d.y + d.z + d.w + m[0][0] + p[0][0];
  color = vec4(shift + floor(gl_FragCoord.x), sum, 0.0, 1.0);
}
)";

bool combineThreeStages(KVT::GLSLProgram& program) {
  KVT::VertexShader vertex;
  KVT::GeometryShader geometry;
  KVT::FragmentShader fragment;
  if (!vertex.compile(kPassVertex, "passVShader") ||
      !geometry.compile(kOffsetGeometry, "offsetGShader") ||
      !fragment.compile(kUniformFragment, "uniformFShader"))
    return false;
  if (vertex.type() != 0x8B31u || geometry.type() != 0x8DD9u || fragment.type() != 0x8B30u)
    return false;
  // The records give up their ids in this call, and the zero ids tested below show that nothing is
  // left in them.
  const bool ok = program.combineShaders3(vertex, geometry, fragment, "threeStages");
  return ok && vertex.id() == 0 && geometry.id() == 0 && fragment.id() == 0;
}

// Draws the three-stage program over a kWidth x kHeight float target; the red channel of pixel
// x is x + offset.
bool drawsOffset(KVT::GLSLProgram& program, float offset) {
  program.setUniformf_1("offset", offset);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // A float format keeps values above 1, such as 102 for column 2 with offset 100, which a
  // normalized format would clamp.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kWidth, kHeight, 0, GL_RGBA, GL_FLOAT, nullptr);
  GLuint framebuffer = 0;
  KVT::createFramebuffer(framebuffer);
  KVT::bindFramebuffer(framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // The answer is kept and not acted on at once, so the framebuffer and the texture are still
  // deleted when it is false.
  const bool complete = KVT::checkFramebufferStatus();
  glViewport(0, 0, kWidth, kHeight);
  drawQuad(program);
  std::vector<float> rgba(kWidth * kHeight * 4, -1.f);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, rgba.data());
  KVT::unbindFramebuffer();
  KVT::deleteFramebuffer(framebuffer);
  glDeleteTextures(1, &texture);
  bool ok = complete;
  // Four floats per pixel: the red value of x = 2, y = 1 is at (1 * 8 + 2) * 4 = 40.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ok = ok && rgba[(y * kWidth + x) * 4] == float(x) + offset;
  return ok;
}

// glGetUniformfv writes as many floats as the uniform has, up to 16 for a mat4, so the buffer
// takes the largest case and is cut to `count` afterwards. Matrices come back column by column.
std::vector<float> uniformValues(const KVT::GLSLProgram& program, const char* name, int count) {
  std::vector<float> values(16, -1.f);
  glGetUniformfv(program.program(), glGetUniformLocation(program.program(), name), values.data());
  values.resize(size_t(count));
  return values;
}

TEST_F(GLSLProgramTest, CombinesVertexGeometryAndFragmentShaders) {
  KVT::GLSLProgram program;
  Quiet quiet;
  ASSERT_TRUE(combineThreeStages(program));
  EXPECT_TRUE(program.isLinked());
  EXPECT_EQ(program.name(), "threeStages");
  EXPECT_TRUE(drawsOffset(program, 100));
  EXPECT_EQ(quiet.finish(), "");
  // The standard output must be empty as well, since checkFramebufferStatus prints there when the
  // framebuffer is incomplete.
  EXPECT_EQ(quiet.out, "");
  program.release();
}

TEST_F(GLSLProgramTest, UniformSettersRoundTrip) {
  KVT::GLSLProgram program;
  ASSERT_TRUE(combineThreeStages(program));
  Quiet quiet;
  program.setUniformf_1("a", 1.5f);
  program.setUniformf_2("b", 2.5f, -3.f);
  program.setUniformf_3("c", 4.f, 5.f, 6.25f);
  program.setUniformf_4("d", 7.f, 8.f, 9.f, 1e-3f);
  // Storage order is kept: with transpose the first three values become the first row.
  program.setMatrix3("m", {1, 2, 3, 4, 5, 6, 7, 8, 0.1}, true);
  // The projection matrix becomes a pure translation by (3, 4, 5), whose offsets land in the last
  // column, values 12 to 14 of the 16 read back below.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glTranslatef(3, 4, 5);
  program.setCurrentMatrix("p", GL_PROJECTION_MATRIX);
  // Puts the projection back to identity and the matrix mode back to modelview, so later tests in
  // this process do not inherit the translation.
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  // Names the program does not use: the float setters stay silent, the matrix setters report.
  program.setUniformf_3("nothing", 1, 2, 3);
  program.setUniformf_1("nothing", 1);
  program.setMatrix3("nothing", {}, false);
  program.setCurrentMatrix("nothing", GL_TEXTURE_MATRIX);
  // Exactly two lines, one from each matrix setter; the two float setters add none.
  EXPECT_EQ(quiet.finish(),
            "Can not find variable nothing in program threeStages\n"
            "Can not find variable nothing in program threeStages\n");
  EXPECT_EQ(uniformValues(program, "a", 1), std::vector<float>({1.5f}));
  EXPECT_EQ(uniformValues(program, "b", 2), std::vector<float>({2.5f, -3.f}));
  EXPECT_EQ(uniformValues(program, "c", 3), std::vector<float>({4.f, 5.f, 6.25f}));
  EXPECT_EQ(uniformValues(program, "d", 4), std::vector<float>({7.f, 8.f, 9.f, 1e-3f}));
  // Read by columns, the transposed matrix starts 1, 4, 7. The double 0.1 arrives as the float
  // 0.1f.
  EXPECT_EQ(uniformValues(program, "m", 9), std::vector<float>({1, 4, 7, 2, 5, 8, 3, 6, 0.1f}));
  EXPECT_EQ(uniformValues(program, "p", 16),
            std::vector<float>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1}));
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
  program.release();
}

TEST_F(GLSLProgramTest, CombineRefusesAZeroShaderAndKeepsTheProgram) {
  KVT::GLSLProgram program;
  ASSERT_TRUE(buildProgram(program, false));
  const GLuint before = program.program();
  // 5 need not be a real shader: the zero beside it makes combine refuse before it hands any id to
  // GL.
  const lvx::testing::Printed printed =
      lvx::testing::capture([&] { return program.combineShaders2(5, 0, "depthProgram"); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "combineShader2 in depthProgram: shader1=5, shader2=0\n");
  EXPECT_EQ(program.program(), before);
  EXPECT_EQ(program.name(), "testProgram");
  // Drawing again shows that the old program is still linked and usable, not just that its id is
  // unchanged.
  EXPECT_TRUE(drawsExpectedValues(program, 2));
  // With the zero in first place the message still lists all three ids.
  const lvx::testing::Printed three =
      lvx::testing::capture([&] { return program.combineShaders3(0, 7, 9, "x"); });
  EXPECT_EQ(three.err, "combineShader3 in x: shader1=0, shader2=7, shader3=9\n");
  program.release();
}

TEST_F(GLSLProgramTest, IncompleteFramebufferIsReportedOnTheStandardOutput) {
  GLuint framebuffer = 0;
  KVT::createFramebuffer(framebuffer);
  // Nothing is attached yet, so the first check must name the missing attachment.
  KVT::bindFramebuffer(framebuffer);
  const lvx::testing::Printed missing =
      lvx::testing::capture([] { return KVT::checkFramebufferStatus(); });
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.out, "Framebuffer incomplete, missing attachment\n");
  // A texture without storage is an incomplete attachment.
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const lvx::testing::Printed incomplete =
      lvx::testing::capture([] { return KVT::checkFramebufferStatus(); });
  EXPECT_EQ(incomplete.out, "Framebuffer incomplete, incomplete attachment\n");
  // The attachment refers to the texture object, which is still bound, so giving it storage
  // completes the framebuffer without attaching it again.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  const lvx::testing::Printed complete =
      lvx::testing::capture([] { return KVT::checkFramebufferStatus(); });
  EXPECT_TRUE(complete.ok);
  EXPECT_EQ(complete.out, "");
  KVT::unbindFramebuffer();
  KVT::deleteFramebuffer(framebuffer);
  glDeleteTextures(1, &texture);
}

// Fatal checks and driver settings need a process of their own.
class GLSLProgramProcess : public testing::Test {
 protected:
  // The threadsafe style starts the test program anew for the child, so the environment variable
  // is set before that process creates its GPU context.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GLSLProgramTest, PendingErrorIsReportedAndThrownNotFatal) {
  glEndQuery(GL_TIME_ELAPSED);
  // The exception is caught inside the lambda, so capture returns normally and the printed line
  // can be compared with what() of the exception.
  lvx::testing::Printed printed = lvx::testing::capture([] {
    try {
      KVT::checkGLError(" e001 ");
      ADD_FAILURE() << "no exception";
    } catch (const KVT::GLError& error) {
      EXPECT_STREQ(error.what(), " e001 : GL error 0x0000000000000502 : GL_INVALID_OPERATION");
    }
  });
  EXPECT_EQ(printed.err, " e001 : GL error 0x0000000000000502 : GL_INVALID_OPERATION\n");
  // The check took the error off GL's queue before it threw.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  KVT::GLSLProgram program;
  ASSERT_TRUE(buildProgram(program, false));
  // Leaves an error pending, so use() throws at its first check and never reaches glUseProgram.
  // The before_ prefix in the message shows which check it was.
  glUseProgram(0xFFFFFF);
  printed = lvx::testing::capture([&] { EXPECT_THROW(program.use(), KVT::GLError); });
  EXPECT_EQ(printed.err,
            "before_glUseProgram in testProgram: GL error 0x0000000000000501 : GL_INVALID_VALUE\n");
  // The process goes on and the context still works.
  EXPECT_TRUE(drawsExpectedValues(program, 1));
  program.release();
}

TEST_F(GLSLProgramProcess, DriverWithoutBinariesKeepsTheLinkedProgram) {
  // The exit code tells which step failed: 2 no context, 3 the driver offers binary formats after
  // all, 4 no linked program, 5 wrong pixels.
  EXPECT_EXIT(
      {
        // Mesa offers no program binary format without its shader cache.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        if (!KVT::GPUContext::instance().initialize()) std::exit(2);
        GLint formats = -1;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        if (formats != 0) std::exit(3);
        KVT::GLSLProgram program;
        if (!buildProgram(program, true) || !program.isLinked()) std::exit(4);
        std::exit(drawsExpectedValues(program, 2) ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(GLSLProgramProcess, ThreeStagesLinkWithoutTheShaderCache) {
  // Combining links through the binary, so this covers the geometry stage when the cache is off.
  // Exit code 2 means no context, 3 a failed build and 4 wrong pixels.
  EXPECT_EXIT(
      {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        if (!KVT::GPUContext::instance().initialize()) std::exit(2);
        KVT::GLSLProgram program;
        if (!combineThreeStages(program)) std::exit(3);
        std::exit(drawsOffset(program, 7) ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
